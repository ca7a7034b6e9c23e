#include "harness/AllocationCounter.h"
#include "harness/CoreParameters.h"
#include "harness/HeldPath.h"
#include "Core/CDSP.h"
#include "harness/ReferenceModel.h"
#include "harness/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>

namespace
{
using Settings = ReferenceCompressor::Settings;

struct Frame
{
    double left, right;
};

// The detector's high- and low-pass as the reference designs them, handed to the core.
void designFilters (CDSP& core, double hpf, double lpf, double fs)
{
    ReferenceCompressor r;
    r.designFilters (hpf, lpf, fs);
    for (int k = 0; k < 2; ++k)
        core.setFilterDesign (k, r.B0[k], r.B1[k], r.B2[k], r.A0[k], r.A1[k], r.A2[k]);
}

// Drives the real core the way the block chain does, with optional per-frame settings.
struct CoreRunner
{
    CDSP core;
    double fs;

    explicit CoreRunner (double sampleRate) : fs (sampleRate) { core.prepare (sampleRate); }

    void design (const Settings& s) { designFilters (core, s.hpf, s.lpf, fs); }

    Frame frame (double l, double r, double scL, double scR, const Settings& s, bool mono)
    {
        Frame out { l, r };
        core.DoProcess (l, r, scL, scR, &out.left, mono ? &out.left : &out.right, fs,
                        s.input, s.output, s.dryWet, s.threshold, s.ratio, s.attack, s.release, s.knee,
                        s.link, s.peakRms, s.sideChain, s.midSide, s.autoRelease, s.limiter, mono);
        if (mono)
            out.right = out.left;
        return out;
    }
};

Frame referenceFrame (ReferenceCompressor& ref, double l, double r, double scL, double scR,
                      double fs, const Settings& s, bool mono)
{
    Frame out { l, r };
    ref.process (l, r, scL, scR, &out.left, mono ? &out.left : &out.right, fs, s, mono);
    if (mono)
        out.right = out.left;
    return out;
}

enum class Signal
{
    programme,
    sweep
};

struct Case
{
    std::string name;
    double fs;
    Settings settings;
    bool mono = false;
    bool sweep = false;   // move attack, release, threshold and input gain every block
    Signal signal = Signal::programme;
};

Settings with (std::initializer_list<std::pair<const char*, double>> values, Settings s = {})
{
    for (auto& [key, v] : values)
    {
        const std::string k (key);
        if (k == "input") s.input = v;
        else if (k == "output") s.output = v;
        else if (k == "dryWet") s.dryWet = v;
        else if (k == "threshold") s.threshold = v;
        else if (k == "ratio") s.ratio = v;
        else if (k == "attack") s.attack = v;
        else if (k == "release") s.release = v;
        else if (k == "knee") s.knee = v;
        else if (k == "link") s.link = v;
        else if (k == "peakRms") s.peakRms = v;
        else if (k == "hpf") s.hpf = v;
        else if (k == "lpf") s.lpf = v;
        else if (k == "sideChain") s.sideChain = v != 0;
        else if (k == "midSide") s.midSide = v != 0;
        else if (k == "autoRelease") s.autoRelease = v != 0;
        else if (k == "limiter") s.limiter = v != 0;
        else ADD_FAILURE() << "unknown setting " << k;
    }
    return s;
}

std::vector<Case> referenceCases()
{
    using S = Signal;
    return {
        { "defaults 44.1k", 44100, {} },
        { "defaults 48k", 48000, {} },
        { "defaults 96k", 96000, {} },
        { "heavy, filtered detector", 48000, with ({ { "threshold", 0.5 }, { "ratio", 0.6 }, { "hpf", 0.01 }, { "lpf", 0.2 } }) },
        { "sidechain", 48000, with ({ { "sideChain", 1 }, { "threshold", 0.6 } }) },
        { "mid/side", 44100, with ({ { "midSide", 1 }, { "threshold", 0.6 } }) },
        { "sidechain and mid/side", 48000, with ({ { "midSide", 1 }, { "sideChain", 1 } }) },
        { "limiter, hot input", 48000, with ({ { "limiter", 1 }, { "input", 0.9 }, { "output", 0.8 } }) },
        { "auto release", 48000, with ({ { "autoRelease", 1 }, { "threshold", 0.6 } }) },
        { "link 0", 48000, with ({ { "link", 0.0 } }) },
        { "link 0.5", 96000, with ({ { "link", 0.5 } }) },
        { "link 1", 44100, with ({ { "link", 1.0 } }) },
        { "knee 0", 48000, with ({ { "knee", 0.0 }, { "threshold", 0.7 } }) },
        { "ratio below 1", 48000, with ({ { "ratio", 0.01 }, { "threshold", 0.6 } }) },
        { "RMS only, half wet", 48000, with ({ { "peakRms", 1.0 }, { "dryWet", 0.5 } }) },
        { "mono", 48000, with ({ { "threshold", 0.6 } }), true },
        { "mono limiter", 44100, with ({ { "limiter", 1 }, { "input", 1.0 } }), true },
        { "automation", 48000, with ({ { "limiter", 1 } }), false, true },
        { "22.05k top corners", 22050, with ({ { "lpf", 1.0 }, { "hpf", 0.9 } }) },
        // levels crossing the start of the knee slowly, peak and RMS detection
        { "sweep through the knee, peak", 48000, with ({ { "threshold", 0.6 }, { "knee", 0.2 }, { "peakRms", 0.0 } }), false, false, S::sweep },
        { "sweep through the knee, RMS", 48000, with ({ { "threshold", 0.6 }, { "knee", 0.0 }, { "peakRms", 1.0 } }), false, false, S::sweep },
        // then into digital silence, where the envelopes settle on exactly zero
        { "sweep into silence", 48000, with ({ { "threshold", 0.9 }, { "release", 0.0 } }), false, false, S::sweep },
    };
}

std::vector<vectormath::Path> pathsOfThisMachine()
{
    std::vector<vectormath::Path> paths;
    for (const auto path : { vectormath::Path::sse2, vectormath::Path::avx2, vectormath::Path::avx512 })
        if (path <= vectormath::bestPath())
            paths.push_back (path);
    return paths;
}

using vectormath::nameOf;

// The core's accuracy, stated here only: its outputs and gain reduction follow the
// literal per-frame model (harness/ReferenceModel) to within this. The vector functions
// differ from the C library's by an ULP or two and a few sums are taken in another
// order; far below anything audible (-180 dBFS, 1e-9 dB).
//
// One decision can still fall the other way: a detector filter output within a rounding
// of the silence level is flushed by one and kept by the other. The step of up to 1e-8
// then rings on in the low sections (a 20 Hz high-pass lifts it some 400 times), so on
// material with near-silent tails the two part by more: the demo groove, in its quiet
// bar, moves the detectors by 6e-6 and a later output by 3.3e-6 (-110 dBFS). The
// signals below stay clear of that.
constexpr double tolerance = 1e-9;

struct Difference
{
    double output = 0.0, reduction = 0.0;
};

// Runs a case through the block entry, a block at a time as the plug-in does, and
// through the reference frame by frame; returns the largest differences.
Difference compareWithReference (const Case& c, vectormath::Path path, int block)
{
    const int n = (int) (c.fs * 1.5);
    const auto main = c.signal == Signal::sweep ? signals::sweep (n, c.fs) : signals::programme (n, c.fs, 7);
    const auto side = signals::programme (n, c.fs, 99);

    CoreRunner core (c.fs);
    core.core.setVectorPath (path);
    ReferenceCompressor ref;
    Difference d;
    std::vector<double> l ((size_t) block), r ((size_t) block), refL ((size_t) block), refR ((size_t) block);

    for (int start = 0; start < n; start += block)
    {
        const int len = std::min (block, n - start);
        Settings s = c.settings;
        if (c.sweep)
        {
            s.attack = 0.5 + 0.5 * std::sin (start * 0.001);
            s.release = 0.5 + 0.5 * std::sin (start * 0.0007);
            s.threshold = 0.6 + 0.3 * std::sin (start * 0.0003);
            s.input = 0.5 + 0.4 * std::sin (start * 0.0002);
        }
        for (int i = 0; i < len; ++i)
        {
            l[(size_t) i] = refL[(size_t) i] = main.left[(size_t) (start + i)];
            r[(size_t) i] = refR[(size_t) i] = main.right[(size_t) (start + i)];
        }
        core.design (s);
        core.core.processBlock (l.data(), c.mono ? l.data() : r.data(), side.left.data() + start,
                                side.right.data() + start, len, c.fs, coreParameters (s), c.mono);
        referenceBlock (ref, refL.data(), c.mono ? nullptr : refR.data(), side.left.data() + start,
                        side.right.data() + start, len, c.fs, s);
        for (int i = 0; i < len; ++i)
        {
            d.output = std::max (d.output, std::abs (l[(size_t) i] - refL[(size_t) i]));
            if (! c.mono)
                d.output = std::max (d.output, std::abs (r[(size_t) i] - refR[(size_t) i]));
        }
        d.reduction = std::max (d.reduction, std::abs (core.core.gainReductionDb - ref.gainReductionDb));
        if (! (d.output <= tolerance && d.reduction <= tolerance))
        {
            ADD_FAILURE() << "block at frame " << start << ": output off by " << d.output << ", reduction by " << d.reduction;
            break;
        }
    }
    return d;
}
} // namespace

