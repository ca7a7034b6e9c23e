/*
 * Tests the compressor processor as a host drives it: identity and programs, accepted bus layouts,
 * the parameter list with its defaults and texts, and rendering that matches the reference model.
 * It also checks real-time rules (no heap allocation or lock while processing, one lock only for
 * the corner exchange) and robustness to NaN, infinity, overflowing and oversized input. Further
 * tests cut one signal into blocks of many sizes, applying automation at block starts, and require
 * bit-identical output. The last test changes a parameter from another thread while a block is
 * running. Shared helpers build layouts, prepare processors, snapshot parameters into reference
 * settings and set parameters by plain value.
 */
#include "harness/AllocationCounter.h"
#include "harness/HeldPath.h"
#include "harness/ParameterListener.h"
#include "Plugin/PluginProcessor.h"
#include "harness/ReferenceModel.h"
#include "harness/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace Id = velmo::parameter;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;
const auto mono = juce::AudioChannelSet::mono();
const auto stereo = juce::AudioChannelSet::stereo();
const auto disabled = juce::AudioChannelSet::disabled();

// The order of the adds fixes the bus indices: input 0 is the main input, input 1 the sidechain,
// output 0 the main output.
Layout layout (juce::AudioChannelSet in, juce::AudioChannelSet out, juce::AudioChannelSet side)
{
    Layout l;
    l.inputBuses.add (in);
    l.inputBuses.add (side);
    l.outputBuses.add (out);
    return l;
}

using velmo::test::ParameterListener;

// Rate and block size are set before prepareToPlay, as a host does.
void prepare (VelmoCompressorAudioProcessor& p, double fs, int block)
{
    p.setRateAndBufferSizeDetails (fs, block);
    p.prepareToPlay (fs, block);
}

// Copies every current parameter value into the reference model's settings. It must run after the
// last setPlain so that the reference and the processor render with the same values.
ReferenceCompressor::Settings settingsOf (const VelmoCompressorAudioProcessor& p)
{
    ReferenceCompressor::Settings s;
    s.input = p.knob (Id::input)->get();
    s.output = p.knob (Id::output)->get();
    s.dryWet = p.knob (Id::dryWet)->get();
    s.threshold = p.knob (Id::threshold)->get();
    s.ratio = p.knob (Id::ratio)->get();
    s.attack = p.knob (Id::attack)->get();
    s.release = p.knob (Id::release)->get();
    s.knee = p.knob (Id::knee)->get();
    s.link = p.knob (Id::chLink)->get();
    s.peakRms = p.knob (Id::peakRms)->get();
    s.hpf = p.knob (Id::hpf)->get();
    s.lpf = p.knob (Id::lpf)->get();
    s.sideChain = p.toggle (Id::sideChain)->get();
    s.midSide = p.toggle (Id::midSide)->get();
    s.autoRelease = p.toggle (Id::autoRelease)->get();
    s.limiter = p.toggle (Id::limit)->get();
    return s;
}

// Sets a parameter through its normalised form and notifies the host as automation would. Knobs
// span 0 to 1 with skew 1 (checked below), so plain and normalised values coincide for them; a
// switch turns on from 0.5.
void setPlain (juce::RangedAudioParameter& p, float plain) { p.setValueNotifyingHost (p.convertTo0to1 (plain)); }
} // namespace

TEST (Processor, IdentityAndPrograms)
{
    VelmoCompressorAudioProcessor p;
    EXPECT_EQ (p.getName(), "VelmoCompressor");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi() || p.producesMidi() || p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (7), "");
    // Only one program exists, so asking for program 3 leaves the current program at 0.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    // All three buses default to stereo and are enabled by default.
    for (auto* bus : { p.getBus (true, 0), p.getBus (true, 1), p.getBus (false, 0) })
    {
        EXPECT_EQ (bus->getDefaultLayout(), stereo);
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

// Run as well with GLIBC_TUNABLES holding the process to each narrower path
// (tests/CMakeLists.txt).
TEST (Processor, RunsTheHeldVectorPath)
{
    std::string unknown;
    // The expected path is vectormath::within applied to the path the GLIBC_TUNABLES setting holds
    // the process to and the processor's own path. The helper fills unknown with hwcaps entries
    // that glibc would ignore, and this must stay empty.
    const auto expected = vectormath::within (velmo::test::heldByTunable (unknown), velmo::test::pathOfTheProcessor());
    EXPECT_EQ (unknown, "") << "glibc ignores these hwcaps entries";
    VelmoCompressorAudioProcessor p;
    EXPECT_EQ (std::string (vectormath::nameOf (p.cdsp.getVectorPath())), vectormath::nameOf (expected));
}

TEST (Processor, AcceptedBusArrangements)
{
    VelmoCompressorAudioProcessor p;
    struct Row { juce::AudioChannelSet in, out, side; bool accepted; };
    // Accepted layouts have the main input and output equal, mono or stereo, with a sidechain that
    // is stereo, mono or disabled. Unequal main sets, a disabled main bus and 5.1 are refused.
    const Row rows[] = {
        { stereo, stereo, stereo, true },
        { stereo, stereo, mono, true },
        { stereo, stereo, disabled, true },
        { mono, mono, stereo, true },
        { mono, mono, disabled, true },
        { stereo, mono, stereo, false },
        { mono, stereo, stereo, false },
        { stereo, disabled, stereo, false },
        { disabled, stereo, stereo, false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), stereo, false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (r.in, r.out, r.side)), r.accepted)
            << r.in.getDescription() << " -> " << r.out.getDescription() << " sc " << r.side.getDescription();

    // A layout with an input but no output bus is refused.
    Layout noOutput;
    noOutput.inputBuses.add (stereo);
    EXPECT_FALSE (p.checkBusesLayoutSupported (noOutput));
}

