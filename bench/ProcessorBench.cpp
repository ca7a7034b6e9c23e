// Cost per stereo frame of the plug-in's 32-bit entry, as a host calls it in blocks
// of 32, 64 and 512 frames, on dense material that keeps it compressing and on the
// quiet case. items_per_second is frames per second.
#include "BenchInput.h"
#include "Plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace Id = velmo::parameter;

namespace
{
using namespace bench;

// Arguments: the material, the block size.
void BM_ProcessBlock (benchmark::State& state)
{
    const auto& x = input (state.range (0));
    const int block = (int) state.range (1);
    state.SetLabel (nameOf (state.range (0)));
    const auto s = settings();
    VelmoCompressorAudioProcessor p;
    p.setRateAndBufferSizeDetails (fs, block);
    p.prepareToPlay (fs, block);
    const std::pair<Id::Index, double> values[] = { { Id::threshold, s.threshold }, { Id::ratio, s.ratio }, { Id::knee, s.knee },
                                                    { Id::attack, s.attack }, { Id::release, s.release }, { Id::limit, s.limiter ? 1.0 : 0.0 } };
    for (const auto& [index, value] : values)
        p.parameters[(size_t) index]->setValueNotifyingHost ((float) value);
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

BENCHMARK (BM_ProcessBlock)->ArgsProduct ({ { denseMaterial, quietMaterial }, { 32, 64, 512 } })->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
