#pragma once

// The programme and settings that every benchmark here runs, and the audio thread's
// floating-point mode.
#include "harness/ReferenceModel.h"
#include "harness/Signals.h"
#include "../tools/generators/demo/DemoSignal.h"

#include <cmath>

#include <xmmintrin.h>

namespace bench
{
constexpr double fs = 48000.0;

// Dense programme that keeps the compressor working all the time (the groove played
// loud throughout over a chord, as tools/bench-peer.sh runs it), 12 s.
inline const signals::Stereo& dense()
{
    static const signals::Stereo s = [] {
        const auto g = velmo::demo::groove (12.0, fs, true);
        return signals::Stereo { { g.left.begin(), g.left.end() }, { g.right.begin(), g.right.end() } };
    }();
    return s;
}

// The quiet case: programme material, then a long quiet stretch below threshold where
// the envelopes decay towards zero (and would reach subnormal numbers without
// flush-to-zero).
inline const signals::Stereo& quiet()
{
    static const signals::Stereo s = [] {
        auto loud = signals::programme ((int) fs * 4, fs, 3);
        const int stretch = (int) fs * 8;
        for (int i = 0; i < stretch; ++i)
        {
            const double v = 1e-4 * std::sin (i * 0.01);
            loud.left.push_back (v);
            loud.right.push_back (0.9 * v);
        }
        return loud;
    }();
    return s;
}

enum Material : int64_t
{
    denseMaterial,
    quietMaterial
};

inline const signals::Stereo& input (int64_t material) { return material == quietMaterial ? quiet() : dense(); }
inline const char* nameOf (int64_t material) { return material == quietMaterial ? "quiet" : "dense"; }

// Threshold -24 dB, ratio 4:1 (3.99), knee 3 dB, attack 5 ms, release 120 ms: the
// settings tools/bench-peer.sh compares.
inline ReferenceCompressor::Settings settings()
{
    ReferenceCompressor::Settings s;
    s.threshold = 0.52;
    s.ratio = 0.179;
    s.knee = 3.0 / 45.0;
    s.attack = 0.1;
    s.release = 0.08;
    return s;
}

// Flush-to-zero and denormals-are-zero, as on the audio thread.
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() { _mm_setcsr (saved | 0x8040); }
    ~ScopedFlushToZero() { _mm_setcsr (saved); }
    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
    const unsigned saved = _mm_getcsr();
};
} // namespace bench
