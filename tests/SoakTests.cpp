// Long randomised runs: any rate, any block size, hostile input. Whatever arrives, the
// output stays finite and free of subnormals, and a non-finite burst is processed
// exactly like silence, so the plug-in returns to normal right after it.
#include "Plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace Id = velmo::parameter;

namespace
{
// Each block is filled with a single kind chosen at random, so the order of the enumerators must
// match the 0 to 4 range drawn for it.
enum class Input { programme, silence, fullScaleSquare, denormals, nonFiniteBurst };

float sampleFor (Input kind, long n, std::mt19937& rng, bool& burst)
{
    // Cleared on every call so that a true left over from an earlier burst sample never marks an
    // ordinary sample.
    burst = false;
    switch (kind)
    {
        case Input::programme:       return std::uniform_real_distribution<float> (-1.5f, 1.5f) (rng);
        case Input::silence:         return 0.0f;
        // Integer division flips the sign every 37 samples: n 0 to 36 gives -1, 37 to 73 gives +1.
        case Input::fullScaleSquare: return (n / 37) % 2 ? 1.0f : -1.0f;
        // The size is denorm_min times n % 1000, so at most 999 times the smallest subnormal,
        // which is still subnormal, with the sign alternating on every sample.
        case Input::denormals:       return (n % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() * (float) (n % 1000);
        case Input::nonFiniteBurst:
            burst = true;
            // Cycles NaN, +inf, -inf; because the caller passes n + ch, the four channels at one
            // index get different values.
            switch (n % 3)
            {
                case 0: return std::numeric_limits<float>::quiet_NaN();
                case 1: return std::numeric_limits<float>::infinity();
                default: return -std::numeric_limits<float>::infinity();
            }
    }
    return 0.0f;
}

// Each parameter is moved with 30% odds, and the second draw happens only then, so the number of
// draws varies. Two twins therefore need two generators started from the same seed to get
// identical automation.
void randomise (VelmoCompressorAudioProcessor& p, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* param : p.getParameters())
        if (unit (rng) < 0.3f)
            param->setValueNotifyingHost (unit (rng));
}
} // namespace

TEST (Soak, HostileInputAndAutomationStayFiniteAndRecoverExactly)
{
    // A fixed seed makes every run repeat the same blocks, so a reported block number can be
    // reproduced.
    std::mt19937 rng (20261212);
    const double rates[] = { 22050, 44100, 48000, 88200, 96000, 192000 };
    const int maxBlock = 4096;

    for (double fs : rates)
    {
        SCOPED_TRACE (fs);
        // twin processors: the second sees silence wherever the first sees NaN or infinity
        VelmoCompressorAudioProcessor p, twin;
        for (auto* q : { &p, &twin })
        {
            q->setRateAndBufferSizeDetails (fs, maxBlock);
            q->prepareToPlay (fs, maxBlock);
        }
        juce::MidiBuffer midi;
        // Running sample index across blocks, so the square wave and the NaN/infinity cycle
        // continue from one block to the next.
        long n = 0;

        for (int block = 0; block < 200; ++block)
        {
            // the same automation for both twins
            const auto seed = rng();
            std::mt19937 automation (seed), sameAutomation (seed);
            randomise (p, automation);
            randomise (twin, sameAutomation);

            // Block 100 is 123 samples longer than the size given to prepareToPlay; every other
            // block is between 1 and 4096 samples.
            const int size = block == 100 ? maxBlock + 123 : std::uniform_int_distribution<int> (1, maxBlock) (rng);
            const auto kind = (Input) std::uniform_int_distribution<int> (0, 4) (rng);
            juce::AudioBuffer<float> a (4, size), b (4, size);
            for (int i = 0; i < size; ++i, ++n)
                for (int ch = 0; ch < 4; ++ch)
                {
                    bool burst;
                    const float v = sampleFor (kind, n + ch, rng, burst);
                    a.setSample (ch, i, v);
                    b.setSample (ch, i, burst ? 0.0f : v);
                }

            p.processBlock (a, midi);
            twin.processBlock (b, midi);

            // Read after the block because automation can switch enable off, and a bypassed block
            // passes the hostile input straight through.
            const bool processed = p.toggle (Id::enable)->get();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                {
                    const float out = a.getSample (ch, i);
                    if (! processed)
                        continue;   // power off passes the host's samples through untouched
                    ASSERT_TRUE (std::isfinite (out)) << "block " << block << " sample " << i;
                    ASSERT_FALSE (std::fpclassify (out) == FP_SUBNORMAL) << "block " << block << " sample " << i;
                    // Exact equality with the twin shows that a non-finite burst leaves no trace,
                    // both in this block and in any state carried into later blocks.
                    ASSERT_EQ (out, b.getSample (ch, i)) << "block " << block << " sample " << i;
                }

            for (double v : { (double) p.levelInL, (double) p.levelInR, (double) p.levelOutL, (double) p.levelOutR,
                              (double) p.peakHoldIn, (double) p.peakHoldOut, (double) p.peakInDb, (double) p.peakOutDb })
                ASSERT_TRUE (std::isfinite (v)) << "block " << block;
            // Every meter LED count must stay between 0 and 11.
            for (int leds : { (int) p.numOfLEDsInL, (int) p.numOfLEDsInR, (int) p.numOfLEDsOutL,
                              (int) p.numOfLEDsOutR, (int) p.numOfLEDsGR })
                ASSERT_TRUE (leds >= 0 && leds <= 11);
            ASSERT_TRUE (std::isfinite (p.cdsp.rmsSum));
        }
    }
}