TEST (CoreMatchesReference, OverSignalsSettingsBlockSizesAndVectorUnits)
{
    for (const auto path : pathsOfThisMachine())
    {
        Difference largest;
        for (const auto& c : referenceCases())
            // one frame per block moves the settings at every frame
            for (const int block : c.sweep ? std::vector<int> { 1, 7 } : std::vector<int> { 37, 512 })
            {
                SCOPED_TRACE (c.name + ", " + nameOf (path) + ", blocks of " + std::to_string (block));
                const auto d = compareWithReference (c, path, block);
                largest.output = std::max (largest.output, d.output);
                largest.reduction = std::max (largest.reduction, d.reduction);
            }
        std::cout << nameOf (path) << ": largest difference from the reference " << largest.output
                  << " in the output, " << largest.reduction << " dB in the reduction" << std::endl;
    }
}

TEST (CoreMatchesReference, OneFrameEntryIsTheBlockEntry)
{
    const double fs = 48000;
    const auto x = signals::programme (4000, fs, 5);
    const Settings s = with ({ { "threshold", 0.5 }, { "limiter", 1 }, { "input", 0.9 } });
    CoreRunner perFrame (fs), perBlock (fs);
    perFrame.design (s);
    perBlock.design (s);
    auto l = x.left, r = x.right;
    perBlock.core.processBlock (l.data(), r.data(), nullptr, nullptr, (int) l.size(), fs, coreParameters (s), false);
    for (size_t i = 0; i < l.size(); ++i)
    {
        const auto f = perFrame.frame (x.left[i], x.right[i], 0, 0, s, false);
        ASSERT_EQ (f.left, l[i]) << i;
        ASSERT_EQ (f.right, r[i]) << i;
    }
    EXPECT_EQ (perFrame.core.gainReductionDb, perBlock.core.gainReductionDb);
}

