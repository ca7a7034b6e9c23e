// The bench command: CPU cost of processing, comparable between plug-ins because
// every plug-in named gets the same signal, block sizes and interleaved runs.
#include "../demo/DemoSignal.h"
#include "Commands.h"
#include "Session.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <iterator>
#include <string>

namespace velmo::render
{
namespace
{
// One per target. plugin is loaded afresh for each block size, and rates holds the runs for the
// current size only.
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
    // Works on a sorted copy: {3, 1, 2, 4} gives 2.5, and {3, 1, 2} gives 2.
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One pass over the whole signal; returns the CPU seconds it took.
double pass (juce::AudioPluginInstance& plugin, const velmo::demo::Stereo& signal, int blockSize)
{
    // Only whole blocks are processed: 48000 samples at block 512 give 93 blocks, and the last 384
    // samples are skipped.
    const int n = (int) signal.left.size();
    // At least two channels, because channels 0 and 1 are filled with left and right. Any other
    // channels are cleared only once, here.
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> block (channels, blockSize);
    block.clear();
    juce::MidiBuffer midi;
    // std::clock counts this process's CPU time, not wall time.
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
    const bool dense = o.benchMaterial == "dense";
    const auto signal = velmo::demo::groove (o.benchSeconds, rate, dense);
    constexpr int blockSizes[] = { 32, 64, 512 };
    constexpr size_t numSizes = std::size (blockSizes);

    std::vector<Bench> benches;
    for (const auto& t : o.targets)
        benches.push_back ({ pluginOf (t.bundle), nullptr, {} });

    std::printf ("bench: %g s of the %s groove per run, %g Hz stereo, CPU time (std::clock), median of %d runs\n",
                 o.benchSeconds, dense ? "dense" : "demo", rate, o.runs);
    std::printf ("%-22s", "plug-in");
    for (const int size : blockSizes)
        std::printf (" %16s", ("block " + std::to_string (size)).c_str());
    std::printf ("\n");

    std::vector<std::array<double, numSizes>> results (benches.size());
    for (size_t b = 0; b < numSizes; ++b)
    {
        const int blockSize = blockSizes[b];
        for (size_t i = 0; i < benches.size(); ++i)
        {
            auto& bench = benches[i];
            // Reloading for each block size lets prepareToPlay see that size, so no plug-in
            // carries state over from a previous size.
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
            // Freed before the next block size loads a fresh instance.
            benches[i].plugin->releaseResources();
            benches[i].plugin.reset();
        }
    }

    for (size_t i = 0; i < benches.size(); ++i)
    {
        std::printf ("%-22s", pluginLabel (benches[i].bundle).toRawUTF8());
        for (const double r : results[i])
            std::printf (" %12.1f s/s", r);
        std::printf ("\n");
    }
    std::printf ("(s/s: seconds of audio processed per second of CPU time)\n");
    // Higher s/s means cheaper, so a ratio above 1 means the first plug-in is faster: 400 / 200
    // prints 2.00.
    for (size_t i = 1; i < benches.size(); ++i)
    {
        std::printf ("ratio %s / %s:", pluginLabel (benches[0].bundle).toRawUTF8(),
                     pluginLabel (benches[i].bundle).toRawUTF8());
        for (size_t b = 0; b < numSizes; ++b)
            std::printf ("%s %.2f (block %d)", b == 0 ? "" : ",", results[0][b] / results[i][b], blockSizes[b]);
        std::printf ("\n");
    }
    return exitOk;
}
} // namespace velmo::render
