/*
 * Checks the processor's metering: the static LED tables exactly at their steps, and the atomic
 * readouts each processBlock publishes (LED counts, levels, peak holds and dB peaks). Each test
 * builds a fresh processor, prepares it at 48 kHz with 256-frame blocks and feeds whole blocks.
 * Buffers carry four channels, the main pair then the sidechain pair, unless a test narrows them.
 * Readouts change only when a block runs, so a hold written directly shows in the dB values one
 * block later.
 */
#include "Plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Id = velmo::parameter;

namespace
{
using P = VelmoCompressorAudioProcessor;
// NaN and infinity are table inputs below: NaN must light nothing, and infinity must light the top
// count.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void prepare (P& p)
{
    // Rate and block size are set before prepareToPlay, the order a host uses.
    p.setRateAndBufferSizeDetails (48000, 256);
    p.prepareToPlay (48000, 256);
}

// One block whose main channels hold constant-magnitude alternating samples.
void process (P& p, float left, float right, int channels = 4)
{
    juce::AudioBuffer<float> b (channels, 256);
    b.clear();
    for (int i = 0; i < 256; ++i)
    {
        // Alternating signs keep every sample's magnitude at exactly left or right, so the block's
        // peak equals that value.
        b.setSample (0, i, i % 2 ? left : -left);
        // Channel 1 is written only when it exists (the mono test passes 1). Sidechain channels 2
        // and 3 stay cleared.
        if (channels > 1)
            b.setSample (1, i, i % 2 ? right : -right);
    }
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}
} // namespace

TEST (Meters, LevelLedTableEdges)
{
    struct Row { double level; int leds; };
    // Rows sit on both sides of LED steps. For example, 0.0000099 and 0.00001 straddle 0 to 1,
    // 0.00397 and 0.00398 straddle 1 to 2, and 1.0 and 1.001 straddle 9 to 10. Everything from
    // 1.41253 up, infinity included, stays at 11.
    const Row rows[] = { { 0.0, 0 }, { 0.0000099, 0 }, { 0.00001, 1 }, { 0.00397, 1 }, { 0.00398, 2 },
                         { 0.5, 7 }, { 0.70794, 9 }, { 1.0, 9 }, { 1.001, 10 }, { 1.41252, 10 },
                         { 1.41253, 11 }, { 1e9, 11 }, { inf, 11 }, { notANumber, 0 } };
    for (const auto& r : rows)
        EXPECT_EQ (P::getNumOfLEDs (r.level), r.leds) << r.level;
}

TEST (Meters, GainReductionLedTableEdges)
{
    struct Row { double ratio; int leds; };
    // Ratios at or below 1.0999 light nothing, 1.1 lights the first LED, and 31.62277 and above
    // hold at 11. A ratio of 0 and NaN both give 0.
    const Row rows[] = { { 0.0, 0 }, { 1.0, 0 }, { 1.0999, 0 }, { 1.1, 1 }, { 1.99526, 3 },
                         { 31.62276, 10 }, { 31.62277, 11 }, { 1e6, 11 }, { inf, 11 }, { notANumber, 0 } };
    for (const auto& r : rows)
        EXPECT_EQ (P::getNumOfLEDsGR (r.ratio), r.leds) << r.ratio;
}

TEST (Meters, FullScaleBlockAndReadouts)
{
    P p;
    prepare (p);
    EXPECT_EQ ((double) p.peakInDb, -99.9);   // blank before any block
    p.knob (Id::threshold)->setValueNotifyingHost (1.0f);   // no compression: output follows input
    process (p, 1.0f, 0.5f);
    // The counts follow the table above: a peak of 1.0 gives 9 LEDs and 0.5 gives 7. With the
    // threshold knob at 1.0 the output matches the input, so gain reduction shows 0 dB and no
    // LEDs.
    EXPECT_EQ ((int) p.numOfLEDsInL, 9);
    EXPECT_EQ ((int) p.numOfLEDsInR, 7);
    EXPECT_DOUBLE_EQ ((double) p.peakHoldIn, 1.0);
    EXPECT_NEAR ((double) p.peakInDb, 0.0, 1e-12);
    EXPECT_NEAR ((double) p.peakOutDb, 0.0, 1e-6);
    EXPECT_EQ ((int) p.numOfLEDsGR, 0);
    EXPECT_NEAR ((double) p.peakGRDb, 0.0, 1e-6);
}