TEST (CoreBlocks, StopsBeforeTheFrameWhereParametersChanged)
{
    const auto x = signals::programme (300, 48000);
    const Settings s;
    std::atomic<uint32_t> changes { 5 };
    CoreRunner core (48000);
    core.design (s);
    auto l = x.left, r = x.right;
    // unchanged: the whole block, across several slices
    EXPECT_EQ (core.core.processBlock (l.data(), r.data(), nullptr, nullptr, 300, 48000, coreParameters (s), false, &changes, 5), 300);
    // changed already: the first frame still runs with the values read for it
    EXPECT_EQ (core.core.processBlock (l.data(), r.data(), nullptr, nullptr, 300, 48000, coreParameters (s), false, &changes, 4), 1);
    EXPECT_EQ (core.core.processBlock (l.data(), r.data(), nullptr, nullptr, 0, 48000, coreParameters (s), false, &changes, 5), 0);
}

TEST (CoreMatchesReference, SampleRateChangeRestartsTheRmsWindow)
{
    CoreRunner core (48000);
    ReferenceCompressor ref;
    const Settings s = with ({ { "peakRms", 1.0 } });
    const auto x = signals::sine (20000, 48000, 200, 0.5);
    for (double fs : { 48000.0, 44100.0 })
    {
        core.fs = fs;
        core.design (s);
        ref.designFilters (s.hpf, s.lpf, fs);
        for (double v : x)
        {
            const auto a = core.frame (v, v, 0, 0, s, false);
            const auto b = referenceFrame (ref, v, v, 0, 0, fs, s, false);
            ASSERT_NEAR (a.left, b.left, tolerance);
        }
        EXPECT_EQ ((int) core.core.rmsWindow.size(), (int) std::trunc (0.4 * fs));
    }
}

