#include "CDSP.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <emmintrin.h>

namespace
{
constexpr double ln10 = 2.302585092994046;
constexpr double ln100 = 4.605170185988091;
constexpr double silence = 1e-8;

inline double dbToGain (double db) noexcept { return std::exp (db / 20.0 * ln10); }

inline double flush (double x) noexcept { return std::abs (x) < silence ? 0.0 : x; }

// NaN or infinity from the host would otherwise stay in the envelopes, filters and
// RMS sum for good.
inline double finiteOrZero (double x) noexcept { return std::isfinite (x) ? x : 0.0; }
} // namespace

double CDSP::timeCoefficient (double ms, double sampleRate) noexcept
{
    return std::exp (-ln100 / (ms * sampleRate * 0.001));
}

double CDSP::gainChange (double x, double t, double k, double r) noexcept
{
    double y;
    if (x <= t - k)
        y = x;
    else if (x > t + k)
        y = t + (x - t) / r;
    else
    {
        const double depth = x - t + k;
        y = x + (1.0 / r - 1.0) * (depth * depth) / (4.0 * k);
    }
    return y - x;
}

int CDSP::rmsWindowLength (double sampleRate)
{
    // At least one entry: a rate below 2.5 Hz would otherwise give an empty window.
    const double n = std::trunc (0.4 * sampleRate);
    return n >= 1.0 ? (n < 1.0e9 ? (int) n : 1000000000) : 1;
}

void CDSP::prepare (double expectedSampleRate)
{
    for (int i = 0; i < 2; ++i)
    {
        compEnvelope[i] = limitEnvelope[i] = 0.0;
        setFilterDesign (i, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
        for (int c = 0; c < 2; ++c)
            filterX1[i][c] = filterX2[i][c] = filterY1[i][c] = filterY2[i][c] = 0.0;
    }

    rmsWindow.clear();
    if (expectedSampleRate > 0.0)
        rmsWindow.reserve ((size_t) rmsWindowLength (expectedSampleRate));
    rmsSum = 0.0;
    rmsIndex = 0;
    rmsSampleRate = 0.0;
}

void CDSP::setFilterDesign (int filter, double b0, double b1, double b2, double a0, double a1, double a2)
{
    filterB0[filter] = b0;
    filterB1[filter] = b1;
    filterB2[filter] = b2;
    filterA0[filter] = a0;
    filterA1[filter] = a1;
    filterA2[filter] = a2;
    // A cleared design (a0 = 0) passes nothing rather than dividing by zero.
    const double scale = a0 != 0.0 ? a0 : __builtin_inf();
    normB0[filter] = b0 / scale;
    normB1[filter] = b1 / scale;
    normB2[filter] = b2 / scale;
    normA1[filter] = a1 / scale;
    normA2[filter] = a2 / scale;
}

void CDSP::buildRmsWindow (double sampleRate)
{
    rmsWindow.assign ((size_t) rmsWindowLength (sampleRate), 0.0);
    rmsSum = 0.0;
    rmsIndex = 0;
    rmsSampleRate = sampleRate;
}

namespace
{
inline __m128d abs (__m128d x) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), x); }
inline __m128d select (__m128d mask, __m128d a, __m128d b) noexcept { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }

// One direct-form-I section for both channels at once.
struct SectionPair
{
    __m128d b0, b1, b2, a1, a2;
    __m128d x1, x2, y1, y2;
    // The previous output before its flush, and whether the flush kept it: the next
    // frame's a1 term then waits for one multiplication, not for the flush as well.
    __m128d unflushedY1 = y1, keptY1 = _mm_cmpnlt_pd (abs (y1), _mm_set1_pd (silence));

    __m128d run (__m128d in) noexcept
    {
        // The previous output's term last: it is the only one the frame before must
        // have finished.
        const __m128d earlier = _mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (b0, in), _mm_mul_pd (b1, x1)),
                                                        _mm_mul_pd (b2, x2)),
                                            _mm_mul_pd (a2, y2));
        const __m128d sum = _mm_sub_pd (earlier, _mm_and_pd (_mm_mul_pd (a1, unflushedY1), keptY1));
        const __m128d kept = _mm_cmpnlt_pd (abs (sum), _mm_set1_pd (silence));
        const __m128d out = _mm_and_pd (sum, kept);
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        unflushedY1 = sum;
        keptY1 = kept;
        return out;
    }
};

