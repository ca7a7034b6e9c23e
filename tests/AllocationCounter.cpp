/*
 * Replaces the plain and nothrow forms of global operator new and new[] with one function that
 * counts each call made while the calling thread has an allocations::Scope open. The matching
 * deletes go straight to free and are never counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace allocations
{
// Both are thread_local, so allocations made by other threads never reach this thread's count.
thread_local bool counting = false;
thread_local long count = 0;
} // namespace allocations

namespace
{
void* allocate (std::size_t size)
{
    if (allocations::counting)
        ++allocations::count;
    // malloc(0) may return null, so a zero-size request asks for 1 byte and still gets a distinct
    // pointer.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms turn a failed allocation into nullptr instead of letting bad_alloc escape.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