TEST (GainComputer, StaticCurveTable)
{
    struct Row { double x, T, K, R, expected; };
    const Row rows[] = {
        { -30, -20, 0, 4, 0 },          // below threshold: untouched
        { -20, -20, 0, 4, 0 },          // knee 0, exactly at threshold: untouched
        { -10, -20, 0, 4, -7.5 },       // 10 dB over at 4:1 -> 2.5 dB over
        { 0, -20, 0, 2, -10 },
        { -26, -20, 6, 4, 0 },          // lower knee edge T-K: y = x
        { -14, -20, 6, 4, -4.5 },       // upper knee edge T+K: y = T + K/R, continuous
        { -20, -20, 6, 4, -1.125 },     // knee centre: (1/4 - 1) * 36 / 24
        { -10, -20, 0, 0.5, 10 },       // ratio below 1 raises the level
        { -160, 0, 45, 20, 0 },         // silence never changes
    };
    for (auto path : pathsOfThisMachine())
        for (const auto& r : rows)
            EXPECT_NEAR (CDSP::curveChange (r.x, r.T, r.K, r.R, path), r.expected, 1e-12)
                << nameOf (path) << " x=" << r.x << " T=" << r.T << " K=" << r.K << " R=" << r.R;
}

// Run as well with GLIBC_TUNABLES holding the process to each narrower path
// (tests/CMakeLists.txt): the core must run the path held, where the processor has it.
TEST (VectorPath, TheHeldPathIsTheOneThatRuns)
{
    std::string unknown;
    const auto expected = vectormath::within (velmo::test::heldByTunable (unknown), velmo::test::pathOfTheProcessor());
    EXPECT_EQ (unknown, "") << "glibc ignores these hwcaps entries";
    EXPECT_EQ (nameOf (vectormath::bestPath()), std::string (nameOf (expected)));
    EXPECT_EQ (nameOf (CDSP().getVectorPath()), std::string (nameOf (expected)));
}

// Forcing AVX2 on a processor without it would crash in the first pass.
TEST (CoreBlocks, VectorPathNeverExceedsTheProcessor)
{
    using vectormath::Path;
    struct Row { Path wanted, available, chosen; };
    const Row rows[] = {
        { Path::avx2, Path::sse2, Path::sse2 },
        { Path::avx2, Path::avx2, Path::avx2 },
        { Path::sse2, Path::avx2, Path::sse2 },
        { Path::sse2, Path::sse2, Path::sse2 },
        { Path::avx512, Path::avx2, Path::avx2 },
        { Path::avx512, Path::sse2, Path::sse2 },
        { Path::avx512, Path::avx512, Path::avx512 },
        { Path::avx2, Path::avx512, Path::avx2 },
    };
    for (const auto& r : rows)
        EXPECT_EQ (vectormath::within (r.wanted, r.available), r.chosen);

    CDSP core;
    EXPECT_EQ (core.getVectorPath(), vectormath::bestPath());
    core.setVectorPath (Path::sse2);
    EXPECT_EQ (core.getVectorPath(), Path::sse2);
    core.setVectorPath (Path::avx512);
    EXPECT_EQ (core.getVectorPath(), vectormath::bestPath());
}