// Non-finite samples from the host are silence: they would otherwise stay in the
// envelopes, filters and RMS sum for good.
inline __m128d finiteOrZero (__m128d x) noexcept
{
    return _mm_and_pd (x, _mm_cmple_pd (abs (x), _mm_set1_pd (DBL_MAX)));
}

// Sidechain samples below the silence level count as exact zeros.
inline __m128d flushedSidechain (__m128d x) noexcept
{
    const __m128d magnitude = abs (x);
    return _mm_and_pd (x, _mm_and_pd (_mm_cmpge_pd (magnitude, _mm_set1_pd (silence)),
                                      _mm_cmple_pd (magnitude, _mm_set1_pd (DBL_MAX))));
}

inline __m128d loadTwo (const float* p) noexcept
{
    return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))));
}
inline __m128d loadTwo (const double* p) noexcept { return _mm_loadu_pd (p); }

// One envelope step toward target t: attack when t is below e, else release. Written
// as e a + t (1 - a), and with both candidates computed, the step waits for one
// multiplication and one addition of the previous one.
struct Coefficient
{
    __m128d a, oneMinusA;
    explicit Coefficient (double value) noexcept : a (_mm_set1_pd (value)), oneMinusA (_mm_set1_pd (1.0 - value)) {}
};

inline __m128d followTarget (__m128d e, __m128d t, const Coefficient& attack, const Coefficient& release) noexcept
{
    return select (_mm_cmplt_pd (t, e), _mm_add_pd (_mm_mul_pd (e, attack.a), _mm_mul_pd (t, attack.oneMinusA)),
                   _mm_add_pd (_mm_mul_pd (e, release.a), _mm_mul_pd (t, release.oneMinusA)));
}

inline __m128d pair (const double (&v)[2][2], int filter) noexcept { return _mm_loadu_pd (v[filter]); }
inline void store (double (&v)[2][2], int filter, __m128d x) noexcept { _mm_storeu_pd (v[filter], x); }

// The exponent of the time-constant formula without its division by the time.
inline double timeScale (double sampleRate) noexcept { return -ln100 / (sampleRate * 0.001); }

constexpr double dbToExponent = ln10 / 20.0;

// An envelope this close to 0 dB is a gain of 1 to within 2e-13: released envelopes
// approach 0 dB for minutes, and this spares their exponentials.
constexpr double envelopeAtRest = 1e-12;
} // namespace

template <typename Sample>
int CDSP::processBlock (Sample* left, Sample* right,
                        const typename SameAs<Sample>::type* sideLeft, const typename SameAs<Sample>::type* sideRight,
                        int numFrames, double fs, const Parameters& p, bool mono,
                        const std::atomic<uint32_t>* changeCount, uint32_t seenChanges)
{
    if (numFrames <= 0)
        return 0;
    if (rmsWindow.empty() || fs != rmsSampleRate)
        buildRmsWindow (fs);

    const double inGain = inputGainMemo.get (p.inputGain, 0.0, [&] { return dbToGain (40.0 * p.inputGain - 20.0); });
    const double attackCoefficient = attackMemo.get (p.attack, fs, [&] { return timeCoefficient (50.0 * p.attack + 0.01, fs); });

    int done = 0;
    while (done < numFrames)
    {
        const int length = std::min (sliceLength, numFrames - done);
        const int n = detectorPass (left + done, right + done,
                                    sideLeft != nullptr ? sideLeft + done : nullptr,
                                    sideRight != nullptr ? sideRight + done : nullptr,
                                    length, inGain, p, changeCount, seenChanges, done > 0);
        if (n > 0)
        {
            levelPass (n, fs, p);
            envelopePass (n, attackCoefficient);
            outputPass (left + done, right + done, n, fs, p, mono);
            done += n;
        }
        if (n < length)
            break;
    }
    return done;
}

template int CDSP::processBlock<float> (float*, float*, const float*, const float*, int, double,
                                        const Parameters&, bool, const std::atomic<uint32_t>*, uint32_t);