TEST (Processor, ParametersInHostOrderWithDefaultsAndTexts)
{
    VelmoCompressorAudioProcessor p;
    struct Row { const char* id; const char* name; bool isSwitch; float defaultValue; const char* text; };
    // The rows are in host order, so a row's position is its parameter index. The corner-exchange
    // test relies on this: HPF is index 1 and LPF index 2.
    const Row rows[] = {
        { "dbEnable", "Enable", true, 1.0f, "On" },
        { "dbHPF", "HPF", false, 0.0f, nullptr },
        { "dbLPF", "LPF", false, 1.0f, nullptr },
        { "dbCH_link", "CH Link", false, 0.7f, nullptr },
        { "dbPeakRMS", "Peak/RMS", false, 0.205f, nullptr },
        { "dbThreshold", "Threshold", false, 0.879f, "0.88" },
        { "dbRatio", "Ratio", false, 0.178f, nullptr },
        { "dbKnee", "Knee", false, 0.0659f, "0.07" },
        { "dbAttack", "Attack", false, 0.01f, nullptr },
        { "dbRelease", "Release", false, 0.067f, nullptr },
        { "dbSideChain", "Side Chain", true, 0.0f, "Off" },
        { "dbMS", "M/S", true, 0.0f, "Off" },
        { "dbAutoRelease", "Auto Release", true, 0.0f, "Off" },
        { "dbLimit", "Limit", true, 0.0f, "Off" },
        { "dbInput", "Input", false, 0.5f, nullptr },
        { "dbOutput", "Output", false, 0.5f, nullptr },
        { "dbDryWet", "Dry/Wet", false, 1.0f, "1.00" },
    };
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 17);
    for (int i = 0; i < 17; ++i)
    {
        const auto& r = rows[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        SCOPED_TRACE (r.id);
        EXPECT_EQ (param->getParameterID(), r.id);
        EXPECT_EQ (param->getVersionHint(), 0);
        EXPECT_EQ (param->getName (100), r.name);
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        // Where a row gives no text, any two-decimal text from 0.00 to 1.99 is accepted.
        if (r.text != nullptr)
            EXPECT_EQ (param->getText (param->getValue(), 100), r.text);
        else
            EXPECT_TRUE (std::regex_match (param->getText (param->getValue(), 100).toStdString(),
                                           std::regex ("[01]\\.[0-9][0-9]")));
        if (r.isSwitch)
        {
            auto* b = dynamic_cast<juce::AudioParameterBool*> (param);
            ASSERT_NE (b, nullptr);
            // A switch's default is compared as a bool: any non-zero default means on.
            EXPECT_EQ (b->get(), r.defaultValue != 0.0f);
            EXPECT_EQ (param->getNumSteps(), 2);
            EXPECT_TRUE (param->isDiscrete());
        }
        else
        {
            auto* f = dynamic_cast<juce::AudioParameterFloat*> (param);
            ASSERT_NE (f, nullptr);
            EXPECT_FALSE (param->isDiscrete());
            // stored exactly as given, not moved onto the 0.001 grid
            EXPECT_EQ (f->get(), r.defaultValue);
            EXPECT_EQ (f->range.interval, 0.001f);
            EXPECT_EQ (f->range.skew, 1.0f);
            EXPECT_EQ (f->range.start, 0.0f);
            EXPECT_EQ (f->range.end, 1.0f);
            EXPECT_EQ (param->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
        }
    }

    // host text input: number, snapped to the step, clamped
    juce::AudioProcessorParameter& knee = *p.knob (Id::knee);
    // "0.12345" snaps down to 0.123 on the 0.001 step, and "3" is clamped to the top of the range,
    // 1.0.
    EXPECT_FLOAT_EQ (knee.getValueForText ("0.12345"), 0.123f);
    EXPECT_FLOAT_EQ (knee.getValueForText ("3"), 1.0f);

    // a switch is on from 0.5
    p.toggle (Id::midSide)->setValueNotifyingHost (0.5f);
    EXPECT_TRUE (p.toggle (Id::midSide)->get());
    // Just below 0.5, the switch turns off again.
    p.toggle (Id::midSide)->setValueNotifyingHost (0.49f);
    EXPECT_FALSE (p.toggle (Id::midSide)->get());
}

TEST (Processor, RendersLikeTheReferenceForEveryBusArrangement)
{
    struct Row { const char* name; juce::AudioChannelSet main, side; bool sideChainOn; };
    const Row rows[] = {
        { "stereo, stereo sidechain", stereo, stereo, true },
        { "stereo, mono sidechain", stereo, mono, true },
        { "stereo, sidechain absent", stereo, disabled, true },
        { "stereo, sidechain off", stereo, stereo, false },
        { "mono", mono, disabled, false },
    };
    // 100 blocks of 480 frames make one second at 48 kHz. Main and sidechain use different seeds
    // (3 and 11), so the sidechain really differs from the main signal.
    const double fs = 48000;
    const int block = 480, blocks = 100;
    const auto main = signals::programme (block * blocks, fs, 3);
    const auto side = signals::programme (block * blocks, fs, 11);

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        VelmoCompressorAudioProcessor p;
        ASSERT_TRUE (p.setBusesLayout (layout (r.main, r.main, r.side)));
        prepare (p, fs, block);
        // A low threshold, an HPF near its bottom and the limiter all make the compared path do
        // real work.
        setPlain (*p.knob (Id::threshold), 0.55f);
        setPlain (*p.knob (Id::hpf), 0.005f);
        setPlain (*p.toggle (Id::limit), 1.0f);
        setPlain (*p.toggle (Id::sideChain), r.sideChainOn ? 1.0f : 0.0f);
        const auto settings = settingsOf (p);

        const int mainCh = r.main.size(), sideCh = r.side.size();
        juce::AudioBuffer<float> buffer (mainCh + sideCh, block);
        ReferenceCompressor ref;
        // l and rr carry the main input into referenceBlock and hold its output afterwards,
        // because the comparison below reads them. s0 and s1 carry the sidechain.
        std::vector<double> l ((size_t) block), rr ((size_t) block), s0 ((size_t) block), s1 ((size_t) block);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const size_t k = (size_t) (b * block + i);
                buffer.setSample (0, i, (float) main.left[k]);
                if (mainCh > 1) buffer.setSample (1, i, (float) main.right[k]);
                if (sideCh > 0) buffer.setSample (mainCh, i, (float) side.left[k]);
                if (sideCh > 1) buffer.setSample (mainCh + 1, i, (float) side.right[k]);
                // Reading back from the float buffer gives the reference the same rounded input
                // the processor sees.
                l[(size_t) i] = buffer.getSample (0, i);
                // For mono, rr mirrors channel 0, but the reference is passed nullptr for the
                // right channel.
                rr[(size_t) i] = buffer.getSample (mainCh > 1 ? 1 : 0, i);
                s0[(size_t) i] = sideCh > 0 ? buffer.getSample (mainCh, i) : 0.0;
                // A mono sidechain feeds both sidechain inputs: s1 copies s0.
                s1[(size_t) i] = sideCh > 1 ? buffer.getSample (mainCh + 1, i) : s0[(size_t) i];
            }
            p.processBlock (buffer, midi);
            referenceBlock (ref, l.data(), mainCh > 1 ? rr.data() : nullptr,
                            sideCh > 0 ? s0.data() : nullptr, sideCh > 0 ? s1.data() : nullptr, block, fs, settings);
            // the reference's double result, rounded to the host's float, give or take
            // the core's vector maths
            const auto near = [] (double reference) { return 1e-9 + std::abs (reference) * 0x1p-24; };
            for (int i = 0; i < block; ++i)
            {
                ASSERT_NEAR (buffer.getSample (0, i), l[(size_t) i], near (l[(size_t) i])) << "block " << b << " frame " << i;
                if (mainCh > 1)
                {
                    ASSERT_NEAR (buffer.getSample (1, i), rr[(size_t) i], near (rr[(size_t) i])) << "block " << b << " frame " << i;
                }
            }
        }
    }
}

