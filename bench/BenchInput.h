#pragma once

// The programme and settings that every benchmark here runs, and the audio thread's
// floating-point mode.
#include "harness/ReferenceModel.h"
#include "harness/Signals.h"

#include <cmath>

#include <xmmintrin.h>

namespace bench
{
constexpr double fs = 48000.0;

// Programme material, then a long quiet stretch below threshold where the envelopes
// decay towards zero (and would reach subnormal numbers without flush-to-zero).
inline const signals::Stereo& input()
{
    static const signals::Stereo s = [] {
        auto loud = signals::programme ((int) fs * 4, fs, 3);
        const int quiet = (int) fs * 8;
        for (int i = 0; i < quiet; ++i)
        {
            const double v = 1e-4 * std::sin (i * 0.01);
            loud.left.push_back (v);
            loud.right.push_back (0.9 * v);
        }
        return loud;
    }();
    return s;
}

inline ReferenceCompressor::Settings settings()
{
    ReferenceCompressor::Settings s;
    s.threshold = 0.6;
    s.limiter = true;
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
