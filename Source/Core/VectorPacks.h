/*
 * Gives the core's element-wise passes one interface in three widths: each struct names a value
 * type V, a mask type M and a lane count, and offers the same static functions. A pass written
 * against that interface compiles once per pack. Comparisons yield an M that select, keep, any,
 * all, either and both consume. exp and decibels hand whole registers to libmvec's matching entry
 * points, and loadSamples and storeSamples convert between the host's float or double samples and
 * lanes of double.
 */
#pragma once

#include <immintrin.h>

// The few operations the core's element-wise passes need, on two doubles (SSE2, every
// x86-64), four (AVX2) or eight (AVX-512). The passes are written once over a pack and
// compiled for each (CorePasses.inc); the wider ones only where the processor has them.
// A comparison gives a mask M: a vector of all-ones lanes, or AVX-512's mask register.
#define VELMO_INLINE __attribute__ ((always_inline)) inline
// GCC inlines a function with a target attribute only into callers built for the same features or
// more, so these forms are meant to be reached only from code compiled for that path, after
// bestPath has reported it.
#define VELMO_AVX2 __attribute__ ((target ("avx2,fma"), always_inline)) inline
// AVX512DQ is listed because _mm512_andnot_pd, used by abs, belongs to it; bestPath checks it too
// before it chooses this path.
#define VELMO_AVX512 __attribute__ ((target ("avx512f,avx512dq,avx512vl,avx2,fma"), always_inline)) inline

// libmvec's entry points, named by the x86-64 vector function ABI: 'b' takes SSE
// registers of two doubles, 'd' AVX2 registers of four, 'e' AVX-512 registers of eight.
// Called through the global offset table rather than a jump in the procedure linkage
// table: several calls per frame. (GCC's attribute; clang has only -fno-plt.)
#if defined (__clang__)
 #define VELMO_NOPLT
#else
 // With noplt, each call loads the target from the global offset table instead of jumping through
 // a procedure linkage table stub.
 #define VELMO_NOPLT __attribute__ ((noplt))
#endif
extern "C"
{
VELMO_NOPLT __m128d _ZGVbN2v_exp (__m128d);
VELMO_NOPLT __m128d _ZGVbN2v_log10 (__m128d);
// The four-lane set declares the natural logarithm rather than log10, because Avx2::decibels goes
// through it.
VELMO_NOPLT __attribute__ ((target ("avx2,fma"))) __m256d _ZGVdN4v_exp (__m256d);
VELMO_NOPLT __attribute__ ((target ("avx2,fma"))) __m256d _ZGVdN4v_log (__m256d);
VELMO_NOPLT __attribute__ ((target ("avx512f"))) __m512d _ZGVeN8v_exp (__m512d);
VELMO_NOPLT __attribute__ ((target ("avx512f"))) __m512d _ZGVeN8v_log10 (__m512d);
}

namespace packs
{
struct Sse2
{
    using V = __m128d;
    using M = __m128d;
    // A pass steps by this many frames. sliceLength is asserted to be a multiple of 8, so every
    // width divides a slice evenly.
    static constexpr int width = 2;