TEST (Meters, SilenceGivesNoGainReductionLedsAndKeepsTheHold)
{
    P p;
    prepare (p);
    // The hold is set by hand to see that a silent block, whose gain ratio is 0/0, leaves it alone
    // rather than overwriting it.
    p.peakHoldGR = 3.0;
    process (p, 0.0f, 0.0f);   // 0/0 with the sidechain off
    EXPECT_EQ ((int) p.numOfLEDsGR, 0);
    EXPECT_EQ ((double) p.peakHoldGR, 3.0);
    EXPECT_EQ ((double) p.peakInDb, -99.9);
}

TEST (Meters, ResetsArePickedUpByTheNextBlock)
{
    P p;
    prepare (p);
    process (p, 0.8f, 0.8f);
    const double loud = p.peakInDb;
    // Writing the holds directly stands in for a meter reset. The readouts keep the loud value
    // until a block runs, then show -99.9 dB (blank) and 0 dB of reduction.
    p.peakHoldIn = 1e-7;
    p.peakHoldOut = 1e-7;
    p.peakHoldGR = 1.0;
    EXPECT_EQ ((double) p.peakInDb, loud);   // readouts follow only with the next block

    process (p, 0.0f, 0.0f);
    EXPECT_EQ ((double) p.peakInDb, -99.9);
    EXPECT_EQ ((double) p.peakOutDb, -99.9);
    EXPECT_EQ ((double) p.peakGRDb, 0.0);

    // The next audible block sets the hold from its own peak: 0.25 gives 20·log10(0.25), about
    // -12.04 dB.
    process (p, 0.25f, 0.1f);
    EXPECT_NEAR ((double) p.peakInDb, 20.0 * std::log10 (0.25), 1e-9);
}

TEST (Meters, SidechainOnFollowsTheCoreReduction)
{
    P p;
    prepare (p);
    p.toggle (Id::sideChain)->setValueNotifyingHost (1.0f);
    p.knob (Id::threshold)->setValueNotifyingHost (0.2f);
    juce::AudioBuffer<float> b (4, 256);
    juce::MidiBuffer midi;
    // Forty blocks, about 0.21 s at 48 kHz, let the envelope settle.
    for (int n = 0; n < 40; ++n)
    {
        for (int i = 0; i < 256; ++i)
        {
            // The main signal is quiet at 0.01 and the sidechain loud at 0.9, so more than 10 dB
            // of reduction can only come from the sidechain.
            b.setSample (0, i, 0.01f);
            b.setSample (1, i, 0.01f);
            b.setSample (2, i, 0.9f);
            b.setSample (3, i, 0.9f);
        }
        p.processBlock (b, midi);
    }
    // exp(dB / 20 · ln 10) is 10^(dB / 20), which turns the core's reduction into a linear ratio;
    // 12 dB gives about 3.98.
    const double r = std::exp (p.cdsp.gainReductionDb / 20.0 * 2.302585092994046);
    EXPECT_GT (p.cdsp.gainReductionDb, 10.0);
    EXPECT_EQ ((int) p.numOfLEDsGR, P::getNumOfLEDsGR (r));
    // peakGRDb is the dB form of the gain-reduction hold.
    EXPECT_NEAR ((double) p.peakGRDb, 20.0 * std::log10 ((double) p.peakHoldGR), 1e-12);
}

TEST (Meters, MonoLeavesTheRightHandValuesAtZero)
{
    P p;
    P::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    // Mono in and out, with the sidechain disabled, must be an accepted layout before a
    // one-channel buffer is processed.
    ASSERT_TRUE (p.setBusesLayout (layout));
    prepare (p);
    process (p, 0.5f, 0.0f, 1);
    EXPECT_GT ((int) p.numOfLEDsInL, 0);
    // With one channel, every right-hand level and LED count stays exactly zero.
    EXPECT_EQ ((double) p.levelInR, 0.0);
    EXPECT_EQ ((double) p.levelOutR, 0.0);
    EXPECT_EQ ((int) p.numOfLEDsInR, 0);
    EXPECT_EQ ((int) p.numOfLEDsOutR, 0);
}
