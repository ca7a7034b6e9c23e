// Cost per stereo frame of the plug-in's 32-bit entry, as a host calls it in blocks
// of 64 and 512 frames. items_per_second is frames per second.
#include "BenchInput.h"
#include "Plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace Id = velmo::parameter;

namespace
{
using namespace bench;

void BM_ProcessBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const auto& x = input();
    VelmoCompressorAudioProcessor p;
    p.setRateAndBufferSizeDetails (fs, block);
    p.prepareToPlay (fs, block);
    p.knob (Id::threshold)->setValueNotifyingHost (0.6f);
    p.toggle (Id::limit)->setValueNotifyingHost (1.0f);
    const int blocks = (int) x.left.size() / block;
    std::vector<juce::AudioBuffer<float>> audio;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buf (4, block);
        buf.clear();
        for (int i = 0; i < block; ++i)
        {
            buf.setSample (0, i, (float) x.left[(size_t) (b * block + i)]);
            buf.setSample (1, i, (float) x.right[(size_t) (b * block + i)]);
        }
        audio.push_back (std::move (buf));
    }
    juce::AudioBuffer<float> work (4, block);
    juce::MidiBuffer midi;
    for (auto _ : state)
        for (const auto& b : audio)
        {
            work.makeCopyOf (b, true);
            p.processBlock (work, midi);
        }
    state.SetItemsProcessed ((int64_t) state.iterations() * blocks * block);
}
} // namespace

BENCHMARK (BM_ProcessBlock)->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