TEST (GainComputer, TimeConstantCoversNinetyNinePercent)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (double ms : { 0.01, 1.0, 10.0, 350.0 })
        {
            const double a = CDSP::timeCoefficient (ms, fs);
            EXPECT_NEAR (std::pow (a, ms * fs * 0.001), 0.01, 1e-9) << ms << " ms at " << fs;
        }
    // the limiter's attack falls within one frame
    EXPECT_LT (CDSP::timeCoefficient (0.0001, 44100), 1e-300);
}

namespace
{
// Runs a constant-settings signal through a fresh core and returns the outputs.
signals::Stereo runCore (const signals::Stereo& in, const Settings& s, double fs = 48000,
                         const signals::Stereo* side = nullptr, bool mono = false, double* grOut = nullptr)
{
    CoreRunner core (fs);
    core.design (s);
    signals::Stereo out { in.left, in.right };
    for (size_t i = 0; i < in.left.size(); ++i)
    {
        const auto f = core.frame (in.left[i], mono ? in.left[i] : in.right[i],
                                   side ? side->left[i] : 0.0, side ? side->right[i] : 0.0, s, mono);
        out.left[i] = f.left;
        out.right[i] = f.right;
    }
    if (grOut != nullptr)
        *grOut = core.core.gainReductionDb;
    return out;
}
} // namespace

TEST (CoreBehaviour, SilentSidechainMeansNoReduction)
{
    const auto in = signals::programme (48000, 48000);
    const auto silent = signals::Stereo { std::vector<double> (in.left.size()), std::vector<double> (in.left.size()) };
    double gr = -1;
    const auto out = runCore (in, with ({ { "sideChain", 1 }, { "threshold", 0.0 } }), 48000, &silent, false, &gr);
    for (size_t i = 0; i < in.left.size(); ++i)
    {
        const double expected = std::abs (in.left[i]) < 1e-8 ? 0.0 : in.left[i];
        ASSERT_EQ (out.left[i], expected) << i;   // 0 dB gains are exactly 1
    }
    EXPECT_EQ (gr, 0.0);
}

TEST (CoreBehaviour, MidSideWithIdenticalChannelsKeepsThemIdentical)
{
    auto in = signals::programme (48000, 48000);
    in.right = in.left;
    const auto out = runCore (in, with ({ { "midSide", 1 }, { "threshold", 0.5 }, { "link", 0.0 } }));
    double reduced = 0;
    for (size_t i = 0; i < in.left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], out.right[i]) << i;
        reduced = std::max (reduced, std::abs (in.left[i]) - std::abs (out.left[i]));
    }
    EXPECT_GT (reduced, 0.1);   // and it did compress
}

TEST (CoreBehaviour, DryOnlyIsInputTimesInputGain)
{
    const auto in = signals::programme (24000, 48000);
    const auto out = runCore (in, with ({ { "dryWet", 0.0 }, { "input", 0.75 }, { "output", 0.0 }, { "threshold", 0.0 } }));
    const double gain = std::exp (10.0 / 20.0 * 2.302585092994046);
    for (size_t i = 0; i < in.left.size(); ++i)
    {
        const double expected = in.left[i] * gain;
        ASSERT_EQ (out.left[i], std::abs (expected) < 1e-8 ? 0.0 : expected) << i;
    }
}

