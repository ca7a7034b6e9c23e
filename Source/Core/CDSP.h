#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Memo.h"
#include "Parameters/ParameterTable.h"
#include "VectorMath.h"

// The stereo compressor. Plain C++ with no framework types so that it can be tested
// and benchmarked on its own.
//
// A block is worked through in slices of up to sliceLength frames, each in passes
// over small arrays: the recursions (filters, RMS sum, envelopes) run frame by frame,
// and everything that only depends on them through per-frame values (square roots,
// logarithms, exponentials, divisions) runs over the whole slice with vector maths.
// How closely results follow the literal per-frame formulation: `tolerance` in
// tests/CoreTests.cpp.
class CDSP
{
public:
    // Plain 0..1 parameter values by the table's index, as the host holds them, the
    // table's defaults until set. A switch is decided as it is set: 1 on, 0 off. The
    // detector corners reach the core as a filter design instead (setFilterDesign).
    class Parameters
    {
    public:
        constexpr Parameters() noexcept
        {
            for (int i = 0; i < velmo::parameter::count; ++i)
                set (static_cast<velmo::parameter::Index> (i), velmo::parameterTable[i].defaultValue);
        }

        constexpr void set (velmo::parameter::Index i, double value) noexcept
        {
            values[i] = velmo::info (i).kind == velmo::ParameterKind::toggle ? (velmo::isOn ((float) value) ? 1.0 : 0.0)
                                                                             : value;
        }
        constexpr double operator[] (velmo::parameter::Index i) const noexcept { return values[i]; }
        constexpr bool on (velmo::parameter::Index i) const noexcept { return values[i] != 0.0; }

    private:
        double values[velmo::parameter::count] {};
    };

    // The sample type is taken from the outputs; absent sidechains may be nullptr.
    template <typename T> struct SameAs { using type = T; };

    // Processes numFrames frames in place (left and right may be the same channel when
    // mono; then only left is written). Sidechain samples below the silence level count
    // as zero; absent sidechain channels are silence, and a missing right one repeats the
    // left. When changeCount is given it is compared with seenChanges before every frame
    // after the first, and the block stops where it differs: returns the frames done.
    template <typename Sample>
    int processBlock (Sample* left, Sample* right,
                      const typename SameAs<Sample>::type* sideLeft, const typename SameAs<Sample>::type* sideRight,
                      int numFrames, double sampleRate, const Parameters& parameters, bool mono,
                      const std::atomic<uint32_t>* changeCount = nullptr, uint32_t seenChanges = 0);

    // One frame.
    void DoProcess (double inputLeft, double inputRight,
                    double sideChainLeft, double sideChainRight,
                    double* outputLeft, double* outputRight,
                    double sampleRate,
                    double inputGain, double outputGain, double dryWet,
                    double threshold, double ratio, double attack, double release,
                    double knee, double channelLink, double peakRms,
                    bool sideChainOn, bool midSideOn, bool autoReleaseOn, bool limiterOn,
                    bool mono);

    // One detector section (0 high-pass, 1 low-pass), kept in its a0-normalised form.
    void setFilterDesign (int filter, double b0, double b1, double b2,
                          double a0, double a1, double a2);

    // Playback preparation: envelopes, filter design and history back to zero and the
    // RMS window discarded (rebuilt, zeroed, by the next frame). Memory for a window at
    // expectedSampleRate is kept in reserve so that rebuilding it does not allocate.
    void prepare (double expectedSampleRate);

    // Largest |input| after the input gain (faults count as silence) and largest |output|
    // written, since the last reset, per channel; the output's before any conversion to
    // the host's sample type.
    void resetPeaks() noexcept { inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0; }
    double inputPeak[2] {}, outputPeak[2] {};

    static int rmsWindowLength (double sampleRate);

    // The gain change in dB that the level pass's soft-knee curve gives a level x (dB),
    // threshold T, knee half-width K and ratio R.
    static double curveChange (double x, double T, double K, double R, vectormath::Path) noexcept;

    // One-pole coefficient that covers 99 % of a step in ms milliseconds.
    static double timeCoefficient (double ms, double sampleRate) noexcept;

    // Which vector unit the passes use: the best one by default, and never one that
    // the processor lacks.
    void setVectorPath (vectormath::Path path) noexcept
    {
        vectorPath = vectormath::within (path, vectormath::bestPath());
        steadyMemo = {};   // worked out by the path's vector maths
    }
    vectormath::Path getVectorPath() const noexcept { return vectorPath; }

    double compEnvelope[2] {};
    double limitEnvelope[2] {};

    // The low-pass section's inputs are the high-pass section's outputs.
    double filterX1[2] {}, filterX2[2] {};         // [channel], high-pass inputs
    double filterY1[2][2] {}, filterY2[2][2] {};   // [filter][channel]

    std::vector<double> rmsWindow;   // empty while there is no window
    double rmsSum = 0.0;
    int rmsIndex = 0;
    double rmsSampleRate = 0.0;

    double gainReductionDb = 0.0;

    static constexpr int sliceLength = 64;
    static_assert (sliceLength % 8 == 0);

    // The slice's per-frame values, one row per quantity and channel, so that the passes
    // over them run on whole vector registers (rows of whole AVX-512 registers). Detector pairs are interleaved (frame i at
    // 2i, 2i + 1): the filters take both channels of a frame at once.
    struct Slice
    {
        alignas (64) double gained[2][sliceLength] {};
        alignas (64) double detector[2 * sliceLength] {};
        alignas (64) double peak[sliceLength] {}, square[sliceLength] {}, runningSum[sliceLength] {}, runningStep[sliceLength] {};
        alignas (64) double filtered[2][sliceLength] {};
        alignas (64) double highPassed[2 * sliceLength] {};   // interleaved, as the detector
        alignas (64) double level[2][sliceLength] {}, levelDb[2][sliceLength] {};
        alignas (64) double releaseArg[sliceLength] {}, releaseCoeff[sliceLength] {}, releaseComplement[sliceLength] {};   // 1 - coefficient
        alignas (64) double target[2][sliceLength] {}, envelope[2][sliceLength] {}, gain[2][sliceLength] {};
        alignas (64) double out[2][sliceLength] {};
    };

private:
    vectormath::Path vectorPath = vectormath::bestPath();

    void buildRmsWindow (double sampleRate);

    template <typename Sample>
    int detectorPass (const Sample* left, const Sample* right, const Sample* sideLeft, const Sample* sideRight,
                      int numFrames, double inGain, const Parameters&,
                      const std::atomic<uint32_t>* changeCount, uint32_t seenChanges, bool checkFirstFrame);
    void levelPass (int n, double sampleRate, const Parameters&, double attackCoefficient);
    void envelopePass (int n);
    template <typename Sample>
    void outputPass (Sample* left, Sample* right, int n, double sampleRate, const Parameters&, bool mono);
    void limiterPass (int n, double sampleRate, double link);

    // a0-normalised coefficients: b0/a0, b1/a0, b2/a0, a1/a0, a2/a0
    double normB0[2] {}, normB1[2] {}, normB2[2] {}, normA1[2] {}, normA2[2] {};

    double limiterRate = 0.0, limiterAttack = 0.0, limiterRelease = 0.0;
    Memo inputGainMemo, outputGainMemo, attackMemo, steadyMemo;

    Slice slice;
};