    // These are aligned loads and stores: p must sit on a multiple of the register's size. Slice
    // rows are alignas (64) and 64 doubles long, so offsets that are multiples of width meet this
    // on every path.
    static VELMO_INLINE V load (const double* p) { return _mm_load_pd (p); }
    static VELMO_INLINE void store (double* p, V x) { _mm_store_pd (p, x); }
    static VELMO_INLINE V set (double x) { return _mm_set1_pd (x); }
    static VELMO_INLINE V add (V a, V b) { return _mm_add_pd (a, b); }
    static VELMO_INLINE V sub (V a, V b) { return _mm_sub_pd (a, b); }
    static VELMO_INLINE V mul (V a, V b) { return _mm_mul_pd (a, b); }
    static VELMO_INLINE V div (V a, V b) { return _mm_div_pd (a, b); }
    static VELMO_INLINE V sqrt (V a) { return _mm_sqrt_pd (a); }
    static VELMO_INLINE V min (V a, V b) { return _mm_min_pd (a, b); }
    static VELMO_INLINE V max (V a, V b) { return _mm_max_pd (a, b); }
    // -0.0 has only the sign bit set, so andnot clears just that bit; a NaN stays a NaN.
    static VELMO_INLINE V abs (V a) { return _mm_andnot_pd (_mm_set1_pd (-0.0), a); }
    static VELMO_INLINE V less (V a, V b) { return _mm_cmplt_pd (a, b); }
    static VELMO_INLINE V lessOrEqual (V a, V b) { return _mm_cmple_pd (a, b); }
    // This is not the negation of less on ordered values alone: a NaN lane compares true here,
    // while less and lessOrEqual give false for it.
    static VELMO_INLINE V notLess (V a, V b) { return _mm_cmpnlt_pd (a, b); }
    static VELMO_INLINE V either (V a, V b) { return _mm_or_pd (a, b); }
    static VELMO_INLINE V both (V a, V b) { return _mm_and_pd (a, b); }
    static VELMO_INLINE V zero() { return _mm_setzero_pd(); }
    static VELMO_INLINE M none() { return _mm_setzero_pd(); }
    // This is a bitwise blend, so each mask lane must be all ones (take a) or all zeros (take b),
    // as the comparisons give.
    static VELMO_INLINE V select (V mask, V a, V b) { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }
    static VELMO_INLINE V keep (V x, V mask) { return _mm_and_pd (x, mask); }
    static VELMO_INLINE bool any (V mask) { return _mm_movemask_pd (mask) != 0; }
    // movemask gathers each lane's sign bit, so 3 means both lanes; Avx2 uses 15 and Avx512 uses
    // 0xff in the same way.
    static VELMO_INLINE bool all (V mask) { return _mm_movemask_pd (mask) == 3; }
    // The upper lane is copied down and compared with the lower, for example (0.2, 0.7) gives 0.7.
    static VELMO_INLINE double largest (V a) { return _mm_cvtsd_f64 (_mm_max_sd (a, _mm_unpackhi_pd (a, a))); }
    static VELMO_INLINE V exp (V a) { return _ZGVbN2v_exp (a); }
    // 20 log10 (a): in decibels.
    static VELMO_INLINE V decibels (V a) { return _mm_mul_pd (_mm_set1_pd (20.0), _ZGVbN2v_log10 (a)); }

    static VELMO_INLINE V loadSamples (const double* p) { return _mm_loadu_pd (p); }
    static VELMO_INLINE V loadSamples (const float* p)
    {
        // Only 64 bits are read, two floats, which are widened to doubles; the address need not be
        // aligned.
        return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))));
    }
    // a0 b0 a1 b1 ...
    static VELMO_INLINE void storeInterleaved (double* p, V a, V b)
    {
        // For a = (a0, a1) and b = (b0, b1), the two stores write a0 b0 a1 b1, which is 2 * width
        // doubles.
        _mm_storeu_pd (p, _mm_unpacklo_pd (a, b));
        _mm_storeu_pd (p + 2, _mm_unpackhi_pd (a, b));
    }
    static VELMO_INLINE void storeSamples (double* p, V x) { _mm_storeu_pd (p, x); }
    static VELMO_INLINE void storeSamples (float* p, V x)
    {
        // The two lanes are narrowed to floats with the current rounding mode, and only their 8
        // bytes are written, so the two floats after them are left alone.
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), _mm_castps_si128 (_mm_cvtpd_ps (x)));
    }
};

struct Avx2
{
    using V = __m256d;
    using M = __m256d;
    static constexpr int width = 4;

