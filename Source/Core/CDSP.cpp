// GCC 12 takes the undefined lanes that its own AVX-512 intrinsics pass on purpose for
// uninitialised values; before the first include, so that it covers those headers.
#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
 #pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "CDSP.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "FrameSteps.h"
#include "Parameters/ParameterTable.h"
#include "VectorPacks.h"

namespace
{
constexpr double ln10 = 2.302585092994046;
constexpr double ln100 = 4.605170185988091;
constexpr double silence = velmo::silenceLevel;
using velmo::dbToGain;
using velmo::info;
namespace parameter = velmo::parameter;

inline double flush (double x) noexcept { return std::abs (x) < silence ? 0.0 : x; }
} // namespace

double CDSP::timeCoefficient (double ms, double sampleRate) noexcept
{
    return std::exp (-ln100 / (ms * sampleRate * 0.001));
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
        filterX1[i] = filterX2[i] = 0.0;
        for (int c = 0; c < 2; ++c)
            filterY1[i][c] = filterY2[i][c] = 0.0;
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
using namespace frames;

// The exponent of the time-constant formula without its division by the time.
inline double timeScale (double sampleRate) noexcept { return -ln100 / (sampleRate * 0.001); }

constexpr double dbToExponent = ln10 / 20.0;

// An envelope this close to 0 dB is a gain of 1 to within 2e-13: released envelopes
// approach 0 dB for minutes, and this spares their exponentials.
constexpr double envelopeAtRest = 1e-12;

//==============================================================================
struct InputSettings
{
    double gain;
    bool sideChain, midSide;
};

struct LevelSettings
{
    double peakRms, inverseWindowLength, fast, slow, timeScale;
    double steadyCoefficient;   // the release coefficient at the slow time
};

struct CurveSettings
{
    double threshold, ratio, knee, link;
};

struct MixSettings
{
    double wet, dry;
    bool midSide;
};

namespace sse2
{
using P = packs::Sse2;
constexpr bool fused = false, masked = false;
#include "CorePasses.inc"
#include "Recursions.inc"
} // namespace sse2

// Everything in this region may use AVX2 and FMA: it only runs where the processor has
// them (vectormath::bestPath).
#if defined (__clang__)
 #pragma clang attribute push (__attribute__ ((target ("avx2,fma"))), apply_to = function)
#else
 #pragma GCC push_options
 #pragma GCC target ("avx2,fma")
#endif
namespace avx2
{
using P = packs::Avx2;
constexpr bool fused = true, masked = false;
#include "CorePasses.inc"
#include "Recursions.inc"
} // namespace avx2
#if defined (__clang__)
 #pragma clang attribute pop
#else
 #pragma GCC pop_options
#endif

// And this region AVX-512 (Foundation, DQ and VL): only where the processor has them.
#if defined (__clang__)
 #pragma clang attribute push (__attribute__ ((target ("avx512f,avx512dq,avx512vl,avx2,fma"))), apply_to = function)
#else
 #pragma GCC push_options
 #pragma GCC target ("avx512f,avx512dq,avx512vl,avx2,fma")
#endif
namespace avx512
{
using P = packs::Avx512;
constexpr bool fused = true, masked = true;
#include "CorePasses.inc"
#include "Recursions.inc"   // here with 32 registers: the filter coefficients stay in them
} // namespace avx512
#if defined (__clang__)
 #pragma clang attribute pop
#else
 #pragma GCC pop_options
#endif
} // namespace

// A pass in the form for the core's vector unit.
#define VELMO_PASS(name, ...) \
    (vectorPath == vectormath::Path::avx512 ? avx512::name (__VA_ARGS__) \
     : vectorPath == vectormath::Path::avx2 ? avx2::name (__VA_ARGS__) : sse2::name (__VA_ARGS__))

// Doubles in a register of that form.
constexpr int widthOf (vectormath::Path path) noexcept
{
    return path == vectormath::Path::avx512 ? packs::Avx512::width
         : path == vectormath::Path::avx2   ? packs::Avx2::width
                                            : packs::Sse2::width;
}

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

    const double input = p[parameter::input], attack = p[parameter::attack];
    const double inGain = inputGainMemo.get (input, 0.0, [&] { return dbToGain (info (parameter::input).physical (input)); });
    const double attackCoefficient = attackMemo.get (attack, fs, [&] { return timeCoefficient (info (parameter::attack).physical (attack), fs); });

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
            levelPass (n, fs, p, attackCoefficient);
            envelopePass (n);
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