TEST (CoreBehaviour, AutoReleaseIgnoresTheReleaseKnob)
{
    const auto in = signals::programme (48000, 48000);
    const auto a = runCore (in, with ({ { "autoRelease", 1 }, { "release", 0.0 }, { "threshold", 0.5 } }));
    const auto b = runCore (in, with ({ { "autoRelease", 1 }, { "release", 1.0 }, { "threshold", 0.5 } }));
    const auto c = runCore (in, with ({ { "autoRelease", 0 }, { "release", 1.0 }, { "threshold", 0.5 } }));
    EXPECT_EQ (a.left, b.left);
    EXPECT_NE (a.left, c.left);
}

TEST (CoreBehaviour, LinkDecidesWhetherChannelsShareTheReduction)
{
    // Loud left, quiet right: linked, the right channel is pulled down with the left.
    signals::Stereo in { signals::sine (24000, 48000, 100, 0.9), signals::sine (24000, 48000, 100, 0.01) };
    const auto independent = runCore (in, with ({ { "link", 0.0 }, { "threshold", 0.5 }, { "peakRms", 0.0 } }));
    const auto linked = runCore (in, with ({ { "link", 1.0 }, { "threshold", 0.5 }, { "peakRms", 0.0 } }));
    const size_t i = 20000 + 120;   // near a peak, long after attack
    EXPECT_NEAR (independent.right[i], in.right[i], 1e-12);
    EXPECT_LT (std::abs (linked.right[i]), 0.5 * std::abs (in.right[i]));
    EXPECT_NEAR (linked.left[i] / in.left[i], linked.right[i] / in.right[i], 1e-9);
}

TEST (CoreBehaviour, LimiterReplacesThePublishedReduction)
{
    // Heavy compression but quiet output: the limiter never acts and publishes 0 dB.
    signals::Stereo in { signals::sine (24000, 48000, 100, 0.9), signals::sine (24000, 48000, 100, 0.9) };
    double compressorOnly = 0, withLimiter = -1;
    runCore (in, with ({ { "threshold", 0.3 } }), 48000, nullptr, false, &compressorOnly);
    const auto out = runCore (in, with ({ { "threshold", 0.3 }, { "limiter", 1 } }), 48000, nullptr, false, &withLimiter);
    EXPECT_GT (compressorOnly, 3.0);
    EXPECT_EQ (withLimiter, 0.0);

    // Driven far over full scale the limiter holds the output near 0 dBFS.
    signals::Stereo hot { signals::sine (24000, 48000, 100, 8.0), signals::sine (24000, 48000, 100, 8.0) };
    double gr = 0;
    const auto limited = runCore (hot, with ({ { "limiter", 1 }, { "dryWet", 0.0 } }), 48000, nullptr, false, &gr);
    double peak = 0;
    for (size_t i = 12000; i < limited.left.size(); ++i)
        peak = std::max (peak, std::abs (limited.left[i]));
    EXPECT_LT (peak, 1.02);
    EXPECT_GT (gr, 15.0);
}

TEST (CoreBehaviour, MonoWritesOnlyTheLeftOutput)
{
    CDSP core;
    core.prepare (48000);
    designFilters (core, 0, 1, 48000);
    double left = 0.5, right = 123.0;
    core.DoProcess (0.5, 0.5, 0, 0, &left, &right, 48000, 0.5, 0.5, 1, 0.879, 0.178, 0.01, 0.067, 0.0659,
                    0.7, 0.205, false, false, false, false, true);
    EXPECT_EQ (right, 123.0);
    EXPECT_EQ (left, 0.5);
}

