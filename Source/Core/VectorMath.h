#pragma once

// exp and log10 over arrays, from glibc's vector maths library (libmvec): the AVX-512
// forms (eight lanes) or the AVX2 forms (four) where the processor has them, else the
// SSE2 forms that every x86-64 has.
namespace vectormath
{
enum class Path
{
    sse2,
    avx2,
    avx512
};

Path bestPath() noexcept;

constexpr const char* nameOf (Path path) noexcept
{
    return path == Path::avx512 ? "AVX-512" : path == Path::avx2 ? "AVX2" : "SSE2";
}

// The wanted path, or the available one where the wanted needs more.
constexpr Path within (Path wanted, Path available) noexcept { return wanted < available ? wanted : available; }

// n is rounded up to a multiple of 8: the arrays must have room for that.
void exp (Path, const double* in, double* out, int n) noexcept;
void log10 (Path, const double* in, double* out, int n) noexcept;
} // namespace vectormath
