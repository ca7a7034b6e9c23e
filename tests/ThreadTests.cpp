// The audio thread processes while the message thread does everything a host and a
// user do at the same time: automation, editor open/close with timer ticks and
// painting, RESET presses, state save and restore, and update checks that answer after
// their editor has closed. Run under the thread sanitizer in CI, this is where a data
// race in our code would show.
#include "Editor/PluginEditor.h"
#include "Plugin/PluginProcessor.h"
#include "harness/Loopback.h"
#include "harness/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>

namespace Id = velmo::parameter;

TEST (Threads, AudioRunsWhileTheMessageThreadDoesEverythingElse)
{
    VelmoCompressorAudioProcessor p;
    p.setRateAndBufferSizeDetails (48000, 256);
    p.prepareToPlay (48000, 256);
    const auto x = signals::programme (48000, 48000);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<bool> outputFinite { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (4, 256);
        juce::MidiBuffer midi;
        size_t pos = 0;
        while (! stop.load())
        {
            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, (float) x.left[(pos + (size_t) i) % x.left.size()]);
            pos += 256;
            p.processBlock (buffer, midi);
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (buffer.getSample (0, i)))
                    outputFinite = false;
            ++blocks;
        }
    });

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    juce::MemoryBlock state;
    // An update endpoint that holds each request until the test releases it, then
    // answers 202 ("newer version").
    std::atomic<int> released { 0 }, answered { 0 };
    loopback::HttpServer endpoint (loopback::heldUntilReleased (202, released, answered));
    int lateRounds = 0;
    for (int round = 0; round < 40; ++round)
    {
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (unit (rng));
        p.toggle (Id::enable)->setValueNotifyingHost (1.0f);

        // Every other editor's update check is answered only after that editor has closed.
        const bool late = round % 2 == 1;
        velmo::update::Settings settings;
        settings.checkUrl = endpoint.url();
        std::unique_ptr<juce::AudioProcessorEditor> editor (late ? new VelmoCompressorAudioProcessorEditor (p, settings)
                                                                  : p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto* velmo = dynamic_cast<VelmoCompressorAudioProcessorEditor*> (editor.get());
        ASSERT_NE (velmo, nullptr);
        for (int tick = 0; tick < 3; ++tick)
        {
            velmo->timerCallback();
            juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
            juce::Graphics g (image);
            editor->paintEntireComponent (g, false);
        }

        p.peakHoldIn = 1e-7;
        p.peakHoldOut = 1e-7;
        p.peakHoldGR = 1.0;
        p.getStateInformation (state);
        p.setStateInformation (state.getData(), (int) state.getSize());

        editor.reset();
        if (late)
        {
            ++released;
            ++lateRounds;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    // Checks end by themselves; the bound only turns a hang into a failure.
    for (int waited = 0; velmo::update::checksInFlight() > 0 && waited < 20000; waited += 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (velmo::update::checksInFlight(), 0);
    // The server counts an answer once its send returns, which may be after the check
    // has read it and ended.
    for (int waited = 0; answered.load() < lateRounds && waited < 5000; waited += 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (answered.load(), lateRounds);

    // let the audio thread catch up a little before stopping it
    const long target = blocks.load() + 20;
    while (blocks.load() < target)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_TRUE (outputFinite.load());
    EXPECT_GT (blocks.load(), 20);
}
