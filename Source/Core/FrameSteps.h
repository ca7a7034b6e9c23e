#pragma once

#include <cfloat>

#include "CDSP.h"
#include "Parameters/ParameterTable.h"
#include "VectorPacks.h"

// The core's frame-by-frame steps, both channels of a frame in one SSE2 register: the
// detector filters, the envelope step, and the loads and stores around them.
namespace frames
{
inline __m128d abs (__m128d x) noexcept { return packs::Sse2::abs (x); }

// All ones where a filter output survives the flush to silence.
inline __m128d keptByFlush (__m128d out) noexcept { return _mm_cmpnlt_pd (abs (out), _mm_set1_pd (velmo::silenceLevel)); }

// The detector's two direct-form-I sections, high-pass then low-pass, for both
// channels at once. The low-pass section's input history is the high-pass section's
// output history, held once.
struct FilterCascade
{
    struct Section
    {
        __m128d b0, b1, b2, a1, a2;

        // The previous output's term last: it is the only one the frame before must
        // have finished, and it waits for one multiplication, not for the flush too
        // (the unflushed output and the flush's mask are kept for it).
        __m128d run (__m128d in, __m128d in1, __m128d in2, __m128d out2, __m128d& unflushed, __m128d& kept) const noexcept
        {
            const __m128d earlier = _mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (b0, in), _mm_mul_pd (b1, in1)),
                                                            _mm_mul_pd (b2, in2)),
                                                _mm_mul_pd (a2, out2));
            const __m128d sum = _mm_sub_pd (earlier, _mm_and_pd (_mm_mul_pd (a1, unflushed), kept));
            unflushed = sum;
            kept = keptByFlush (sum);
            return _mm_and_pd (sum, kept);
        }

        // The same where the previous output was kept, as it is in all but the quietest
        // frames: a frame waits for one multiplication and one subtraction.
        __m128d runKept (__m128d in, __m128d in1, __m128d in2, __m128d out1, __m128d out2) const noexcept
        {
            const __m128d earlier = _mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (b0, in), _mm_mul_pd (b1, in1)),
                                                            _mm_mul_pd (b2, in2)),
                                                _mm_mul_pd (a2, out2));
            return _mm_sub_pd (earlier, _mm_mul_pd (a1, out1));
        }

        // runFused and runMasked where the previous output was kept: one fused operation.
        __attribute__ ((target ("avx2,fma"))) __m128d runKeptFused (__m128d in, __m128d in1, __m128d in2, __m128d out1,
                                                                    __m128d out2) const noexcept
        {
            const __m128d earlier = _mm_fnmadd_pd (a2, out2, _mm_fmadd_pd (b0, in, _mm_fmadd_pd (b1, in1, _mm_mul_pd (b2, in2))));
            return _mm_fnmadd_pd (a1, out1, earlier);
        }

        // With fused multiply-adds (only where the processor has FMA): the previous
        // output's term is one of them, chosen against the earlier terms alone when that
        // output was flushed, so a frame waits for one fused operation and the choice.
        // The output before it comes in last of the earlier terms: it is two frames
        // old, so its chain then spans one more fused operation every two frames.
        __attribute__ ((target ("avx2,fma"))) __m128d runFused (__m128d in, __m128d in1, __m128d in2, __m128d out2,
                                                                __m128d& unflushed, __m128d& kept) const noexcept
        {
            const __m128d earlier = _mm_fnmadd_pd (a2, out2, _mm_fmadd_pd (b0, in, _mm_fmadd_pd (b1, in1, _mm_mul_pd (b2, in2))));
            const __m128d sum = _mm_blendv_pd (earlier, _mm_fnmadd_pd (a1, unflushed, earlier), kept);
            unflushed = sum;
            kept = keptByFlush (sum);
            return _mm_and_pd (sum, kept);
        }

        // The same with AVX-512's mask registers: the choice and the flush are one
        // operation each.
        __attribute__ ((target ("avx512f,avx512vl,avx2,fma"))) __m128d runMasked (__m128d in, __m128d in1, __m128d in2, __m128d out2,
                                                                                  __m128d& unflushed, __mmask8& kept) const noexcept
        {
            const __m128d earlier = _mm_fnmadd_pd (a2, out2, _mm_fmadd_pd (b0, in, _mm_fmadd_pd (b1, in1, _mm_mul_pd (b2, in2))));
            const __m128d sum = _mm_mask_blend_pd (kept, earlier, _mm_fnmadd_pd (a1, unflushed, earlier));
            unflushed = sum;
            kept = _mm_cmp_pd_mask (abs (sum), _mm_set1_pd (velmo::silenceLevel), _CMP_NLT_UQ);
            return _mm_maskz_mov_pd (kept, sum);
        }
    };

    Section highPass, lowPass;
    __m128d x1, x2;                     // high-pass inputs
    __m128d h1, h2, hUnflushed, hKept;  // high-pass outputs, the low-pass inputs
    __m128d l1, l2, lUnflushed, lKept;  // low-pass outputs
    __mmask8 hKeptMask, lKeptMask;      // hKept and lKept as AVX-512 masks

    FilterCascade (Section hp, Section lp, __m128d in1, __m128d in2, __m128d hp1, __m128d hp2, __m128d lp1, __m128d lp2) noexcept
        : highPass (hp), lowPass (lp), x1 (in1), x2 (in2), h1 (hp1), h2 (hp2), hUnflushed (hp1), hKept (keptByFlush (hp1)),
          l1 (lp1), l2 (lp2), lUnflushed (lp1), lKept (keptByFlush (lp1)),
          hKeptMask ((__mmask8) _mm_movemask_pd (hKept)), lKeptMask ((__mmask8) _mm_movemask_pd (lKept))
    {
    }

    // The cascade built afresh from its inputs and outputs, cheaper than a copy of the
    // whole: the same state as at a slice's start, where the outputs are all it keeps.
    FilterCascade restarted() const noexcept { return { highPass, lowPass, x1, x2, h1, h2, l1, l2 }; }
    // The inputs and outputs that the next slice starts from.
    void takeState (const FilterCascade& from) noexcept
    {
        x1 = from.x1;
        x2 = from.x2;
        h1 = from.h1;
        h2 = from.h2;
        l1 = from.l1;
        l2 = from.l2;
    }

    __m128d run (__m128d in) noexcept
    {
        const __m128d h = highPass.run (in, x1, x2, h2, hUnflushed, hKept);
        const __m128d l = lowPass.run (h, h1, h2, l2, lUnflushed, lKept);
        return advance (in, h, l);
    }

    __attribute__ ((target ("avx2,fma"))) __m128d runFused (__m128d in) noexcept
    {
        const __m128d h = highPass.runFused (in, x1, x2, h2, hUnflushed, hKept);
        const __m128d l = lowPass.runFused (h, h1, h2, l2, lUnflushed, lKept);
        return advance (in, h, l);
    }

    __attribute__ ((target ("avx512f,avx512vl,avx2,fma"))) __m128d runMasked (__m128d in) noexcept
    {
        const __m128d h = highPass.runMasked (in, x1, x2, h2, hUnflushed, hKeptMask);
        const __m128d l = lowPass.runMasked (h, h1, h2, l2, lUnflushed, lKeptMask);
        return advance (in, h, l);
    }

    // While every output is kept (at least the silence level), the outputs and the state
    // are those of run (runFused, runMasked) without the flush's choices; after an output
    // that was not, the frames must be worked again by run.
    bool allKept() const noexcept { return _mm_movemask_pd (_mm_and_pd (hKept, lKept)) == 3; }

    __m128d runKept (__m128d in) noexcept
    {
        const __m128d h = highPass.runKept (in, x1, x2, h1, h2);
        return advance (in, h, lowPass.runKept (h, h1, h2, l1, l2));
    }

    __attribute__ ((target ("avx2,fma"))) __m128d runKeptFused (__m128d in) noexcept
    {
        const __m128d h = highPass.runKeptFused (in, x1, x2, h1, h2);
        return advance (in, h, lowPass.runKeptFused (h, h1, h2, l1, l2));
    }

    __m128d advance (__m128d in, __m128d h, __m128d l) noexcept
    {
        x2 = x1;
        x1 = in;
        h2 = h1;
        h1 = h;
        l2 = l1;
        l1 = l;
        return l;
    }
};