// Input gain, detector source, mid/side, filters, peak and the RMS running sum. Stops
// before a frame (other than the first) at which the parameters have changed.
template <typename Sample>
int CDSP::detectorPass (const Sample* left, const Sample* right, const Sample* sideLeft, const Sample* sideRight,
                        int numFrames, double inGain, const Parameters& p,
                        const std::atomic<uint32_t>* changeCount, uint32_t seenChanges, bool checkFirstFrame)
{
    Slice& s = slice;
    const bool sideChainOn = p.on (parameter::sideChain), midSideOn = p.on (parameter::midSide);

    // Independent of one frame to the next: whole vector registers of frames, then the
    // frames left over from a copy padded to one register, whose padding lands in the
    // rows' padding (a register from a multiple of its width stays inside the rows).
    const InputSettings settings { inGain, sideChainOn, midSideOn };
    if (! sideChainOn)
        sideLeft = sideRight = nullptr;
    int i = VELMO_PASS (inputs, s, 0, numFrames, left, right, sideLeft, sideRight, settings, inputPeak);
    if (i < numFrames)
    {
        Sample rest[4][packs::Avx512::width] {};
        const Sample* const from[4] = { left, right, sideLeft, sideRight };
        for (int k = 0; k < 4; ++k)
            if (from[k] != nullptr)
                std::copy (from[k] + i, from[k] + numFrames, rest[k]);
        VELMO_PASS (inputs, s, i, i + widthOf (vectorPath), rest[0], rest[1], sideLeft != nullptr ? rest[2] : nullptr,
                    sideRight != nullptr ? rest[3] : nullptr, settings, inputPeak);
        i = numFrames;
    }

    // The recursions.
    const auto section = [this] (int f) -> FilterCascade::Section {
        return { _mm_set1_pd (normB0[f]), _mm_set1_pd (normB1[f]), _mm_set1_pd (normB2[f]),
                 _mm_set1_pd (normA1[f]), _mm_set1_pd (normA2[f]) };
    };
    FilterCascade filters (section (0), section (1), _mm_loadu_pd (filterX1), _mm_loadu_pd (filterX2),
                           pair (filterY1, 0), pair (filterY2, 0), pair (filterY1, 1), pair (filterY2, 1));
    // With FMA wherever AVX2 is used.
    const auto recursions = vectorPath == vectormath::Path::avx512 ? avx512::detectorRecursions
                            : vectorPath == vectormath::Path::avx2 ? avx2::detectorRecursions
                                                                   : sse2::detectorRecursions;
    i = recursions (s, filters, rmsWindow.data(), (int) rmsWindow.size(), rmsSum, rmsIndex, numFrames,
                    changeCount, seenChanges, checkFirstFrame);

    _mm_storeu_pd (filterX1, filters.x1);
    _mm_storeu_pd (filterX2, filters.x2);
    store (filterY1, 0, filters.h1);
    store (filterY2, 0, filters.h2);
    store (filterY1, 1, filters.l1);
    store (filterY2, 1, filters.l2);
    return i;
}

// Levels, in decibels, the static curve and the linked targets, the release
// coefficient of every frame, and the compressor envelopes (both channels in one register).
void CDSP::levelPass (int n, double fs, const Parameters& p, double attackCoefficient)
{
    LevelSettings levelSettings { p[parameter::peakRms], 1.0 / (double) rmsWindow.size(), 1.6, 350.0, timeScale (fs), 0.0 };
    if (! p.on (parameter::autoRelease))
    {
        levelSettings.fast = info (parameter::release).physical (p[parameter::release]);
        levelSettings.slow = levelSettings.fast + 3.0;
    }
    levelSettings.steadyCoefficient = steadyMemo.get (levelSettings.slow, fs, [&] { return VELMO_PASS (steadyCoefficient, levelSettings); });
    const CurveSettings curve { info (parameter::threshold).physical (p[parameter::threshold]),
                                info (parameter::ratio).physical (p[parameter::ratio]),
                                info (parameter::knee).physical (p[parameter::knee]), p[parameter::chLink] };
    const Coefficient attack (attackCoefficient);
    const __m128d e = _mm_loadu_pd (compEnvelope);
    _mm_storeu_pd (compEnvelope, VELMO_PASS (levelsAndEnvelopes, slice, n, levelSettings, curve, e, attack));
    gainReductionDb = -std::min (compEnvelope[0], compEnvelope[1]);
}

double CDSP::curveChange (double x, double t, double k, double r, vectormath::Path path) noexcept
{
    // One frame, both channels at the level x, unlinked.
    Slice s {};
    s.level[0][0] = s.level[1][0] = 1.0;   // above silence: the curve reads the logarithm
    s.levelDb[0][0] = s.levelDb[1][0] = x;
    const CurveSettings curve { t, r, k, 0.0 };
    switch (vectormath::within (path, vectormath::bestPath()))
    {
        case vectormath::Path::avx512: avx512::targets (s, 0, 1, curve); break;
        case vectormath::Path::avx2: avx2::targets (s, 0, 1, curve); break;
        case vectormath::Path::sse2: sse2::targets (s, 0, 1, curve); break;
    }
    return s.target[0][0];
}

