#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Deterministic test signals: no files, no randomness that differs between runs.
namespace signals
{
struct Stereo
{
    std::vector<double> left, right;
};

inline double noise (uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return (double) (state >> 8) / 8388608.0 - 1.0;
}

// Drum-like bursts with decays, a bass line, silence gaps and a few very loud hits,
// so that attack, release, RMS and the limiter all get exercised.
inline Stereo programme (int numSamples, double fs, uint32_t seed = 1)
{
    Stereo s { std::vector<double> ((size_t) numSamples), std::vector<double> ((size_t) numSamples) };
    const int beat = (int) (fs * 0.125);
    for (int i = 0; i < numSamples; ++i)
    {
        const int inBeat = i % beat;
        const int beatIndex = i / beat;
        const double t = i / fs;
        const double decay = std::exp (-inBeat / (fs * 0.03));
        const double hit = (beatIndex % 4 == 3 ? 2.5 : 0.8) * decay;
        const double bass = 0.3 * std::sin (6.283185307179586 * 55.0 * t) * (beatIndex % 8 < 6 ? 1.0 : 0.0);
        const bool gap = (beatIndex % 16) == 13;
        const double n = noise (seed);
        s.left[(size_t) i] = gap ? 0.0 : hit * n + bass;
        s.right[(size_t) i] = gap ? 0.0 : hit * noise (seed) * 0.7 + bass * 0.9;
    }
    return s;
}

// A 300 Hz tone rising from -60 dB to 0 dB and back, then silence: every level passes
// the knee slowly, and the tail lets envelopes settle.
inline Stereo sweep (int numSamples, double fs)
{
    Stereo s { std::vector<double> ((size_t) numSamples), std::vector<double> ((size_t) numSamples) };
    const int tone = numSamples * 2 / 3;
    for (int i = 0; i < tone; ++i)
    {
        const double pos = (double) i / tone;
        const double db = -60.0 + 60.0 * (1.0 - std::abs (2.0 * pos - 1.0));
        const double a = std::pow (10.0, db / 20.0) * std::sin (6.283185307179586 * 300.0 * i / fs);
        s.left[(size_t) i] = a;
        s.right[(size_t) i] = 0.8 * a;
    }
    return s;
}

// Loud programme (peaks well over full scale) in bursts of burstSeconds, each followed
// by restSeconds of quiet noise at -80 dB: long enough for the envelopes, the limiter's
// too, to come to rest before the next burst.
inline Stereo burstsAndRests (int numSamples, double fs, double burstSeconds, double restSeconds, uint32_t seed = 3)
{
    const auto loud = programme (numSamples, fs, seed);
    Stereo s = loud;
    const int period = (int) (fs * (burstSeconds + restSeconds)), burst = (int) (fs * burstSeconds);
    for (int i = 0; i < numSamples; ++i)
        if (i % period >= burst)
        {
            s.left[(size_t) i] = 1e-4 * noise (seed);
            s.right[(size_t) i] = 1e-4 * noise (seed);
        }
    return s;
}

inline std::vector<double> sine (int numSamples, double fs, double hz, double amplitude)
{
    std::vector<double> v ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        v[(size_t) i] = amplitude * std::sin (6.283185307179586 * hz * i / fs);
    return v;
}
} // namespace signals
