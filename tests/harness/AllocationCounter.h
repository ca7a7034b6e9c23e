#pragma once

#include <atomic>

// Counts heap allocations and mutex locks made by the calling thread while a scope is
// open. Every allocator is counted: operator new in all its forms (plain, array,
// nothrow, aligned), malloc, calloc, realloc, reallocarray, posix_memalign,
// aligned_alloc, memalign, valloc and pvalloc. Where a sanitizer owns the C allocator
// and the lock calls, only the operator new forms are counted.
namespace allocations
{
extern thread_local bool counting;
extern thread_local long count;
extern thread_local long lockCount;
extern const bool locksCounted;
extern const bool cAllocatorCounted;

struct Scope
{
    Scope() { count = 0; lockCount = 0; counting = true; }
    ~Scope() { counting = false; }
    long made() const { return count; }
    long locks() const { return lockCount; }
};
} // namespace allocations