namespace
{
// Padding past the slice's frames, up to a whole register, at rest.
void restPadding (double (&rows)[2][CDSP::sliceLength], int n) noexcept
{
    for (auto& row : rows)
        for (int i = n; i < ((n + 7) & ~7); ++i)
            row[i] = 0.0;
}
} // namespace

// The compressor envelopes' gains.
void CDSP::envelopePass (int n)
{
    restPadding (slice.envelope, n);
    const double* const envelopes[2] = { slice.envelope[0], slice.envelope[1] };
    VELMO_PASS (gains, slice, envelopes, n);
}

// Gain, mid/side decoding, output gain and mix, the limiter, the flush; writes the
// host's samples and notes the output peaks.
template <typename Sample>
void CDSP::outputPass (Sample* left, Sample* right, int n, double fs, const Parameters& p, bool mono)
{
    const double output = p[parameter::output], dryWet = p[parameter::dryWet];
    const double outGain = outputGainMemo.get (output, 0.0, [&] { return dbToGain (info (parameter::output).physical (output)); });
    VELMO_PASS (mix, slice, n, MixSettings { dryWet * outGain, 1.0 - dryWet, p.on (parameter::midSide) });

    if (p.on (parameter::limit))
        limiterPass (n, fs, p[parameter::chLink]);

    VELMO_PASS (write, slice, left, right, n, mono, outputPeak);
}

// Threshold 0 dB, ratio 1000, no knee; its attack is practically instant. An envelope
// that comes to rest with a target of 0 dB settles on exactly 0, frame by frame: from
// there on a quiet slice costs nothing, and the envelope never depends on how the
// frames were sliced.
void CDSP::limiterPass (int n, double fs, double link)
{
    if (fs != limiterRate)
    {
        limiterRate = fs;
        limiterAttack = timeCoefficient (0.0001, fs);
        limiterRelease = timeCoefficient (500.0, fs);
    }

    const Coefficient attack (limiterAttack), release (limiterRelease);
    const __m128d rest = _mm_set1_pd (envelopeAtRest), zero = _mm_setzero_pd();
    __m128d e = _mm_loadu_pd (limitEnvelope);
    restPadding (slice.out, n);   // what lies past the frames is never over
    const bool over = VELMO_PASS (magnitudes, slice, n);
    const bool settled = _mm_movemask_pd (_mm_cmpneq_pd (e, zero)) == 0;

    if (over)
    {
        VELMO_PASS (limiterTargets, slice, n, link);
        for (int i = 0; i < n; ++i)
        {
            const __m128d t = loadPair (slice.target, i);
            e = followTarget (e, t, attack, release);
            e = _mm_and_pd (e, _mm_or_pd (_mm_cmpnlt_pd (abs (e), rest), _mm_cmpneq_pd (t, zero)));
            storePair (slice.envelope, i, e);
        }
    }
    else if (! settled)
        // Targets of 0 dB: each step is a single multiplication.
        for (int i = 0; i < n; ++i)
        {
            e = _mm_mul_pd (e, packs::Sse2::select (_mm_cmplt_pd (zero, e), attack.a, release.a));
            e = _mm_and_pd (e, _mm_cmpnlt_pd (abs (e), rest));
            storePair (slice.envelope, i, e);
        }

    _mm_storeu_pd (limitEnvelope, e);
    gainReductionDb = -std::min (limitEnvelope[0], limitEnvelope[1]);

    if (over || ! settled)
    {
        restPadding (slice.envelope, n);
        const double* const envelopes[2] = { slice.envelope[0], slice.envelope[1] };
        if (VELMO_PASS (gains, slice, envelopes, n))
            VELMO_PASS (applyGains, slice, n);
    }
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
    Parameters p;
    const std::pair<parameter::Index, double> values[] = {
        { parameter::input, inputGain }, { parameter::output, outputGain }, { parameter::dryWet, dryWet },
        { parameter::threshold, threshold }, { parameter::ratio, ratio }, { parameter::attack, attack },
        { parameter::release, release }, { parameter::knee, knee }, { parameter::chLink, channelLink },
        { parameter::peakRms, peakRms }, { parameter::sideChain, sideChainOn ? 1.0 : 0.0 },
        { parameter::midSide, midSideOn ? 1.0 : 0.0 }, { parameter::autoRelease, autoReleaseOn ? 1.0 : 0.0 },
        { parameter::limit, limiterOn ? 1.0 : 0.0 },
    };
    for (const auto& [index, value] : values)
        p.set (index, value);
    processBlock (&left, &right, &sideChainLeft, &sideChainRight, 1, fs, p, mono);
    *outputLeft = left;
    if (! mono)
        *outputRight = right;
}
