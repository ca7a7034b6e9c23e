#include "VectorMath.h"

#include "VectorPacks.h"

#include <sys/platform/x86.h>

namespace vectormath
{
namespace
{
template <__m128d (*f) (__m128d)>
void sse2 (const double* in, double* out, int n) noexcept
{
    for (int i = 0; i < n; i += 2)
        _mm_storeu_pd (out + i, f (_mm_loadu_pd (in + i)));
}

__attribute__ ((target ("avx2,fma"))) void expAvx2 (const double* in, double* out, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
        _mm256_storeu_pd (out + i, _ZGVdN4v_exp (_mm256_loadu_pd (in + i)));
}

__attribute__ ((target ("avx2,fma"))) void log10Avx2 (const double* in, double* out, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
        _mm256_storeu_pd (out + i, _ZGVdN4v_log10 (_mm256_loadu_pd (in + i)));
}

__attribute__ ((target ("avx512f"))) void expAvx512 (const double* in, double* out, int n) noexcept
{
    for (int i = 0; i < n; i += 8)
        _mm512_storeu_pd (out + i, _ZGVeN8v_exp (_mm512_loadu_pd (in + i)));
}

__attribute__ ((target ("avx512f"))) void log10Avx512 (const double* in, double* out, int n) noexcept
{
    for (int i = 0; i < n; i += 8)
        _mm512_storeu_pd (out + i, _ZGVeN8v_log10 (_mm512_loadu_pd (in + i)));
}

int roundUp (int n, int width) noexcept { return (n + width - 1) / width * width; }
} // namespace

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

void exp (Path path, const double* in, double* out, int n) noexcept
{
    if (path == Path::avx512)
        expAvx512 (in, out, roundUp (n, 8));
    else if (path == Path::avx2)
        expAvx2 (in, out, roundUp (n, 4));
    else
        sse2<_ZGVbN2v_exp> (in, out, roundUp (n, 2));
}

void log10 (Path path, const double* in, double* out, int n) noexcept
{
    if (path == Path::avx512)
        log10Avx512 (in, out, roundUp (n, 8));
    else if (path == Path::avx2)
        log10Avx2 (in, out, roundUp (n, 4));
    else
        sse2<_ZGVbN2v_log10> (in, out, roundUp (n, 2));
}
} // namespace vectormath
