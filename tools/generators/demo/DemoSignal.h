#pragma once

// A short synthetic groove of our own: kick, snare and hi-hats over a bass line,
// deterministic to the bit so renders can be compared across runs and machines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmo::demo
{
struct Stereo
{
    double sampleRate = 48000.0;
    std::vector<float> left, right;
};

namespace detail
{
constexpr double twoPi = 6.283185307179586;

struct Noise
{
    uint32_t state;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 8388608.0 - 1.0;
    }
};

// Bar-level dynamics so that a compressor has something to do: the third bar is
// played softly and drops the kick, the fourth ends with a loud snare fill.
struct Bar
{
    double drums, bass;
    bool kick;
};
constexpr Bar bars[] = { { 1.0, 1.0, true }, { 1.0, 1.0, true }, { 0.3, 0.55, false }, { 1.0, 1.0, true } };
// Played dense: every bar loud, with small differences.
constexpr Bar denseBars[] = { { 1.0, 1.0, true }, { 0.85, 1.0, true }, { 1.0, 0.8, true }, { 0.9, 1.0, true } };

// Bass notes per eighth note, as semitones above E1 (41.2 Hz); -1 is a rest.
constexpr int bassLine[16] = { 0, 0, 12, 0, -1, 0, 3, 5, 0, 0, 12, 0, 7, -1, 5, 3 };
} // namespace detail

// seconds: length of the signal; the groove (120 bpm, 4 bars = 8 s) repeats. Dense, it
// has no soft bar and a sustained chord under it whose level moves slowly: programme
// that keeps a compressor at -24 dB working all the time, with no quiet stretch.
inline Stereo groove (double seconds = 8.0, double sampleRate = 48000.0, bool dense = false)
{
    using namespace detail;
    const auto n = (size_t) std::max (0.0, std::floor (seconds * sampleRate));
    Stereo s;
    s.sampleRate = sampleRate;
    s.left.assign (n, 0.0f);
    s.right.assign (n, 0.0f);

    std::vector<double> l (n, 0.0), r (n, 0.0);
    const double beat = 0.5;               // seconds per beat at 120 bpm
    const double eighth = beat / 2.0;
    const double sixteenth = beat / 4.0;
    Noise noise { 20240611u };
    double snareLp = 0.0, hatHp = 0.0, hatPrev = 0.0, bassLp1 = 0.0, bassLp2 = 0.0, bassPhase = 0.0;
    double kickPhase = 0.0;

    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / sampleRate;
        const double inLoop = std::fmod (t, 8.0);
        const int barIndex = std::min (3, (int) (inLoop / 2.0));
        const auto& bar = dense ? denseBars[barIndex] : bars[barIndex];
        const double inBar = std::fmod (inLoop, 2.0);
        const int beatIndex = (int) (inBar / beat);
        const double tBeat = inBar - beatIndex * beat;

        // Kick on beats 1 and 3 plus a pickup on the last eighth of beat 2.
        double kickT = -1.0;
        if (bar.kick)
        {
            if (beatIndex == 0 || beatIndex == 2) kickT = tBeat;
            else if (beatIndex == 1 && tBeat >= eighth) kickT = tBeat - eighth;
        }
        double kick = 0.0;
        if (kickT >= 0.0)
        {
            const double freq = 45.0 + 85.0 * std::exp (-kickT / 0.035);
            kickPhase += twoPi * freq / sampleRate;
            kick = std::sin (kickPhase) * std::exp (-kickT / 0.22) + 0.4 * std::exp (-kickT / 0.002) * noise.next();
        }
        else
        {
            kickPhase = 0.0;
        }

        // Snare on beats 2 and 4; a sixteenth-note fill in the second half of bar 4.
        double snareT = -1.0, snareGain = 1.0;
        if (beatIndex == 1 || beatIndex == 3) snareT = tBeat;
        const bool fill = barIndex == 3 && inBar >= 1.5;
        if (fill)
        {
            snareT = std::fmod (inBar - 1.5, sixteenth);
            snareGain = 0.55 + 0.45 * (inBar - 1.5) / 0.5;
        }
        const double rawNoise = noise.next();
        snareLp += 0.45 * (rawNoise - snareLp);
        double snare = 0.0;
        if (snareT >= 0.0)
            snare = snareGain * (0.7 * snareLp * std::exp (-snareT / 0.09)
                                 + 0.35 * std::sin (twoPi * 190.0 * snareT) * std::exp (-snareT / 0.05));

        // Hi-hat on every eighth, offbeats accented.
        const int eighthIndex = (int) (inBar / eighth);
        const double hatT = inBar - eighthIndex * eighth;
        const double hatNoise = noise.next();
        hatHp = 0.85 * (hatHp + hatNoise - hatPrev);
        hatPrev = hatNoise;
        const double hat = (eighthIndex % 2 == 1 ? 0.22 : 0.12) * hatHp * std::exp (-hatT / 0.03);

        // Bass: a saw through two one-pole low-passes, each note plucked.
        const int note = bassLine[(barIndex % 2) * 8 + eighthIndex];
        double bass = 0.0;
        if (note >= 0)
        {
            const double freq = 41.2034 * std::pow (2.0, note / 12.0);
            bassPhase = std::fmod (bassPhase + freq / sampleRate, 1.0);
            const double saw = 2.0 * bassPhase - 1.0;
            const double cutoff = 0.02 + 0.12 * std::exp (-hatT / 0.08);
            bassLp1 += cutoff * (saw - bassLp1);
            bassLp2 += cutoff * (bassLp1 - bassLp2);
            bass = bassLp2 * (0.6 + 0.4 * std::exp (-hatT / 0.15)) * std::min (1.0, hatT / 0.003);
        }
        else
        {
            bassLp1 *= 0.995;
            bassLp2 *= 0.995;
            bass = bassLp2;
        }

        const double drums = bar.drums;
        l[i] = drums * (0.9 * kick + 0.55 * snare + 0.6 * hat) + bar.bass * 0.45 * bass;
        r[i] = drums * (0.9 * kick + 0.45 * snare + 0.9 * hat) + bar.bass * 0.45 * bass;
        if (dense)
        {
            // E minor, a few cents apart between the sides, swelling over 5.5 s
            const double swell = 0.75 + 0.25 * std::sin (twoPi * t / 5.5);
            double padL = 0.0, padR = 0.0;
            for (const double hz : { 82.41, 123.47, 196.0, 246.94 })
            {
                padL += std::sin (twoPi * hz * t) + 0.3 * std::sin (twoPi * 2.0 * hz * t);
                padR += std::sin (twoPi * hz * 1.003 * t) + 0.3 * std::sin (twoPi * 2.0 * hz * 1.003 * t);
            }
            l[i] += 0.09 * swell * padL;
            r[i] += 0.09 * swell * padR;
        }
    }

    // Peak at -1 dBFS.
    double peak = 1e-9;
    for (size_t i = 0; i < n; ++i)
        peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
    const double scale = 0.8912509381337456 / peak;
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = (float) (l[i] * scale);
        s.right[i] = (float) (r[i] * scale);
    }
    return s;
}
} // namespace velmo::demo