TEST (Processor, HighPassAboveLowPassIsExchangedOnce)
{
    VelmoCompressorAudioProcessor p;
    prepare (p, 48000, 64);
    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();
    juce::MidiBuffer midi;

    // HPF at 0.8 above LPF at 0.3 is a crossed pair. The first block swaps them and notifies
    // indices 1 and 2. The second block finds them in order, so the count stays at 2.
    setPlain (*p.knob (Id::hpf), 0.8f);
    setPlain (*p.knob (Id::lpf), 0.3f);
    {
        ParameterListener spy (p);
        p.processBlock (buffer, midi);
        EXPECT_FLOAT_EQ (p.knob (Id::hpf)->get(), 0.3f);
        EXPECT_FLOAT_EQ (p.knob (Id::lpf)->get(), 0.8f);
        EXPECT_EQ (spy.changedIndices(), (juce::Array<int> { 1, 2 }));
        p.processBlock (buffer, midi);
        EXPECT_EQ (spy.changedIndices().size(), 2);
    }

    // Equal corners are not crossed: no exchange and no notification.
    setPlain (*p.knob (Id::hpf), 0.5f);
    setPlain (*p.knob (Id::lpf), 0.5f);
    ParameterListener spy (p);
    p.processBlock (buffer, midi);
    EXPECT_TRUE (spy.changedIndices().isEmpty());
}

