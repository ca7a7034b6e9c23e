// The bench command: CPU cost of processing, comparable between plug-ins because
// every plug-in named gets the same signal, block sizes and interleaved runs.
#include "../demo/DemoSignal.h"
#include "Commands.h"
#include "Session.h"

#include <algorithm>
#include <ctime>

namespace velmo::render
{
namespace
{
struct Bench
{
    juce::String bundle;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<double> rates;   // seconds of audio per CPU second, one per run
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One pass over the whole signal; returns the CPU seconds it took.
double pass (juce::AudioPluginInstance& plugin, const velmo::demo::Stereo& signal, int blockSize)
{
    const int n = (int) signal.left.size();
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> block (channels, blockSize);
    block.clear();
    juce::MidiBuffer midi;
    const std::clock_t start = std::clock();
    for (int pos = 0; pos + blockSize <= n; pos += blockSize)
    {
        block.copyFrom (0, 0, signal.left.data() + pos, blockSize);
        block.copyFrom (1, 0, signal.right.data() + pos, blockSize);
        plugin.processBlock (block, midi);
        midi.clear();
    }
    return (double) (std::clock() - start) / CLOCKS_PER_SEC;
}
} // namespace

int runBench (const Options& o)
{
    const double rate = o.rate > 0 ? o.rate : 48000.0;
    const auto signal = velmo::demo::groove (o.benchSeconds, rate);
    const int blockSizes[] = { 64, 512 };

    std::vector<Bench> benches;
    for (const auto& t : o.targets)
        benches.push_back ({ pluginOf (t.bundle), nullptr, {} });

    std::printf ("bench: %g s of the demo groove per run, %g Hz stereo, CPU time (std::clock), median of %d runs\n",
                 o.benchSeconds, rate, o.runs);
    std::printf ("%-22s %16s %16s\n", "plug-in", "block 64", "block 512");

    std::vector<std::array<double, 2>> results (benches.size());
    for (size_t b = 0; b < 2; ++b)
    {
        const int blockSize = blockSizes[b];
        for (size_t i = 0; i < benches.size(); ++i)
        {
            auto& bench = benches[i];
            bench.plugin = loadPlugin (bench.bundle, rate, blockSize);
            configureBuses (*bench.plugin, false);
            std::vector<Setting> settings;
            for (const auto& s : o.targets[i].settings)
                settings.push_back (resolveSetting (*bench.plugin, s));
            applySettings (*bench.plugin, settings);
            bench.plugin->setNonRealtime (false);
            bench.plugin->setRateAndBufferSizeDetails (rate, blockSize);
            bench.plugin->prepareToPlay (rate, blockSize);
            applySettingsAgainIfLost (*bench.plugin, settings);
            pass (*bench.plugin, signal, blockSize);   // warm-up: caches, first allocations
            bench.rates.clear();
        }
        // Interleaved, so that a busy moment of the machine hits every plug-in alike.
        for (int run = 0; run < o.runs; ++run)
            for (auto& bench : benches)
                bench.rates.push_back (o.benchSeconds / juce::jmax (1e-9, pass (*bench.plugin, signal, blockSize)));
        for (size_t i = 0; i < benches.size(); ++i)
        {
            results[i][b] = median (benches[i].rates);
            benches[i].plugin->releaseResources();
            benches[i].plugin.reset();
        }
    }

    for (size_t i = 0; i < benches.size(); ++i)
    {
        const auto name = pluginLabel (benches[i].bundle);
        std::printf ("%-22s %12.1f s/s %12.1f s/s\n", name.toRawUTF8(), results[i][0], results[i][1]);
    }
    std::printf ("(s/s: seconds of audio processed per second of CPU time)\n");
    for (size_t i = 1; i < benches.size(); ++i)
        std::printf ("ratio %s / %s: %.2f (block 64), %.2f (block 512)\n",
                     pluginLabel (benches[0].bundle).toRawUTF8(),
                     pluginLabel (benches[i].bundle).toRawUTF8(), results[0][0] / results[i][0],
                     results[0][1] / results[i][1]);
    return exitOk;
}
} // namespace velmo::render