template int CDSP::processBlock<double> (double*, double*, const double*, const double*, int, double,
                                         const Parameters&, bool, const std::atomic<uint32_t>*, uint32_t);

// Input gain, detector source, mid/side, filters, peak and the RMS running sum: the
// recursions, frame by frame. Stops before a frame (other than the first) at which the
// parameters have changed.
template <typename Sample>
int CDSP::detectorPass (const Sample* left, const Sample* right, const Sample* sideLeft, const Sample* sideRight,
                        int numFrames, double inGain, const Parameters& p,
                        const std::atomic<uint32_t>* changeCount, uint32_t seenChanges, bool checkFirstFrame)
{
    SectionPair section[2] {
        { _mm_set1_pd (normB0[0]), _mm_set1_pd (normB1[0]), _mm_set1_pd (normB2[0]), _mm_set1_pd (normA1[0]),
          _mm_set1_pd (normA2[0]), pair (filterX1, 0), pair (filterX2, 0), pair (filterY1, 0), pair (filterY2, 0) },
        { _mm_set1_pd (normB0[1]), _mm_set1_pd (normB1[1]), _mm_set1_pd (normB2[1]), _mm_set1_pd (normA1[1]),
          _mm_set1_pd (normA2[1]), pair (filterX1, 1), pair (filterX2, 1), pair (filterY1, 1), pair (filterY2, 1) }
    };

    double* const window = rmsWindow.data();
    const int windowLength = (int) rmsWindow.size();
    double sum = rmsSum;
    int index = rmsIndex;

    // Independent of one frame to the next: the host's left and right sample side by
    // side in one register, two frames at a time.
    const __m128d gainV = _mm_set1_pd (inGain);
    const auto detect = [&] (int i, __m128d input, __m128d side)
    {
        const __m128d g = _mm_mul_pd (finiteOrZero (input), gainV);
        _mm_store_pd (gained + 2 * i, g);
        __m128d d = p.sideChainOn ? side : g;
        if (p.midSideOn)
        {
            // ((d0 + d1) / 2, (d0 - d1) / 2): halving is exact
            const __m128d swapped = _mm_shuffle_pd (d, d, 1);
            d = _mm_mul_pd (_mm_unpacklo_pd (_mm_add_pd (d, swapped), _mm_sub_pd (d, swapped)), _mm_set1_pd (0.5));
        }
        _mm_store_pd (detector + 2 * i, d);
        const __m128d magnitude = abs (d);
        const __m128d pk = _mm_max_sd (magnitude, _mm_shuffle_pd (magnitude, magnitude, 1));
        _mm_store_sd (peak + i, pk);
        _mm_store_sd (square + i, _mm_mul_sd (pk, pk));
    };

    int i = 0;
    for (; i + 1 < numFrames; i += 2)
    {
        const __m128d l = loadTwo (left + i), r = loadTwo (right + i);
        __m128d side0 = _mm_setzero_pd(), side1 = side0;
        if (p.sideChainOn && sideLeft != nullptr)
        {
            const __m128d sl = loadTwo (sideLeft + i), sr = sideRight != nullptr ? loadTwo (sideRight + i) : sl;
            side0 = flushedSidechain (_mm_unpacklo_pd (sl, sr));
            side1 = flushedSidechain (_mm_unpackhi_pd (sl, sr));
        }
        detect (i, _mm_unpacklo_pd (l, r), side0);
        detect (i + 1, _mm_unpackhi_pd (l, r), side1);
    }
    if (i < numFrames)
    {
        __m128d side = _mm_setzero_pd();
        if (p.sideChainOn && sideLeft != nullptr)
            side = flushedSidechain (_mm_setr_pd ((double) sideLeft[i], (double) (sideRight != nullptr ? sideRight[i] : sideLeft[i])));
        detect (i, _mm_setr_pd ((double) left[i], (double) right[i]), side);
    }

    // The recursions.
    for (i = 0; i < numFrames; ++i)
    {
        if (changeCount != nullptr && (i > 0 || checkFirstFrame)
            && changeCount->load (std::memory_order_acquire) != seenChanges)
            break;

        _mm_store_pd (filtered + 2 * i, section[1].run (section[0].run (_mm_load_pd (detector + 2 * i))));

        // max (0, sum - old) + new, with the difference of the two squares taken first
        // so that the running sum waits for one addition per frame
        sum = std::max (square[i], sum + (square[i] - window[index]));
        window[index] = square[i];
        if (++index == windowLength)
            index = 0;
        runningSum[i] = sum;
    }

    for (int f = 0; f < 2; ++f)
    {
        store (filterX1, f, section[f].x1);
        store (filterX2, f, section[f].x2);
        store (filterY1, f, section[f].y1);
        store (filterY2, f, section[f].y2);
    }
    rmsSum = sum;
    rmsIndex = index;
    return i;
}