// Faults in the input (non-finite samples, or finite ones that overflow in the input
// gain) and in the sidechain are silence: the output follows the reference fed zeros
// there, from the first frame after them, and nothing non-finite enters the state.
TEST (CoreRobustness, FaultsAreProcessedAsSilence)
{
    const double fs = 48000;
    const auto in = signals::programme (24000, fs);
    const auto side = signals::programme (24000, fs, 77);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double bad[] = { nan, inf, -inf, 1e307, -1e307, std::numeric_limits<double>::max(), 5e100, -5e150 };
    struct Row { const char* name; Settings settings; };
    const Row rows[] = {
        { "0 dB input", with ({ { "threshold", 0.5 }, { "limiter", 1 } }) },
        { "+20 dB input", with ({ { "threshold", 0.5 }, { "limiter", 1 }, { "input", 1.0 } }) },
        { "+20 dB, expanding, mid/side", with ({ { "ratio", 0.0 }, { "input", 1.0 }, { "midSide", 1 }, { "limiter", 1 } }) },
        { "sidechain", with ({ { "threshold", 0.5 }, { "sideChain", 1 }, { "limiter", 1 } }) },
    };
    for (const auto& row : rows)
        for (const int block : { 1, 64 })
        {
            SCOPED_TRACE (std::string (row.name) + ", blocks of " + std::to_string (block));
            const Settings& s = row.settings;
            CoreRunner core (fs);
            ReferenceCompressor ref;
            core.design (s);
            std::vector<double> l (in.left.size()), r (in.left.size()), sl (l.size()), sr (l.size());
            std::vector<double> refL = in.left, refR = in.right, refSl = side.left, refSr = side.right;
            for (size_t i = 0; i < l.size(); ++i)
            {
                const bool burst = i >= 5000 && i < 5100;
                l[i] = burst ? bad[i % 8] : in.left[i];
                r[i] = burst ? bad[(i + 3) % 8] : in.right[i];
                sl[i] = burst ? bad[(i + 1) % 8] : side.left[i];
                sr[i] = burst ? bad[(i + 5) % 8] : side.right[i];
                if (burst)
                    refL[i] = refR[i] = refSl[i] = refSr[i] = 0.0;
            }
            for (size_t start = 0; start < l.size(); start += (size_t) block)
            {
                const int len = (int) std::min ((size_t) block, l.size() - start);
                core.core.processBlock (l.data() + start, r.data() + start, sl.data() + start, sr.data() + start, len, fs,
                                        coreParameters (s), false);
                referenceBlock (ref, refL.data() + start, refR.data() + start, refSl.data() + start, refSr.data() + start,
                                len, fs, s);
                for (size_t i = start; i < start + (size_t) len; ++i)
                {
                    ASSERT_NEAR (l[i], refL[i], tolerance) << i;
                    ASSERT_NEAR (r[i], refR[i], tolerance) << i;
                }
                const auto& c = core.core;
                ASSERT_TRUE (std::isfinite (c.rmsSum) && std::isfinite (c.compEnvelope[0]) && std::isfinite (c.compEnvelope[1])
                             && std::isfinite (c.limitEnvelope[0]) && std::isfinite (c.limitEnvelope[1])
                             && std::isfinite (c.filterX1[0]) && std::isfinite (c.filterY1[0][1]) && std::isfinite (c.filterY1[1][0])
                             && std::isfinite (c.filterY2[1][1]) && std::isfinite (c.gainReductionDb))
                    << "at frame " << start;
            }
        }
}