TEST (Processor, PowerOffPassesAudioAndFreezesAllButTheInputLevels)
{
    VelmoCompressorAudioProcessor p;
    prepare (p, 48000, 512);
    juce::MidiBuffer midi;
    // Loud programme on the main pair and silence on the sidechain, so that every meter holds a
    // value before power is turned off.
    const auto loud = signals::programme (512, 48000);
    juce::AudioBuffer<float> buffer (4, 512);
    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 4; ++ch)
            buffer.setSample (ch, i, (float) (ch < 2 ? loud.left[(size_t) i] : 0.0));
    p.processBlock (buffer, midi);   // meters now hold something

    // Meter snapshot taken before power-off; every readout except the input levels must match it
    // afterwards.
    const int ledsIn = p.numOfLEDsInL, ledsOut = p.numOfLEDsOutL, ledsGR = p.numOfLEDsGR;
    const double peakIn = p.peakInDb, peakOut = p.peakOutDb, peakGR = p.peakGRDb, levelOut = p.levelOutL;

    setPlain (*p.toggle (Id::enable), 0.0f);
    juce::AudioBuffer<float> quiet (4, 512);
    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 4; ++ch)
            quiet.setSample (ch, i, 0.001f * (float) std::sin (i * 0.1 + ch));
    // subnormal samples too: the host's samples come back bit for bit
    for (int i = 0; i < 512; i += 7)
        quiet.setSample (i % 2, i, (i % 3 == 0 ? -1.0f : 1.0f) * std::numeric_limits<float>::denorm_min() * (float) (i + 1));
    // This copy is the bit-exact reference for what a bypassed block must return.
    const juce::AudioBuffer<float> original (quiet);
    p.processBlock (quiet, midi);

    // memcmp compares bytes, so it checks that the bits are equal, not just the values.
    for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ (std::memcmp (quiet.getReadPointer (ch), original.getReadPointer (ch), 512 * sizeof (float)), 0) << ch;
    // The input level still follows the signal while the power is off.
    EXPECT_NEAR (p.levelInL, original.getMagnitude (0, 0, 512), 1e-9);
    EXPECT_EQ ((int) p.numOfLEDsInL, ledsIn);
    EXPECT_EQ ((int) p.numOfLEDsOutL, ledsOut);
    EXPECT_EQ ((int) p.numOfLEDsGR, ledsGR);
    EXPECT_EQ ((double) p.peakInDb, peakIn);
    EXPECT_EQ ((double) p.peakOutDb, peakOut);
    EXPECT_EQ ((double) p.peakGRDb, peakGR);
    EXPECT_EQ ((double) p.levelOutL, levelOut);
}

TEST (Processor, TinySidechainSamplesCountAsSilence)
{
    // A loud sidechain burst, then a tail that is either exact silence or below 1e-8:
    // the release that follows must be the same.
    auto render = [] (float tail) {
        VelmoCompressorAudioProcessor p;
        prepare (p, 48000, 256);
        setPlain (*p.toggle (Id::sideChain), 1.0f);
        setPlain (*p.knob (Id::threshold), 0.4f);
        juce::AudioBuffer<float> buffer (4, 256);
        juce::MidiBuffer midi;
        std::vector<float> out;
        for (int b = 0; b < 40; ++b)
        {
            for (int i = 0; i < 256; ++i)
            {
                const float main = 0.5f * (float) std::sin ((b * 256 + i) * 0.05);
                // Sidechain channel 3 is the negated copy of channel 2; after block 10 both hold
                // the constant tail.
                const float side = b < 10 ? 0.9f * (float) std::sin ((b * 256 + i) * 0.03) : tail;
                buffer.setSample (0, i, main);
                buffer.setSample (1, i, main);
                buffer.setSample (2, i, side);
                buffer.setSample (3, i, -side);
            }
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        }
        return out;
    };
    // The whole 40-block output of channel 0 must be identical.
    EXPECT_EQ (render (0.0f), render (5e-9f));
    EXPECT_NE (render (0.0f), render (5e-6f));   // and the tail does matter when audible
}

TEST (Processor, NoHeapAllocationOrLockWhileProcessing)
{
    struct Row { juce::AudioChannelSet main, side; bool sideChainOn; };
    const Row rows[] = { { stereo, stereo, true }, { stereo, stereo, false }, { stereo, disabled, true },
                         { mono, stereo, true }, { mono, disabled, false } };
    // Five layouts, including mono main with a stereo sidechain and a sidechain that is disabled
    // while switched on.
    for (const auto& r : rows)
    {
        const auto mainSet = r.main;
        VelmoCompressorAudioProcessor p;
        ASSERT_TRUE (p.setBusesLayout (layout (mainSet, mainSet, r.side)));
        prepare (p, 48000, 512);
        setPlain (*p.toggle (Id::limit), 1.0f);
        setPlain (*p.toggle (Id::sideChain), r.sideChainOn ? 1.0f : 0.0f);
        juce::AudioBuffer<float> buffer (mainSet.size() + r.side.size(), 512);
        const auto x = signals::programme (512, 48000);
        juce::MidiBuffer midi;

        // The scope counts allocations and lock calls made while it lives, so the buffers and
        // signal made above are not counted.
        allocations::Scope scope;
        for (int b = 0; b < 20; ++b)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, (float) x.left[(size_t) i]);
            // block sizes up to the prepared maximum
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 512 - b * 20);
            p.processBlock (view, midi);
        }
        EXPECT_EQ (scope.made(), 0) << mainSet.getDescription();
        // locksCounted is false in builds where the sanitizer owns the lock calls; only
        // allocations are checked then.
        if (allocations::locksCounted)
        {
            EXPECT_EQ (scope.locks(), 0) << mainSet.getDescription();
        }
    }
}

