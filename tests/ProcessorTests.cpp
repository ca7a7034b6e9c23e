#include "harness/AllocationCounter.h"
#include "harness/ParameterListener.h"
#include "Plugin/PluginProcessor.h"
#include "harness/ReferenceModel.h"
#include "harness/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

namespace Id = velmo::parameter;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;
const auto mono = juce::AudioChannelSet::mono();
const auto stereo = juce::AudioChannelSet::stereo();
const auto disabled = juce::AudioChannelSet::disabled();

Layout layout (juce::AudioChannelSet in, juce::AudioChannelSet out, juce::AudioChannelSet side)
{
    Layout l;
    l.inputBuses.add (in);
    l.inputBuses.add (side);
    l.outputBuses.add (out);
    return l;
}

using velmo::test::ParameterListener;

void prepare (VelmoCompressorAudioProcessor& p, double fs, int block)
{
    p.setRateAndBufferSizeDetails (fs, block);
    p.prepareToPlay (fs, block);
}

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
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    for (auto* bus : { p.getBus (true, 0), p.getBus (true, 1), p.getBus (false, 0) })
    {
        EXPECT_EQ (bus->getDefaultLayout(), stereo);
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

TEST (Processor, AcceptedBusArrangements)
{
    VelmoCompressorAudioProcessor p;
    struct Row { juce::AudioChannelSet in, out, side; bool accepted; };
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

    Layout noOutput;
    noOutput.inputBuses.add (stereo);
    EXPECT_FALSE (p.checkBusesLayoutSupported (noOutput));
}

TEST (Processor, ParametersInHostOrderWithDefaultsAndTexts)
{
    VelmoCompressorAudioProcessor p;
    struct Row { const char* id; const char* name; bool isSwitch; float defaultValue; const char* text; };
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
        if (r.text != nullptr)
            EXPECT_EQ (param->getText (param->getValue(), 100), r.text);
        else
            EXPECT_TRUE (std::regex_match (param->getText (param->getValue(), 100).toStdString(),
                                           std::regex ("[01]\\.[0-9][0-9]")));
        if (r.isSwitch)
        {
            auto* b = dynamic_cast<juce::AudioParameterBool*> (param);
            ASSERT_NE (b, nullptr);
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
    EXPECT_FLOAT_EQ (knee.getValueForText ("0.12345"), 0.123f);
    EXPECT_FLOAT_EQ (knee.getValueForText ("3"), 1.0f);

    // a switch is on from 0.5
    p.toggle (Id::midSide)->setValueNotifyingHost (0.5f);
    EXPECT_TRUE (p.toggle (Id::midSide)->get());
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
        setPlain (*p.knob (Id::threshold), 0.55f);
        setPlain (*p.knob (Id::hpf), 0.005f);
        setPlain (*p.toggle (Id::limit), 1.0f);
        setPlain (*p.toggle (Id::sideChain), r.sideChainOn ? 1.0f : 0.0f);
        const auto settings = settingsOf (p);

        const int mainCh = r.main.size(), sideCh = r.side.size();
        juce::AudioBuffer<float> buffer (mainCh + sideCh, block);
        ReferenceCompressor ref;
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
                l[(size_t) i] = buffer.getSample (0, i);
                rr[(size_t) i] = buffer.getSample (mainCh > 1 ? 1 : 0, i);
                s0[(size_t) i] = sideCh > 0 ? buffer.getSample (mainCh, i) : 0.0;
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
    const auto loud = signals::programme (512, 48000);
    juce::AudioBuffer<float> buffer (4, 512);
    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 4; ++ch)
            buffer.setSample (ch, i, (float) (ch < 2 ? loud.left[(size_t) i] : 0.0));
    p.processBlock (buffer, midi);   // meters now hold something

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
    const juce::AudioBuffer<float> original (quiet);
    p.processBlock (quiet, midi);

    for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ (std::memcmp (quiet.getReadPointer (ch), original.getReadPointer (ch), 512 * sizeof (float)), 0) << ch;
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
    EXPECT_EQ (render (0.0f), render (5e-9f));
    EXPECT_NE (render (0.0f), render (5e-6f));   // and the tail does matter when audible
}

TEST (Processor, NoHeapAllocationOrLockWhileProcessing)
{
    struct Row { juce::AudioChannelSet main, side; bool sideChainOn; };
    const Row rows[] = { { stereo, stereo, true }, { stereo, stereo, false }, { stereo, disabled, true },
                         { mono, stereo, true }, { mono, disabled, false } };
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
        if (allocations::locksCounted)
        {
            EXPECT_EQ (scope.locks(), 0) << mainSet.getDescription();
        }
    }
}

TEST (Processor, OversizedBlockStillProcessesCorrectly)
{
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
    setPlain (*p.knob (Id::hpf), 0.9f);
    setPlain (*p.knob (Id::lpf), 0.1f);
    {
        allocations::Scope scope;
        p.processBlock (buffer, midi);
        EXPECT_GT (scope.locks(), 0);
    }
    allocations::Scope scope;
    p.processBlock (buffer, midi);
    EXPECT_EQ (scope.locks(), 0);
}