// The same input and settings give the same output, bit for bit, at any block size and
// through both sample types, on material whose envelopes come to rest and leave it.
TEST (CoreBlocks, OutputIsBitIdenticalAtAnyBlockSize)
{
    const double fs = 8000;
    const auto x = signals::burstsAndRests ((int) (fs * 10), fs, 0.5, 4.0);
    const int n = (int) x.left.size();
    const Settings s = with ({ { "limiter", 1 }, { "input", 0.65 }, { "release", 0.02 }, { "threshold", 0.5 } });

    const auto run = [&] (auto sample, const std::vector<int>& cuts, vectormath::Path path)
    {
        using Sample = decltype (sample);
        std::vector<Sample> l (x.left.begin(), x.left.end()), r (x.right.begin(), x.right.end());
        CoreRunner core (fs);
        core.core.setVectorPath (path);
        core.design (s);
        for (size_t c = 0; c < cuts.size(); ++c)
        {
            const int start = cuts[c], end = c + 1 < cuts.size() ? cuts[c + 1] : n;
            core.core.processBlock (l.data() + start, r.data() + start, (const Sample*) nullptr, (const Sample*) nullptr,
                                    end - start, fs, coreParameters (s), false);
        }
        return std::make_pair (l, r);
    };
    const auto every = [n] (int block)
    {
        std::vector<int> cuts;
        for (int i = 0; i < n; i += block)
            cuts.push_back (i);
        return cuts;
    };
    std::vector<int> random;
    uint32_t seed = 5;
    for (int i = 0; i < n; i += 1 + (int) ((signals::noise (seed) + 1.0) * 200.0))
        random.push_back (i);

    for (const auto path : pathsOfThisMachine())
    {
        const auto check = [&] (auto sample, const char* entry)
        {
            const auto expected = run (sample, every (4096), path);
            for (const auto& [name, cuts] : std::vector<std::pair<std::string, std::vector<int>>> {
                     { "1", every (1) }, { "7", every (7) }, { "64", every (64) }, { "333", every (333) }, { "random", random } })
            {
                const auto got = run (sample, cuts, path);
                int differing = 0;
                for (int i = 0; i < n; ++i)
                    differing += got.first[(size_t) i] != expected.first[(size_t) i] || got.second[(size_t) i] != expected.second[(size_t) i];
                EXPECT_EQ (differing, 0) << nameOf (path) << ", " << entry << " samples, blocks " << name;
            }
        };
        check (0.0, "double");
        check (0.0f, "float");
    }
}

// A square far below the one before it is lost in the running sum: when both leave the
// window the sum would fall below zero, and the RMS level would be no number, for good.
TEST (CoreRobustness, RunningSumKeepsItsFloorAsTheWindowEmpties)
{
    const double fs = 8000;
    const int n = 3 * CDSP::rmsWindowLength (fs);
    std::vector<double> in ((size_t) n, 0.0);
    in[0] = 1.0;
    in[1] = 3.2e-9;
    const Settings s = with ({ { "peakRms", 1.0 }, { "threshold", 0.5 } });
    for (const auto path : pathsOfThisMachine())
    {
        SCOPED_TRACE (nameOf (path));
        CoreRunner core (fs);
        core.core.setVectorPath (path);
        core.design (s);
        ReferenceCompressor ref;
        std::vector<double> l = in, r = in, refL = in, refR = in;
        for (int start = 0; start < n; start += 64)
        {
            const int len = std::min (64, n - start);
            core.core.processBlock (l.data() + start, r.data() + start, (const double*) nullptr, (const double*) nullptr, len, fs,
                                    coreParameters (s), false);
            referenceBlock (ref, refL.data() + start, refR.data() + start, nullptr, nullptr, len, fs, s);
            ASSERT_GE (core.core.rmsSum, 0.0) << "at frame " << start;
        }
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (l[(size_t) i], refL[(size_t) i], tolerance) << i;
        EXPECT_TRUE (std::isfinite (core.core.gainReductionDb));
    }
}

TEST (CoreRobustness, TinySampleRatesStillHaveAWindow)
{
    EXPECT_EQ (CDSP::rmsWindowLength (1.0), 1);
    EXPECT_EQ (CDSP::rmsWindowLength (2.5), 1);
    EXPECT_EQ (CDSP::rmsWindowLength (44100), 17640);
    EXPECT_EQ (CDSP::rmsWindowLength (48000), 19200);
}

TEST (CoreRobustness, PreparedCoreDoesNotAllocate)
{
    CDSP core;
    core.prepare (48000);
    designFilters (core, 0.01, 0.5, 48000);
    const auto in = signals::programme (48000, 48000);
    allocations::Scope scope;
    for (size_t i = 0; i < in.left.size(); ++i)
    {
        double l, rr;
        core.DoProcess (in.left[i], in.right[i], 0, 0, &l, &rr, 48000, 0.5, 0.5, 1, 0.5, 0.3, 0.1, 0.1, 0.1,
                        0.5, 0.5, false, true, true, true, false);
    }
    EXPECT_EQ (scope.made(), 0);
    EXPECT_EQ (core.rmsWindow.size(), 19200u);
}