TEST (Processor, OversizedBlockStillProcessesCorrectly)
{
    // p is prepared for 64-frame blocks but given 4096 at once, q is prepared for 4096. Channel 0
    // of both outputs must be equal bit for bit.
    VelmoCompressorAudioProcessor p, q;
    prepare (p, 48000, 64);
    prepare (q, 48000, 4096);
    const auto x = signals::programme (4096, 48000);
    juce::AudioBuffer<float> a (4, 4096), b (4, 4096);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 4096; ++i)
            a.setSample (ch, i, (float) x.right[(size_t) i]);
    b.makeCopyOf (a);
    juce::MidiBuffer midi;
    p.processBlock (a, midi);
    q.processBlock (b, midi);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i));
}

TEST (Processor, NonFiniteInputDoesNotPoisonLaterBlocks)
{
    VelmoCompressorAudioProcessor p, clean;
    prepare (p, 48000, 256);
    prepare (clean, 48000, 256);
    juce::MidiBuffer midi;
    const auto x = signals::programme (256 * 20, 48000);
    for (int b = 0; b < 20; ++b)
    {
        juce::AudioBuffer<float> a (4, 256), c (4, 256);
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const float v = (float) x.left[(size_t) (b * 256 + i)];
                // Block 3 gets NaN and infinity alternately on frames 101 to 139. The clean
                // processor gets zeros there, and every block's output and peakInDb must match.
                const bool burst = b == 3 && i > 100 && i < 140;
                a.setSample (ch, i, burst ? (i % 2 ? std::numeric_limits<float>::quiet_NaN()
                                                   : std::numeric_limits<float>::infinity()) : v);
                c.setSample (ch, i, burst ? 0.0f : v);
            }
        p.processBlock (a, midi);
        clean.processBlock (c, midi);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (a.getSample (0, i), c.getSample (0, i)) << "block " << b << " frame " << i;
        EXPECT_EQ ((double) p.peakInDb, (double) clean.peakInDb);
    }
}

TEST (Processor, CornersNearNyquistStayStable)
{
    // Below about 40 kHz the top of the corner range would reach Nyquist; the detector
    // must still settle, so compression follows the programme instead of blowing up.
    for (double fs : { 22050.0, 32000.0, 40020.0 })
    {
        SCOPED_TRACE (fs);
        VelmoCompressorAudioProcessor p;
        prepare (p, fs, 256);
        setPlain (*p.knob (Id::lpf), 1.0f);
        setPlain (*p.knob (Id::hpf), 1.0f);
        setPlain (*p.knob (Id::threshold), 0.5f);
        // One second of programme. Only whole 256-frame blocks are run; the remainder is dropped.
        const auto x = signals::programme ((int) fs, fs);
        juce::AudioBuffer<float> buffer (4, 256);
        juce::MidiBuffer midi;
        for (int b = 0; b + 256 <= (int) fs; b += 256)
        {
            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, (float) x.left[(size_t) (b + i)]);
            p.processBlock (buffer, midi);
            for (int i = 0; i < 256; ++i)
                ASSERT_LE (std::abs (buffer.getSample (0, i)), 4.0f) << b + i;
        }
        EXPECT_TRUE (std::isfinite (p.cdsp.gainReductionDb));
        // After a second, the core's reduction must be finite and below 60 dB.
        EXPECT_LT (p.cdsp.gainReductionDb, 60.0);
    }
}

