/*
 * Counts heap allocations, and outside sanitized builds mutex locks, made on a thread while that
 * thread's counting flag is set. It replaces every global operator new and delete form and, when
 * no sanitizer owns the C allocator, malloc and its relatives plus pthread_mutex_lock and trylock,
 * with each replacement noting the event and forwarding to the underlying allocator or lock. The
 * two flags locksCounted and cAllocatorCounted tell the tests which kinds of event this build can
 * see. Frees and deletes are never counted.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

namespace allocations
{
// Per thread, so allocations made on other threads while one thread counts are not recorded, and
// the counters need no atomics.
thread_local bool counting = false;
thread_local long count = 0;
thread_local long lockCount = 0;
} // namespace allocations

namespace
{
// Shared by every counted entry point, so each call is recorded once whether or not it later
// fails.
inline void noteAllocation() noexcept
{
    if (allocations::counting)
        ++allocations::count;
}
} // namespace

// GCC names a sanitizer by a macro, clang 14 only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMO_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMO_SANITIZED_ALLOCATOR 1
#endif
#endif

// The thread sanitizer owns the lock entry points (tsan.sh builds with GCC, which names
// it by a macro); everywhere else, clang's address-sanitizer build too, locks count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool allocations::locksCounted = false;
#else
// True only where the lock replacements below are compiled in, so tests must not expect lockCount
// to grow when this is false.
const bool allocations::locksCounted = true;

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    // The next definition in lookup order is the library's own lock, looked up on the first call
    // and kept in a function-local static.
    static const auto real = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    if (allocations::counting)
        ++allocations::lockCount;
    return real (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
    if (allocations::counting)
        ++allocations::lockCount;
    return real (mutex);
}
#endif

// A sanitizer's allocator owns malloc and free: only operator new is counted there.
#ifdef VELMO_SANITIZED_ALLOCATOR
const bool allocations::cAllocatorCounted = false;

namespace
{
void* rawAllocate (std::size_t size) noexcept { return std::malloc (size); }
// aligned_alloc takes a size that is a multiple of the alignment, so the size is rounded up:
// alignment 64 and size 100 give (100 + 63) / 64 * 64 = 128.
void* rawAligned (std::size_t alignment, std::size_t size) noexcept { return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment); }
void rawFree (void* p) noexcept { std::free (p); }
} // namespace
#else
const bool allocations::cAllocatorCounted = true;

// glibc's own entry points: the replacements below forward to them without dlsym,
// which itself allocates. The executable exports the replacements (a shared library
// that the tests load, the plug-in's bundle, resolves its calls to them too).
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
void __libc_free (void*);
}

namespace
{
// Going to glibc directly instead of through the replaced malloc keeps an operator new from being
// counted twice, once in allocate and again in malloc.
void* rawAllocate (std::size_t size) noexcept { return __libc_malloc (size); }
void* rawAligned (std::size_t alignment, std::size_t size) noexcept { return __libc_memalign (alignment, size); }
void rawFree (void* p) noexcept { __libc_free (p); }

bool isPowerOfTwo (std::size_t x) noexcept { return x != 0 && (x & (x - 1)) == 0; }
} // namespace

extern "C"
{
void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

// A reallocation may move the block, so it counts even when it shrinks.
void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* reallocarray (void* p, std::size_t count, std::size_t size)
{
    noteAllocation();
    std::size_t bytes;
    // An overflowing count times size fails with ENOMEM and a null result, leaving the old block
    // as it was; the call has still been counted.
    if (__builtin_mul_overflow (count, size, &bytes))
    {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc (p, bytes);
}

// Releasing memory is not an allocation, so free only forwards.
void free (void* p) { __libc_free (p); }

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    // The alignment must be a power of two and a multiple of the pointer size: with 8-byte
    // pointers 16 passes, while 4 and 24 return EINVAL.
    if (alignment % sizeof (void*) != 0 || ! isPowerOfTwo (alignment))
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* valloc (std::size_t size)
{
    noteAllocation();
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size)
{
    noteAllocation();
    return __libc_pvalloc (size);
}
}
#endif

namespace
{
void* allocate (std::size_t size)
{
    noteAllocation();
    // A zero-byte request becomes one byte so each new still returns a distinct usable pointer; an
    // allocator failure becomes std::bad_alloc.
    if (void* p = rawAllocate (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    // The alignment is raised to at least the pointer size, so with 8-byte pointers a request for
    // 4 is served with 8.
    const auto a = std::max ((std::size_t) alignment, sizeof (void*));
    if (void* p = rawAligned (a, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms share the throwing path and turn its bad_alloc into a null result.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
// Every delete form ignores the size and alignment it is given and goes to rawFree, which matches
// rawAllocate and rawAligned for every form of new above.
void operator delete (void* p) noexcept { rawFree (p); }
void operator delete[] (void* p) noexcept { rawFree (p); }
void operator delete (void* p, std::size_t) noexcept { rawFree (p); }
void operator delete[] (void* p, std::size_t) noexcept { rawFree (p); }
void operator delete (void* p, std::align_val_t) noexcept { rawFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { rawFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { rawFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { rawFree (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { rawFree (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { rawFree (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { rawFree (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { rawFree (p); }
