/*
 * Checks that the counter sees each allocating entry point: the C++ new forms always, and the C
 * library's only where allocations::cAllocatorCounted says the counter owns them. It also checks
 * that releases and allocations made before a Scope opens add nothing, and that the aligned and
 * growing forms still return usable memory. Every allocation is called through opaque so that it
 * cannot be elided.
 */
#include "harness/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>

namespace
{
// Called through a pointer the optimiser cannot see through, so that an allocation and
// its release are never folded away.
template <typename F>
F* opaque (F* f)
{
    // Reading the pointer back through a volatile makes the call indirect, so a new/delete pair
    // cannot be folded away.
    F* volatile p = f;
    return p;
}

// The 64-byte alignment makes new Wide use the aligned operator new whenever 64 exceeds
// __STDCPP_DEFAULT_NEW_ALIGNMENT__.
struct alignas (64) Wide
{
    double lanes[8];
};

struct Row
{
    const char* kind;
    bool cAllocator;   // counted only where no sanitizer owns the C allocator
    std::function<void()> allocateAndRelease;
};

std::vector<Row> everyAllocator()
{
    return {
        { "new", false, [] { delete opaque (+[] { return new int (1); })(); } },
        { "new[]", false, [] { delete[] opaque (+[] { return new int[4]; })(); } },
        { "nothrow new", false, [] { delete opaque (+[] { return new (std::nothrow) int (1); })(); } },
        { "aligned new", false, [] { delete opaque (+[] { return new Wide(); })(); } },
        { "aligned new[]", false, [] { delete[] opaque (+[] { return new Wide[3]; })(); } },
        { "malloc", true, [] { std::free (opaque (&std::malloc) (24)); } },
        { "calloc", true, [] { std::free (opaque (&std::calloc) (3, 8)); } },
        { "realloc", true, [] { std::free (opaque (&std::realloc) (nullptr, 40)); } },
        { "reallocarray", true, [] { std::free (opaque (&reallocarray) (nullptr, 5, 8)); } },
        { "posix_memalign", true, []
          {
              void* p = nullptr;
              ASSERT_EQ (opaque (&posix_memalign) (&p, 64, 100), 0);
              std::free (p);
          } },
        { "aligned_alloc", true, [] { std::free (opaque (&aligned_alloc) (64, 128)); } },
        { "memalign", true, [] { std::free (opaque (&memalign) (32, 100)); } },
        { "valloc", true, [] { std::free (opaque (&valloc) (100)); } },
        { "pvalloc", true, [] { std::free (opaque (&pvalloc) (100)); } },
        // inside the C library, which calls the allocator through its own exports
        { "strdup (the C library's own call)", true, [] { std::free (opaque (&strdup) ("a string")); } },
    };
}
} // namespace

TEST (AllocationCounter, CountsEveryAllocator)
{
    for (const auto& row : everyAllocator())
    {
        if (row.cAllocator && ! allocations::cAllocatorCounted)
            continue;
        allocations::Scope scope;
        row.allocateAndRelease();
        // The check allows a call to count more than one allocation internally, and requires at
        // least one.
        EXPECT_GE (scope.made(), 1) << row.kind;
    }
    if (! allocations::cAllocatorCounted)
        GTEST_SKIP() << "the sanitizer owns the C allocator in this build: only operator new was checked";
}

TEST (AllocationCounter, CountsNothingOutsideAScopeOrForARelease)
{
    // Both are made before the scope opens, so freeing them inside it must count zero.
    void* p = std::malloc (64);
    auto* q = new int (3);
    {
        allocations::Scope scope;
        std::free (p);
        delete q;
        EXPECT_EQ (scope.made(), 0);
    }
    // Opening a scope resets the count, so a fresh scope starts at zero whatever came before it.
    allocations::Scope later;
    EXPECT_EQ (later.made(), 0);
}

TEST (AllocationCounter, AlignedFormsReturnAlignedMemoryThatWorks)
{
    auto* w = opaque (+[] { return new Wide[5]; })();
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (w) % 64, 0u);
    w[4].lanes[7] = 1.0;
    delete[] w;

    void* p = nullptr;
    if (allocations::cAllocatorCounted)   // ours; a sanitizer's aborts on it instead
    {
        // An alignment of 3 is not a power of two, so posix_memalign must reject it with EINVAL
        // rather than return memory.
        EXPECT_EQ (posix_memalign (&p, 3, 16), EINVAL);   // not a power of two
    }
    ASSERT_EQ (posix_memalign (&p, 128, 16), 0);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p) % 128, 0u);
    std::free (p);

    auto* grown = static_cast<char*> (std::malloc (8));
    std::memcpy (grown, "1234567", 8);
    // Growing from 8 to 4096 bytes must keep the first 8, terminator included.
    grown = static_cast<char*> (std::realloc (grown, 4096));
    EXPECT_STREQ (grown, "1234567");
    std::free (grown);
}
