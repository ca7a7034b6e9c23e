#pragma once

#include <vector>

// The per-frame stereo compressor. Plain C++ with no framework types so that it
// can be tested and benchmarked on its own.
//
// Every frame computes exactly the values of the straightforward per-frame
// formulation; the caches below only avoid recomputing a value whose inputs
// have not changed, so the output stays bit-identical to it.
class CDSP
{
public:
    void DoProcess (double inputLeft, double inputRight,
                    double sideChainLeft, double sideChainRight,
                    double* outputLeft, double* outputRight,
                    double sampleRate,
                    double inputGain, double outputGain, double dryWet,
                    double threshold, double ratio, double attack, double release,
                    double knee, double channelLink, double peakRms,
                    bool sideChainOn, bool midSideOn, bool autoReleaseOn, bool limiterOn,
                    bool mono);

    // Stores one detector section (0 high-pass, 1 low-pass) undivided, as designed,
    // and its a0-normalised form that the frames use.
    void setFilterDesign (int filter, double b0, double b1, double b2,
                          double a0, double a1, double a2);

    // Playback preparation: envelopes, filter design and history back to zero and the
    // RMS window discarded (rebuilt, zeroed, by the next frame). Memory for a window at
    // expectedSampleRate is kept in reserve so that rebuilding it does not allocate.
    void prepare (double expectedSampleRate);

    static int rmsWindowLength (double sampleRate);

    // Gain change in dB of the soft-knee curve for a level x (dB), threshold T,
    // knee half-width K and ratio R.
    static double gainChange (double x, double T, double K, double R) noexcept;

    // One-pole coefficient that covers 99 % of a step in ms milliseconds.
    static double timeCoefficient (double ms, double sampleRate) noexcept;

    double compEnvelope[2] {};
    double limitEnvelope[2] {};

    double filterA0[2] {}, filterA1[2] {}, filterA2[2] {};
    double filterB0[2] {}, filterB1[2] {}, filterB2[2] {};

    double filterX1[2][2] {}, filterX2[2][2] {};   // [filter][channel]
    double filterY1[2][2] {}, filterY2[2][2] {};

    std::vector<double> rmsWindow;   // empty while there is no window
    double rmsSum = 0.0;
    int rmsIndex = 0;
    double rmsSampleRate = 0.0;

    double gainReductionDb = 0.0;

private:
    void buildRmsWindow (double sampleRate);
    double runFilter (int filter, int channel, double in) noexcept;

    // a0-normalised coefficients: b0/a0, b1/a0, b2/a0, a1/a0, a2/a0
    double normB0[2] {}, normB1[2] {}, normB2[2] {}, normA1[2] {}, normA2[2] {};

    // A value recomputed only when one of its two inputs changes.
    struct Cached
    {
        double key1, key2, value;

        template <typename Compute>
        double get (double k1, double k2, Compute compute)
        {
            if (k1 != key1 || k2 != key2)
            {
                key1 = k1;
                key2 = k2;
                value = compute();
            }
            return value;
        }
    };

    // NaN keys never compare equal, so every cache starts empty.
    static constexpr double noKey = __builtin_nan ("");
    Cached inputGainCache  { noKey, noKey, 0.0 };
    Cached outputGainCache { noKey, noKey, 0.0 };
    Cached attackCache     { noKey, noKey, 0.0 };
    Cached releaseCache    { noKey, noKey, 0.0 };
    Cached kneeStartCache  { noKey, noKey, 0.0 };
    double limiterRate = noKey, limiterAttack = 0.0, limiterRelease = 0.0;
};