TEST (Processor, OnlyTheCornerExchangeTakesTheListenerLock)
{
    if (! allocations::locksCounted)
        GTEST_SKIP() << "the sanitizer owns the lock calls in this build";
    // Exchanging HPF and LPF notifies the host from the audio thread, and the library
    // guards its listener list with a mutex: the one lock on the audio path, and only
    // in the block that finds the corners crossed.
    VelmoCompressorAudioProcessor p;
    prepare (p, 48000, 256);
    juce::AudioBuffer<float> buffer (4, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // HPF 0.9 above LPF 0.1 forces an exchange in the first block, which takes the lock at least
    // once.
    setPlain (*p.knob (Id::hpf), 0.9f);
    setPlain (*p.knob (Id::lpf), 0.1f);
    {
        allocations::Scope scope;
        p.processBlock (buffer, midi);
        EXPECT_GT (scope.locks(), 0);
    }
    // The second block finds the corners already in order and may take no lock.
    allocations::Scope scope;
    p.processBlock (buffer, midi);
    EXPECT_EQ (scope.locks(), 0);
}

namespace
{
// Runs x through p with the given cut points (block starts, ascending, from 0) and
// automation (frame, parameter, plain value), applied before the block that starts at
// its frame, as a host that splits its blocks at automation does. Returns the outputs.
struct Automation
{
    // Frame at which the change applies. It becomes a cut, so it is always a block start.
    int frame;
    // Index into p.parameters.
    Id::Index parameter;
    // Plain value, passed through setPlain.
    float value;
};

// Automation frames are added as cuts and n as the end, then the cuts are sorted and deduplicated;
// each block runs between two neighbouring cuts. For example, cuts {0, 4096} with automation at
// 3000 and n = 5000 give blocks 0–3000, 3000–4096 and 4096–5000. Automation must be sorted by
// frame, and no block may exceed 4096 frames, the buffer's size.
template <typename Sample>
signals::Stereo renderWithCuts (VelmoCompressorAudioProcessor& p, const signals::Stereo& x, std::vector<int> cuts,
                                const std::vector<Automation>& automation)
{
    const int n = (int) x.left.size();
    for (const auto& a : automation)
        cuts.push_back (a.frame);
    cuts.push_back (n);
    std::sort (cuts.begin(), cuts.end());
    cuts.erase (std::unique (cuts.begin(), cuts.end()), cuts.end());

    signals::Stereo out { std::vector<double> ((size_t) n), std::vector<double> ((size_t) n) };
    juce::AudioBuffer<Sample> buffer (4, 4096);
    juce::MidiBuffer midi;
    size_t nextAutomation = 0;
    for (size_t c = 0; c + 1 < cuts.size(); ++c)
    {
        const int start = cuts[c], length = cuts[c + 1] - start;
        // Applies every automation entry at or before this block's start; since each entry's frame
        // is a cut, it lands exactly on a block start.
        while (nextAutomation < automation.size() && automation[nextAutomation].frame <= start)
        {
            const auto& a = automation[nextAutomation++];
            setPlain (*p.parameters[(size_t) a.parameter], a.value);
        }
        juce::AudioBuffer<Sample> view (buffer.getArrayOfWritePointers(), 4, length);
        // Clearing keeps sidechain channels 2 and 3 at zero and removes samples left over from an
        // earlier, longer block.
        view.clear();
        for (int i = 0; i < length; ++i)
        {
            view.setSample (0, i, (Sample) x.left[(size_t) (start + i)]);
            view.setSample (1, i, (Sample) x.right[(size_t) (start + i)]);
        }
        p.processBlock (view, midi);
        for (int i = 0; i < length; ++i)
        {
            out.left[(size_t) (start + i)] = (double) view.getSample (0, i);
            out.right[(size_t) (start + i)] = (double) view.getSample (1, i);
        }
    }
    return out;
}

std::vector<int> cutsEvery (int block, int n)
{
    std::vector<int> cuts;
    // Cuts at 0, block, 2·block, and on while below n; the last block may be shorter.
    for (int i = 0; i < n; i += block)
        cuts.push_back (i);
    return cuts;
}

std::vector<int> randomCuts (int n, uint32_t seed)
{
    std::vector<int> cuts;
    for (int i = 0; i < n;)
    {
        cuts.push_back (i);
        // Each block is 1 plus (noise + 1) × 300 frames, truncated; a noise value of 0 gives 301.
        i += 1 + (int) ((signals::noise (seed) + 1.0) * 300.0);
    }
    return cuts;
}
} // namespace

// Whether a frame's gain is computed or is exactly 1 at rest, and how the limiter's
// envelope settles, is decided frame by frame: the same input and automation give the
// same output, bit for bit, however the host cuts its blocks.
TEST (ProcessorBlocks, OutputIsBitIdenticalAtAnyBlockSize)
{
    const double fs = 8000;   // a low rate: the limiter comes to rest within fewer frames
    // Fourteen seconds at 8 kHz, 112000 frames, of bursts and rests.
    const auto x = signals::burstsAndRests ((int) (fs * 14), fs, 0.6, 4.0);
    const int n = (int) x.left.size();
    const std::vector<Automation> automation {
        { 3000, Id::threshold, 0.4f }, { 12345, Id::attack, 0.3f }, { 20001, Id::release, 0.01f },
        { 40000, Id::midSide, 1.0f }, { 41000, Id::chLink, 0.3f }, { 77777, Id::midSide, 0.0f },
        { 90000, Id::threshold, 0.7f },
    };
    const auto setUp = [&] (VelmoCompressorAudioProcessor& p)
    {
        prepare (p, fs, 4096);
        setPlain (*p.toggle (Id::limit), 1.0f);
        // The gain knobs map plain as dB × 0.025 + 0.5, so 0.65 is +6 dB and 0.8 is +12 dB.
        setPlain (*p.knob (Id::input), 6.0f * 0.025f + 0.5f);   // +6 dB
        setPlain (*p.knob (Id::output), 12.0f * 0.025f + 0.5f);  // +12 dB: the limiter works in the bursts
        setPlain (*p.knob (Id::release), 0.02f);
        setPlain (*p.knob (Id::threshold), 0.5f);
    };

    const auto compare = [&] (auto sample)
    {
        using Sample = decltype (sample);
        VelmoCompressorAudioProcessor whole;
        setUp (whole);
        // The reference output is rendered in 4096-frame blocks. Every other slicing, from single
        // frames up to random lengths, must match it exactly.
        const auto expected = renderWithCuts<Sample> (whole, x, cutsEvery (4096, n), automation);

        std::vector<std::pair<std::string, std::vector<int>>> slicings;
        for (const int block : { 1, 7, 64, 333 })
            slicings.push_back ({ "blocks of " + std::to_string (block), cutsEvery (block, n) });
        for (const uint32_t seed : { 11u, 12u })
            slicings.push_back ({ "random blocks, seed " + std::to_string (seed), randomCuts (n, seed) });

        for (const auto& [name, cuts] : slicings)
        {
            VelmoCompressorAudioProcessor p;
            setUp (p);
            const auto got = renderWithCuts<Sample> (p, x, cuts, automation);
            int differing = 0, first = -1;
            for (int i = 0; i < n; ++i)
                if (got.left[(size_t) i] != expected.left[(size_t) i] || got.right[(size_t) i] != expected.right[(size_t) i])
                    if (differing++ == 0)
                        first = i;
            EXPECT_EQ (differing, 0) << (sizeof (Sample) == 4 ? "float" : "double") << " entry, " << name
                                     << ": first at frame " << first;
        }
    };
    // Run once through the float processBlock and once through the double one.
    compare (0.0f);
    compare (0.0);

    // The material takes both envelopes to rest and away again, and makes the limiter work.
    VelmoCompressorAudioProcessor p;
    setUp (p);
    int restingFrames = 0, compressingFrames = 0, limitingFrames = 0;
    for (int i = 0; i < n; ++i)
    {
        // Renders a one-frame signal with a single cut so the envelopes can be read after every
        // frame.
        renderWithCuts<float> (p, { { x.left[(size_t) i] }, { x.right[(size_t) i] } }, { 0 }, {});
        const auto& c = p.cdsp;
        // Resting means the compressor envelopes are within 1e-12 of zero and the limiter
        // envelopes are exactly zero.
        const bool resting = std::abs (c.compEnvelope[0]) < 1e-12 && std::abs (c.compEnvelope[1]) < 1e-12
                             && c.limitEnvelope[0] == 0.0 && c.limitEnvelope[1] == 0.0;
        restingFrames += resting;
        compressingFrames += std::min (c.compEnvelope[0], c.compEnvelope[1]) < -1.0;
        limitingFrames += std::min (c.limitEnvelope[0], c.limitEnvelope[1]) < -0.5;
    }
    // Over a tenth of the frames at rest, over a fiftieth compressing beyond 1, and over 100
    // limiting beyond 0.5: the material exercises every case that the bit-identity claim covers.
    EXPECT_GT (restingFrames, n / 10);
    EXPECT_GT (compressingFrames, n / 50);
    EXPECT_GT (limitingFrames, 100);
}

// A host with double samples can send finite numbers that overflow in the input gain.
// Such frames, like non-finite ones, are silence: nothing of them stays in the
// processor, and every frame after them, meters included, is what it would be had the
// host sent zeros.
TEST (ProcessorRobustness, FaultsLeaveNoTraceThroughEitherEntry)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The generic lambda runs once for each processBlock entry; faults are the values injected
    // during the burst.
    const auto run = [] (auto sample, const std::vector<double>& faults, const char* entry)
    {
        using Sample = decltype (sample);
        for (const float input : { 0.5f, 1.0f })   // 0 dB and +20 dB
        {
            VelmoCompressorAudioProcessor p, clean;
            for (auto* q : { &p, &clean })
            {
                prepare (*q, 48000, 256);
                setPlain (*q->knob (Id::input), input);
                setPlain (*q->toggle (Id::limit), 1.0f);
                setPlain (*q->knob (Id::threshold), 0.5f);
            }
            juce::MidiBuffer midi;
            const auto x = signals::programme (256 * 20, 48000);
            for (int b = 0; b < 20; ++b)
            {
                juce::AudioBuffer<Sample> a (4, 256), c (4, 256);
                for (int ch = 0; ch < 4; ++ch)
                    for (int i = 0; i < 256; ++i)
                    {
                        const auto v = (Sample) x.left[(size_t) (b * 256 + i)];
                        const bool burst = b == 3 && i > 100 && i < 140;
                        // Faults are chosen by (i + ch), so at each frame the channels get
                        // different faults.
                        a.setSample (ch, i, burst ? (Sample) faults[(size_t) (i + ch) % faults.size()] : v);
                        c.setSample (ch, i, burst ? (Sample) 0 : v);
                    }
                p.processBlock (a, midi);
                clean.processBlock (c, midi);
                for (int i = 0; i < 256; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ (a.getSample (ch, i), c.getSample (ch, i))
                            << entry << " entry, input " << input << ", block " << b << " frame " << i;
                // Pointers to the atomic members let one loop compare all three dB readouts.
                for (auto meter : { &VelmoCompressorAudioProcessor::peakInDb, &VelmoCompressorAudioProcessor::peakOutDb,
                                    &VelmoCompressorAudioProcessor::peakGRDb })
                    ASSERT_EQ ((p.*meter).load(), (clean.*meter).load()) << entry << " entry, block " << b;
                ASSERT_EQ (p.levelInL.load(), clean.levelInL.load()) << entry << " entry, block " << b;
                ASSERT_EQ (p.numOfLEDsGR.load(), clean.numOfLEDsGR.load()) << entry << " entry, block " << b;
            }
            // Internal state must stay finite after the burst: RMS sum, both envelopes and a
            // filter memory.
            EXPECT_TRUE (std::isfinite (p.cdsp.rmsSum) && std::isfinite (p.cdsp.compEnvelope[0])
                         && std::isfinite (p.cdsp.limitEnvelope[0]) && std::isfinite (p.cdsp.filterY1[1][0]));
        }
    };
    run (0.0f, { nan, inf, -inf }, "float");
    // The double entry also gets finite numbers large enough to overflow once the input gain is
    // applied.
    run (0.0, { nan, inf, -inf, 1e307, -1e307, std::numeric_limits<double>::max(), 3e100, -2e120 }, "double");
}

// A parameter that changes while the processor is inside a block, as automation from
// another thread does: the frames before the change use the old value, the frames from
// the next one on the new value, and nothing else differs.
TEST (ProcessorBlocks, AParameterChangedDuringABlockTakesEffectAtTheNextFrame)
{
    const double fs = 48000;
    const int n = 1 << 20;   // a long block, so that the change lands inside it
    // 1 << 20 is 1048576 frames, about 21.8 s at 48 kHz, so one block takes long enough for a
    // change to land inside it.
    const auto x = signals::programme (n, fs, 21);
    // The output gain acts on every frame at once and leaves the running state alone, so
    // the first frame that differs is the one where the change took effect (or a silent
    // one just after it, which cannot tell).
    const float before = 0.5f, after = 0.3f;   // 0 dB, then -8 dB

    const auto input = [&] (int from, int length)
    {
        juce::AudioBuffer<float> buffer (4, length);
        buffer.clear();
        for (int i = 0; i < length; ++i)
        {
            buffer.setSample (0, i, (float) x.left[(size_t) (from + i)]);
            buffer.setSample (1, i, (float) x.right[(size_t) (from + i)]);
        }
        return buffer;
    };
    const auto render = [&] (VelmoCompressorAudioProcessor& p, int from, int length)
    {
        auto buffer = input (from, length);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        return buffer;
    };
    const auto fresh = [&] (VelmoCompressorAudioProcessor& p)
    {
        prepare (p, fs, n);
        setPlain (*p.knob (Id::threshold), 0.5f);
        setPlain (*p.knob (Id::output), before);
    };

    VelmoCompressorAudioProcessor unchanged;
    fresh (unchanged);
    // The whole block rendered with no change; the first frame where the threaded run differs from
    // it marks the change.
    const auto old = render (unchanged, 0, n);

    for (int attempt = 0; attempt < 5; ++attempt)
    {
        VelmoCompressorAudioProcessor p;
        fresh (p);
        auto got = input (0, n);
        std::atomic<bool> started { false };
        std::thread automation ([&]
        {
            // The thread waits until the main thread is about to call processBlock, then waits 3
            // ms more before changing the output gain.
            while (! started.load())
                std::this_thread::yield();
            // well inside the block's frames, which take tens of milliseconds
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
            setPlain (*p.knob (Id::output), after);
        });
        juce::MidiBuffer midi;
        // started is set just before processBlock, so the 3 ms count from roughly the block's
        // start.
        started = true;
        p.processBlock (got, midi);
        automation.join();

        int change = 0;
        // change is the first frame where either channel differs from the unchanged render.
        while (change < n && got.getSample (0, change) == old.getSample (0, change)
               && got.getSample (1, change) == old.getSample (1, change))
            ++change;
        // A change before the block's parameters were read, or after its last frame, is
        // not inside it: try again.
        if (change == 0 || change == n)
            continue;

        // The same frames from two blocks cut at the frame where the output parts.
        VelmoCompressorAudioProcessor split;
        // A second processor runs the head with the old gain, then the tail with the new one. The
        // threaded render must match this frame for frame.
        fresh (split);
        const auto head = render (split, 0, change);
        setPlain (*split.knob (Id::output), after);
        const auto tail = render (split, change, n - change);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float expected = i < change ? head.getSample (ch, i) : tail.getSample (ch, i - change);
                ASSERT_EQ (got.getSample (ch, i), expected) << "frame " << i << " of " << n << ", change at " << change;
            }
        // and the new gain did apply from there
        double oldEnergy = 0, newEnergy = 0;
        // Over up to 48000 frames from the change, -8 dB scales energy by about 0.16, well under
        // the half required.
        for (int i = change; i < std::min (n, change + 48000); ++i)
        {
            oldEnergy += std::pow (old.getSample (0, i), 2);
            newEnergy += std::pow (got.getSample (0, i), 2);
        }
        EXPECT_LT (newEnergy, 0.5 * oldEnergy);
        std::cout << "[   INFO   ] the change landed at frame " << change << " of " << n << " (attempt " << attempt + 1 << ")\n";
        return;
    }
    // Five attempts all saw the change before the block read its parameters or after its last
    // frame.
    FAIL() << "in five blocks of " << n << " frames the change never landed inside one";
}