inline __m128d pair (const double (&v)[2][2], int filter) noexcept { return _mm_loadu_pd (v[filter]); }
inline void store (double (&v)[2][2], int filter, __m128d x) noexcept { _mm_storeu_pd (v[filter], x); }

inline __m128d loadPair (const double (&rows)[2][CDSP::sliceLength], int i) noexcept
{
    return _mm_loadh_pd (_mm_load_sd (rows[0] + i), rows[1] + i);
}
inline void storePair (double (&rows)[2][CDSP::sliceLength], int i, __m128d x) noexcept
{
    _mm_storel_pd (rows[0] + i, x);
    _mm_storeh_pd (rows[1] + i, x);
}

// One envelope step toward target t: attack when t is below e, else release. Written
// as e a + t (1 - a), and with both candidates computed, the step waits for one
// multiplication and one addition of the previous one.
struct Coefficient
{
    __m128d a, oneMinusA;
    explicit Coefficient (double value) noexcept : a (_mm_set1_pd (value)), oneMinusA (_mm_set1_pd (1.0 - value)) {}
    Coefficient (__m128d value, __m128d oneMinusValue) noexcept : a (value), oneMinusA (oneMinusValue) {}
};

inline __m128d followTarget (__m128d e, __m128d t, const Coefficient& attack, const Coefficient& release) noexcept
{
    return packs::Sse2::select (_mm_cmplt_pd (t, e), _mm_add_pd (_mm_mul_pd (e, attack.a), _mm_mul_pd (t, attack.oneMinusA)),
                                _mm_add_pd (_mm_mul_pd (e, release.a), _mm_mul_pd (t, release.oneMinusA)));
}

// The same with fused multiply-adds: a step waits for one of them and the choice, one
// blend. (With AVX-512 the choice is a mask register's blend.)
__attribute__ ((target ("avx2,fma"))) inline __m128d followTargetFused (__m128d e, __m128d t, const Coefficient& attack,
                                                                       const Coefficient& release) noexcept
{
    return _mm_blendv_pd (_mm_fmadd_pd (e, release.a, _mm_mul_pd (t, release.oneMinusA)),
                          _mm_fmadd_pd (e, attack.a, _mm_mul_pd (t, attack.oneMinusA)), _mm_cmplt_pd (t, e));
}

__attribute__ ((target ("avx512f,avx512vl,avx2,fma"))) inline __m128d followTargetMasked (__m128d e, __m128d t, const Coefficient& attack,
                                                                                        const Coefficient& release) noexcept
{
    return _mm_mask_blend_pd (_mm_cmp_pd_mask (t, e, _CMP_LT_OQ), _mm_fmadd_pd (e, release.a, _mm_mul_pd (t, release.oneMinusA)),
                              _mm_fmadd_pd (e, attack.a, _mm_mul_pd (t, attack.oneMinusA)));
}
} // namespace frames
