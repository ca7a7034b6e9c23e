#pragma once

#include <atomic>

// Counts heap allocations made by the calling thread while a scope is open.
namespace allocations
{
extern thread_local bool counting;
extern thread_local long count;

struct Scope
{
    Scope() { count = 0; counting = true; }
    ~Scope() { counting = false; }
    long made() const { return count; }
};
} // namespace allocations