    static VELMO_AVX2 V load (const double* p) { return _mm256_load_pd (p); }
    static VELMO_AVX2 void store (double* p, V x) { _mm256_store_pd (p, x); }
    static VELMO_AVX2 V set (double x) { return _mm256_set1_pd (x); }
    static VELMO_AVX2 V add (V a, V b) { return _mm256_add_pd (a, b); }
    static VELMO_AVX2 V sub (V a, V b) { return _mm256_sub_pd (a, b); }
    static VELMO_AVX2 V mul (V a, V b) { return _mm256_mul_pd (a, b); }
    static VELMO_AVX2 V div (V a, V b) { return _mm256_div_pd (a, b); }
    static VELMO_AVX2 V sqrt (V a) { return _mm256_sqrt_pd (a); }
    static VELMO_AVX2 V min (V a, V b) { return _mm256_min_pd (a, b); }
    static VELMO_AVX2 V max (V a, V b) { return _mm256_max_pd (a, b); }
    static VELMO_AVX2 V abs (V a) { return _mm256_andnot_pd (_mm256_set1_pd (-0.0), a); }
    static VELMO_AVX2 V less (V a, V b) { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
    static VELMO_AVX2 V lessOrEqual (V a, V b) { return _mm256_cmp_pd (a, b, _CMP_LE_OQ); }
    static VELMO_AVX2 V notLess (V a, V b) { return _mm256_cmp_pd (a, b, _CMP_NLT_UQ); }
    static VELMO_AVX2 V either (V a, V b) { return _mm256_or_pd (a, b); }
    static VELMO_AVX2 V both (V a, V b) { return _mm256_and_pd (a, b); }
    static VELMO_AVX2 V zero() { return _mm256_setzero_pd(); }
    static VELMO_AVX2 M none() { return _mm256_setzero_pd(); }
    // blendv reads only each mask lane's sign bit and takes its second operand where that bit is
    // set, hence b before a.
    static VELMO_AVX2 V select (V mask, V a, V b) { return _mm256_blendv_pd (b, a, mask); }
    static VELMO_AVX2 V keep (V x, V mask) { return _mm256_and_pd (x, mask); }
    static VELMO_AVX2 bool any (V mask) { return _mm256_movemask_pd (mask) != 0; }
    static VELMO_AVX2 bool all (V mask) { return _mm256_movemask_pd (mask) == 15; }
    static VELMO_AVX2 double largest (V a)
    {
        // The upper 128-bit half is folded onto the lower, and the two lanes left are reduced as
        // in Sse2::largest.
        const __m128d half = _mm_max_pd (_mm256_castpd256_pd128 (a), _mm256_extractf128_pd (a, 1));
        return _mm_cvtsd_f64 (_mm_max_sd (half, _mm_unpackhi_pd (half, half)));
    }
    static VELMO_AVX2 V exp (V a) { return _ZGVdN4v_exp (a); }
    // Through the natural logarithm, whose four-lane form costs less than log10's.
    static VELMO_AVX2 V decibels (V a) { return _mm256_mul_pd (_mm256_set1_pd (8.685889638065037 /* 20 / ln 10 */), _ZGVdN4v_log (a)); }

    static VELMO_AVX2 V loadSamples (const double* p) { return _mm256_loadu_pd (p); }
    static VELMO_AVX2 V loadSamples (const float* p) { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
    static VELMO_AVX2 void storeInterleaved (double* p, V a, V b)
    {
        const V low = _mm256_unpacklo_pd (a, b), high = _mm256_unpackhi_pd (a, b);   // a0 b0 a2 b2, a1 b1 a3 b3
        // Selector 0x20 joins the lower halves of low and high into a0 b0 a1 b1, and 0x31 joins
        // the upper halves into a2 b2 a3 b3.
        _mm256_storeu_pd (p, _mm256_permute2f128_pd (low, high, 0x20));
        _mm256_storeu_pd (p + 4, _mm256_permute2f128_pd (low, high, 0x31));
    }
    static VELMO_AVX2 void storeSamples (double* p, V x) { _mm256_storeu_pd (p, x); }
    static VELMO_AVX2 void storeSamples (float* p, V x) { _mm_storeu_ps (p, _mm256_cvtpd_ps (x)); }
};
struct Avx512
{
    using V = __m512d;
    using M = __mmask8;
    static constexpr int width = 8;

    static VELMO_AVX512 V load (const double* p) { return _mm512_load_pd (p); }
    static VELMO_AVX512 void store (double* p, V x) { _mm512_store_pd (p, x); }
    static VELMO_AVX512 V set (double x) { return _mm512_set1_pd (x); }
    static VELMO_AVX512 V add (V a, V b) { return _mm512_add_pd (a, b); }
    static VELMO_AVX512 V sub (V a, V b) { return _mm512_sub_pd (a, b); }
    static VELMO_AVX512 V mul (V a, V b) { return _mm512_mul_pd (a, b); }
    static VELMO_AVX512 V div (V a, V b) { return _mm512_div_pd (a, b); }
    static VELMO_AVX512 V sqrt (V a) { return _mm512_sqrt_pd (a); }
    static VELMO_AVX512 V min (V a, V b) { return _mm512_min_pd (a, b); }
    static VELMO_AVX512 V max (V a, V b) { return _mm512_max_pd (a, b); }
    static VELMO_AVX512 V abs (V a) { return _mm512_andnot_pd (_mm512_set1_pd (-0.0), a); }
    // Here a comparison gives one bit per lane in a mask register rather than a vector, so either
    // and both below are plain bitwise operations on it.
    static VELMO_AVX512 M less (V a, V b) { return _mm512_cmp_pd_mask (a, b, _CMP_LT_OQ); }
    static VELMO_AVX512 M lessOrEqual (V a, V b) { return _mm512_cmp_pd_mask (a, b, _CMP_LE_OQ); }
    static VELMO_AVX512 M notLess (V a, V b) { return _mm512_cmp_pd_mask (a, b, _CMP_NLT_UQ); }
    // The cast brings back the 8-bit mask type after the integer promotion that | and & apply.
    static VELMO_AVX512 M either (M a, M b) { return (M) (a | b); }
    static VELMO_AVX512 M both (M a, M b) { return (M) (a & b); }
    static VELMO_AVX512 V zero() { return _mm512_setzero_pd(); }
    static VELMO_AVX512 M none() { return 0; }
    // Where a mask bit is set, the blend takes its last operand, so a; where it is clear, it takes
    // b, matching Sse2::select.
    static VELMO_AVX512 V select (M mask, V a, V b) { return _mm512_mask_blend_pd (mask, b, a); }
    // Lanes whose mask bit is clear become zero, the same result as the and with an all-zero lane
    // in the narrower packs.
    static VELMO_AVX512 V keep (V x, M mask) { return _mm512_maskz_mov_pd (mask, x); }
    static VELMO_AVX512 bool any (M mask) { return mask != 0; }
    static VELMO_AVX512 bool all (M mask) { return mask == 0xff; }
    static VELMO_AVX512 double largest (V a) { return _mm512_reduce_max_pd (a); }
    static VELMO_AVX512 V exp (V a) { return _ZGVeN8v_exp (a); }
    static VELMO_AVX512 V decibels (V a) { return _mm512_mul_pd (_mm512_set1_pd (20.0), _ZGVeN8v_log10 (a)); }

    static VELMO_AVX512 V loadSamples (const double* p) { return _mm512_loadu_pd (p); }
    static VELMO_AVX512 V loadSamples (const float* p) { return _mm512_cvtps_pd (_mm256_loadu_ps (p)); }
    static VELMO_AVX512 void storeInterleaved (double* p, V a, V b)
    {
        // Indices 0 to 7 pick lanes of a and 8 to 15 lanes of b, so this store writes a0 b0 … a3
        // b3, and the next writes a4 b4 … a7 b7.
        _mm512_storeu_pd (p, _mm512_permutex2var_pd (a, _mm512_setr_epi64 (0, 8, 1, 9, 2, 10, 3, 11), b));
        _mm512_storeu_pd (p + 8, _mm512_permutex2var_pd (a, _mm512_setr_epi64 (4, 12, 5, 13, 6, 14, 7, 15), b));
    }
    static VELMO_AVX512 void storeSamples (double* p, V x) { _mm512_storeu_pd (p, x); }
    // Eight doubles narrow to eight floats held in one 256-bit register, so 32 bytes are written.
    static VELMO_AVX512 void storeSamples (float* p, V x) { _mm256_storeu_ps (p, _mm512_cvtpd_ps (x)); }
};
} // namespace packs
