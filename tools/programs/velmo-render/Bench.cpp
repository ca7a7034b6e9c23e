// The bench command: CPU cost of processing, comparable between plug-ins because
// every plug-in named gets the same signal, block sizes and interleaved runs. A VST3
// plug-in's process() calls are timed alone, the way a probe inside a host times them:
// the hosting library's own work around each call is not the plug-in's CPU.
#include "../../generators/demo/DemoSignal.h"
#include "Commands.h"
#include "Core/VectorMath.h"
#include "Session.h"
#include "Vst3ParameterChanges.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace velmo::render
{
namespace
{

// The processor's name as the system reports it.
std::string machineModel()
{
    std::ifstream cpuinfo ("/proc/cpuinfo");
    const std::string key = "model name";
    for (std::string line; std::getline (cpuinfo, line);)
        if (line.rfind (key, 0) == 0 && line.find (':') != std::string::npos)
            return line.substr (line.find (':') + 2);
    return "unknown processor";
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

namespace Vst = Steinberg::Vst;

// A hosted VST3 plug-in's processor, to call directly; null for other formats.
struct Vst3Processor
{
    Vst::IAudioProcessor* processor = nullptr;

    explicit Vst3Processor (juce::AudioPluginInstance& plugin)
    {
        struct Finder : juce::ExtensionsVisitor
        {
            Vst::IComponent* component = nullptr;
            void visitVST3Client (const VST3Client& client) override
            {
                component = static_cast<Vst::IComponent*> (client.getIComponentPtr());
            }
        } finder;
        plugin.getExtensions (finder);
        if (finder.component != nullptr
            && finder.component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)) != Steinberg::kResultOk)
            processor = nullptr;
    }
    ~Vst3Processor()
    {
        if (processor != nullptr)
            processor->release();
    }
    Vst3Processor (const Vst3Processor&) = delete;
    Vst3Processor& operator= (const Vst3Processor&) = delete;
};

// One pass over the whole signal through the plug-in's process() alone: the main inputs
// read the signal where it lies, every other bus gets silence or scratch, so nothing but
// the calls is timed. Returns the CPU seconds it took.
double processOnlyPass (juce::AudioPluginInstance& plugin, Vst::IAudioProcessor& processor,
                        const velmo::demo::Stereo& signal, int blockSize)
{
    const int n = (int) signal.left.size();
    struct Bus
    {
        std::vector<std::vector<float>> channels;
        std::vector<float*> pointers;
    };
    const auto makeBuses = [&] (bool isInput) {
        std::vector<Bus> buses ((size_t) plugin.getBusCount (isInput));
        for (int b = 0; b < (int) buses.size(); ++b)
            for (int c = 0; c < plugin.getChannelCountOfBus (isInput, b); ++c)
                buses[(size_t) b].channels.emplace_back ((size_t) blockSize, 0.0f);
        for (auto& bus : buses)
            for (auto& channel : bus.channels)
                bus.pointers.push_back (channel.data());
        return buses;
    };
    auto inputs = makeBuses (true), outputs = makeBuses (false);
    const auto busBuffers = [] (std::vector<Bus>& buses) {
        std::vector<Vst::AudioBusBuffers> v (buses.size());
        for (size_t b = 0; b < buses.size(); ++b)
        {
            v[b].numChannels = (Steinberg::int32) buses[b].pointers.size();
            v[b].channelBuffers32 = buses[b].pointers.data();
        }
        return v;
    };
    auto inputBuffers = busBuffers (inputs), outputBuffers = busBuffers (outputs);
    auto& mainIn = inputs[0].pointers;

    // What a host hands every call: a playing transport and the parameter changes.
    velmo::ParameterChanges in, out;
    Vst::ProcessContext context {};
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid;
    context.sampleRate = signal.sampleRate;
    context.tempo = 120.0;
    context.timeSigNumerator = context.timeSigDenominator = 4;

    Vst::ProcessData data;
    data.inputParameterChanges = &in;
    data.outputParameterChanges = &out;
    data.processContext = &context;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = (Steinberg::int32) inputBuffers.size();
    data.inputs = inputBuffers.data();
    data.numOutputs = (Steinberg::int32) outputBuffers.size();
    data.outputs = outputBuffers.data();

    const std::clock_t start = std::clock();
    for (int pos = 0; pos + blockSize <= n; pos += blockSize)
    {
        mainIn[0] = const_cast<float*> (signal.left.data() + pos);
        mainIn[1] = const_cast<float*> (signal.right.data() + pos);
        context.projectTimeSamples = pos;
        out.clear();
        processor.process (data);
    }
    return (double) (std::clock() - start) / CLOCKS_PER_SEC;
}

// One pass over the whole signal through the hosting library; returns the CPU seconds it took.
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
struct Bench
{
    juce::String bundle;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<Vst3Processor> vst3;
    std::vector<double> rates;   // seconds of audio per CPU second, one per run

    double run (const velmo::demo::Stereo& signal, int blockSize)
    {
        return vst3 != nullptr && vst3->processor != nullptr ? processOnlyPass (*plugin, *vst3->processor, signal, blockSize)
                                                             : pass (*plugin, signal, blockSize);
    }
};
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
        benches.push_back ({ pluginOf (t.bundle), nullptr, nullptr, {} });

    // Our plug-in picks its vector unit from glibc's view of the processor, as this
    // does: GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F (or -AVX2) holds both to a narrower one.
    std::printf ("machine: %s, %d CPUs; vector path: %s\n", machineModel().c_str(), juce::SystemStats::getNumCpus(),
                 vectormath::nameOf (vectormath::bestPath()));
    std::printf ("bench: %g s of the %s groove per run, %g Hz stereo, CPU time (std::clock) of %s, median of %d runs\n",
                 o.benchSeconds, dense ? "dense" : "demo", rate,
                 o.benchHosted ? "the hosting library's processing"
                               : "a VST3's process() calls\n       (of the hosting library's processing for other formats)",
                 o.runs);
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
            pass (*bench.plugin, signal, blockSize);   // warm-up, and the settings reach the processor
            if (! o.benchHosted)
                bench.vst3 = std::make_unique<Vst3Processor> (*bench.plugin);
            bench.run (signal, blockSize);
            bench.rates.clear();
        }
        // Interleaved, so that a busy moment of the machine hits every plug-in alike.
        for (int run = 0; run < o.runs; ++run)
            for (auto& bench : benches)
                bench.rates.push_back (o.benchSeconds / juce::jmax (1e-9, bench.run (signal, blockSize)));
        for (size_t i = 0; i < benches.size(); ++i)
        {
            results[i][b] = median (benches[i].rates);
            benches[i].vst3.reset();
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
    // One stereo instance at this rate takes 1 / (s/s) of a core.
    for (size_t i = 0; i < benches.size(); ++i)
    {
        std::printf ("instances per core (%g Hz stereo), %s:", rate, pluginLabel (benches[i].bundle).toRawUTF8());
        for (size_t b = 0; b < numSizes; ++b)
            std::printf ("%s %.0f (block %d)", b == 0 ? "" : ",", std::floor (results[i][b]), blockSizes[b]);
        std::printf ("\n");
    }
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
