// The audio thread processes while the message thread does everything a host and a
// user do at the same time: automation, editor open/close with timer ticks and
// painting, RESET presses, state save and restore. Run under the thread sanitizer in
// CI, this is where a data race in our code would show.
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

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
    for (int round = 0; round < 40; ++round)
    {
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (unit (rng));
        p.dbEnable->setValueNotifyingHost (1.0f);

        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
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
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    // let the audio thread catch up a little before stopping it
    const long target = blocks.load() + 20;
    while (blocks.load() < target)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_TRUE (outputFinite.load());
    EXPECT_GT (blocks.load(), 20);
}
