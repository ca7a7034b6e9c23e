#pragma once

// The core's vector paths: AVX-512 (eight lanes of double) or AVX2 with FMA (four)
// where the processor has them, else SSE2 (two), which every x86-64 has. Each uses the
// matching forms of glibc's vector maths library (libmvec).
namespace vectormath
{
enum class Path
{
    sse2,
    avx2,
    avx512
};

// The widest path that glibc reports the processor (and system) can run; glibc's
// tunable narrows it, as it narrows libmvec: GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F
// holds AVX2, glibc.cpu.hwcaps=-AVX2 holds SSE2.
Path bestPath() noexcept;

constexpr const char* nameOf (Path path) noexcept
{
    return path == Path::avx512 ? "AVX-512" : path == Path::avx2 ? "AVX2" : "SSE2";
}

// The wanted path, or the available one where the wanted needs more.
constexpr Path within (Path wanted, Path available) noexcept { return wanted < available ? wanted : available; }
} // namespace vectormath
