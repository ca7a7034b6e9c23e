#include "VectorMath.h"

// glibc's header returns _Bool, which C++ has only as GCC's extension.
#if defined (__clang__)
 #define _Bool bool
 #include <sys/platform/x86.h>
 #undef _Bool
#else
 #include <sys/platform/x86.h>
#endif

namespace vectormath
{
// glibc's view of the processor rather than the compiler's: it is what
// GLIBC_TUNABLES=glibc.cpu.hwcaps=... masks, so a person can hold the plug-in (and
// libmvec with it) to a narrower path on any machine. Features it reports active are
// also saved by the system.
Path bestPath() noexcept
{
    static const Path best = [] {
        if (! (CPU_FEATURE_ACTIVE (AVX2) && CPU_FEATURE_ACTIVE (FMA)))
            return Path::sse2;
        return CPU_FEATURE_ACTIVE (AVX512F) && CPU_FEATURE_ACTIVE (AVX512DQ) && CPU_FEATURE_ACTIVE (AVX512VL) ? Path::avx512
                                                                                                           : Path::avx2;
    }();
    return best;
}
} // namespace vectormath