// Levels, their logarithms, the static curve and the linked targets, and the release
// coefficient of every frame.
void CDSP::levelPass (int n, double fs, const Parameters& p)
{
    const double q = p.peakRms;
    const double inverseLength = 1.0 / (double) rmsWindow.size();
    double fast, slow;
    if (p.autoReleaseOn)
    {
        fast = 1.6;
        slow = 350.0;
    }
    else
    {
        fast = 1500.0 * p.release + 0.1;
        slow = fast + 3.0;
    }
    const double scale = timeScale (fs);

    // Two frames at a time; the arrays have room for an odd frame's partner.
    const __m128d qv = _mm_set1_pd (q), dryShare = _mm_set1_pd (1.0 - q), floor = _mm_set1_pd (1e-5);
    const __m128d fastV = _mm_set1_pd (fast), spread = _mm_set1_pd (slow - fast);
    const __m128d scaleV = _mm_set1_pd (scale), steady = _mm_set1_pd (scale / slow);
    for (int i = 0; i < n; i += 2)
    {
        const __m128d rms = _mm_sqrt_pd (_mm_mul_pd (_mm_load_pd (runningSum + i), _mm_set1_pd (inverseLength)));
        const __m128d rms0 = _mm_unpacklo_pd (rms, rms), rms1 = _mm_unpackhi_pd (rms, rms);
        _mm_store_pd (level + 2 * i, abs (_mm_add_pd (_mm_mul_pd (dryShare, _mm_load_pd (filtered + 2 * i)), _mm_mul_pd (qv, rms0))));
        _mm_store_pd (level + 2 * i + 2, abs (_mm_add_pd (_mm_mul_pd (dryShare, _mm_load_pd (filtered + 2 * i + 2)), _mm_mul_pd (qv, rms1))));
        const __m128d pe = _mm_add_pd (_mm_load_pd (peak + i), floor), re = _mm_add_pd (rms, floor);
        // scale / (fast + re / pe * spread), with one division
        const __m128d programme = _mm_div_pd (_mm_mul_pd (scaleV, pe), _mm_add_pd (_mm_mul_pd (fastV, pe), _mm_mul_pd (re, spread)));
        _mm_store_pd (releaseArg + i, select (_mm_cmplt_pd (pe, re), steady, programme));
    }

    vectormath::log10 (vectorPath, level, levelDb, 2 * n);
    vectormath::exp (vectorPath, releaseArg, releaseCoeff, n);

    const double T = 50.0 * p.threshold - 50.0;
    const double R = 19.5 * p.ratio + 0.5;
    const double K = 45.0 * p.knee;
    // Only used inside the knee, which a knee of 0 never reaches.
    const double kneeScale = (1.0 / R - 1.0) / (4.0 * K);

    const __m128d Tv = _mm_set1_pd (T), Kv = _mm_set1_pd (K), lower = _mm_set1_pd (T - K), upper = _mm_set1_pd (T + K);
    const __m128d slope = _mm_set1_pd (1.0 / R), kneeV = _mm_set1_pd (kneeScale);
    for (int j = 0; j < 2 * n; j += 2)
    {
        const __m128d x = select (_mm_cmplt_pd (_mm_load_pd (level + j), _mm_set1_pd (silence)), _mm_set1_pd (-160.0),
                                  _mm_mul_pd (_mm_set1_pd (20.0), _mm_load_pd (levelDb + j)));
        const __m128d depth = _mm_add_pd (_mm_sub_pd (x, Tv), Kv);
        const __m128d above = _mm_add_pd (Tv, _mm_mul_pd (_mm_sub_pd (x, Tv), slope));
        const __m128d inKnee = _mm_add_pd (x, _mm_mul_pd (_mm_mul_pd (depth, depth), kneeV));
        const __m128d y = select (_mm_cmple_pd (x, lower), x, select (_mm_cmpgt_pd (x, upper), above, inKnee));
        _mm_store_pd (target + j, _mm_sub_pd (y, x));
    }

    const double c = p.channelLink;
    for (int i = 0; i < n; ++i)
    {
        const double g0 = target[2 * i], g1 = target[2 * i + 1];
        const double m = std::min (g0, g1);
        target[2 * i] = (1.0 - c) * g0 + c * m;
        target[2 * i + 1] = (1.0 - c) * g1 + c * m;
    }
}

