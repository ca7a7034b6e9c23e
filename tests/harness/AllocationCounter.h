#pragma once

#include <atomic>

// Counts heap allocations and mutex locks made by the calling thread while a scope is
// open. Locks are counted only where no sanitizer intercepts the same calls.
namespace allocations
{
extern thread_local bool counting;
extern thread_local long count;
extern thread_local long lockCount;
extern const bool locksCounted;

struct Scope
{
    Scope() { count = 0; lockCount = 0; counting = true; }
    ~Scope() { counting = false; }
    long made() const { return count; }
    long locks() const { return lockCount; }
};
} // namespace allocations