// The compressor envelopes, both channels in one register, then their gains.
void CDSP::envelopePass (int n, double attackCoefficient)
{
    const Coefficient attack (attackCoefficient);
    __m128d e = _mm_loadu_pd (compEnvelope);
    __m128d moved = _mm_setzero_pd();
    for (int i = 0; i < n; ++i)
    {
        e = followTarget (e, _mm_load_pd (target + 2 * i), attack, Coefficient (releaseCoeff[i]));
        _mm_store_pd (envelope + 2 * i, e);
        moved = _mm_or_pd (moved, _mm_cmpnlt_pd (abs (e), _mm_set1_pd (envelopeAtRest)));
    }
    _mm_storeu_pd (compEnvelope, e);
    gainReductionDb = -std::min (compEnvelope[0], compEnvelope[1]);

    if (_mm_movemask_pd (moved) == 0)
    {
        std::fill (gain, gain + 2 * n, 1.0);
        return;
    }
    for (int j = 0; j < 2 * n; ++j)
        gain[j] = envelope[j] * dbToExponent;
    vectormath::exp (vectorPath, gain, gain, 2 * n);
}

// Gain, mid/side decoding, output gain and mix, the limiter, the flush; writes the
// host's samples and notes the output peaks.
template <typename Sample>
void CDSP::outputPass (Sample* left, Sample* right, int n, double fs, const Parameters& p, bool mono)
{
    const double outGain = outputGainMemo.get (p.outputGain, 0.0, [&] { return dbToGain (40.0 * p.outputGain - 20.0); });
    const double w = p.dryWet;
    const double wet = w * outGain, dry = 1.0 - w;

    if (p.midSideOn)
        for (int i = 0; i < n; ++i)
        {
            const double gL = gained[2 * i], gR = gained[2 * i + 1];
            const double a0 = (gL + gR) / 2.0 * gain[2 * i];
            const double a1 = (gL - gR) / 2.0 * gain[2 * i + 1];
            out[2 * i] = wet * (a0 + a1) + dry * gL;
            out[2 * i + 1] = wet * (a0 - a1) + dry * gR;
        }
    else
        for (int i = 0; i < n; ++i)
        {
            const double gL = gained[2 * i], gR = gained[2 * i + 1];
            out[2 * i] = wet * (gL * gain[2 * i]) + dry * gL;
            out[2 * i + 1] = wet * (gR * gain[2 * i + 1]) + dry * gR;
        }

    if (p.limiterOn)
        limiterPass (n, fs, p.channelLink);

    double peakL = outputPeak[0], peakR = outputPeak[1];
    for (int i = 0; i < n; ++i)
    {
        const double l = flush (out[2 * i]), r = flush (out[2 * i + 1]);
        left[i] = (Sample) l;
        if (! mono)
            right[i] = (Sample) r;
        peakL = std::max (peakL, std::abs (l));
        peakR = std::max (peakR, std::abs (r));
    }
    outputPeak[0] = peakL;
    outputPeak[1] = peakR;
}

// Threshold 0 dB, ratio 1000, no knee; its attack is practically instant.
void CDSP::limiterPass (int n, double fs, double c)
{
    if (fs != limiterRate)
    {
        limiterRate = fs;
        limiterAttack = timeCoefficient (0.0001, fs);
        limiterRelease = timeCoefficient (500.0, fs);
        limiterSliceRelease = std::pow (limiterRelease, sliceLength);
    }

    __m128d overMask = _mm_setzero_pd();
    for (int j = 0; j < 2 * n; j += 2)
    {
        const __m128d magnitude = abs (_mm_load_pd (out + j));
        _mm_store_pd (level + j, magnitude);
        overMask = _mm_or_pd (overMask, _mm_cmpgt_pd (magnitude, _mm_set1_pd (1.0)));
    }
    const bool over = _mm_movemask_pd (overMask) != 0;

    // At or below full scale the curve is the identity, so the change is exactly 0.
    if (over)
    {
        vectormath::log10 (vectorPath, level, levelDb, 2 * n);
        for (int j = 0; j < 2 * n; ++j)
        {
            const double x = 20.0 * levelDb[j];
            target[j] = level[j] > 1.0 ? x / 1000.0 - x : 0.0;
        }
        for (int i = 0; i < n; ++i)
        {
            const double h0 = target[2 * i], h1 = target[2 * i + 1];
            const double m = std::min (h0, h1);
            target[2 * i] = (1.0 - c) * h0 + c * m;
            target[2 * i + 1] = (1.0 - c) * h1 + c * m;
        }
    }

    const Coefficient attack (limiterAttack), release (limiterRelease);
    __m128d e = _mm_loadu_pd (limitEnvelope);
    __m128d moved = _mm_setzero_pd();
    if (over)
        for (int i = 0; i < n; ++i)
        {
            e = followTarget (e, _mm_load_pd (target + 2 * i), attack, release);
            _mm_store_pd (envelope + 2 * i, e);
            moved = _mm_or_pd (moved, _mm_cmpnlt_pd (abs (e), _mm_set1_pd (envelopeAtRest)));
        }
    else if (_mm_movemask_pd (_mm_cmpnlt_pd (abs (e), _mm_set1_pd (envelopeAtRest))) == 0)
        // At rest with targets of 0 dB the steps only multiply the envelope, by the
        // release coefficient n times (the envelope never rises above 0 dB here).
        e = _mm_mul_pd (e, _mm_set1_pd (n == sliceLength ? limiterSliceRelease : std::pow (limiterRelease, n)));
    else
        // Targets of 0 dB: each step is a single multiplication.
        for (int i = 0; i < n; ++i)
        {
            e = _mm_mul_pd (e, select (_mm_cmplt_pd (_mm_setzero_pd(), e), attack.a, release.a));
            _mm_store_pd (envelope + 2 * i, e);
            moved = _mm_or_pd (moved, _mm_cmpnlt_pd (abs (e), _mm_set1_pd (envelopeAtRest)));
        }
    _mm_storeu_pd (limitEnvelope, e);
    gainReductionDb = -std::min (limitEnvelope[0], limitEnvelope[1]);

    if (_mm_movemask_pd (moved) == 0)
        return;
    for (int j = 0; j < 2 * n; ++j)
        gain[j] = envelope[j] * dbToExponent;
    vectormath::exp (vectorPath, gain, gain, 2 * n);
    for (int j = 0; j < 2 * n; ++j)
        out[j] *= gain[j];
}

void CDSP::DoProcess (double inputLeft, double inputRight,
                      double sideChainLeft, double sideChainRight,
                      double* outputLeft, double* outputRight,
                      double fs,
                      double inputGain, double outputGain, double dryWet,
                      double threshold, double ratio, double attack, double release,
                      double knee, double channelLink, double peakRms,
                      bool sideChainOn, bool midSideOn, bool autoReleaseOn, bool limiterOn,
                      bool mono)
{
    double left = inputLeft, right = inputRight;
    const Parameters p { inputGain, outputGain, dryWet, threshold, ratio, attack, release,
                         knee, channelLink, peakRms, sideChainOn, midSideOn, autoReleaseOn, limiterOn };
    processBlock (&left, &right, &sideChainLeft, &sideChainRight, 1, fs, p, mono);
    *outputLeft = left;
    if (! mono)
        *outputRight = right;
}
