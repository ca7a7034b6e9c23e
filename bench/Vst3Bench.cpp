// Cost per stereo frame of the built bundle's process(), called as a host calls it
// (the raw VST3 interface, the host's own buffers) in blocks of 64 and 512 on dense
// material: without automation, with one Threshold point in each block, and with a
// Threshold ramp of a point every 32 frames. items_per_second is frames per second.
#include "BenchInput.h"
#include "Vst3ParameterChanges.h"
#include "harness/Vst3Module.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#pragma GCC diagnostic pop

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using namespace Steinberg;

// These must equal the parameter IDs the built bundle reports, since changes address parameters
// only by ID.
constexpr Vst::ParamID thresholdId = 1221010829, ratioId = 1440444973, kneeId = 808279777, attackId = 1234964582,
                       releaseId = 1395149225;

enum Automation : int64_t { noPoints, onePoint, pointEvery32Frames };

// Arguments: the automation, the block size.
void BM_Vst3Process (benchmark::State& state)
{
    const auto automation = state.range (0);
    const int block = (int) state.range (1);
    state.SetLabel (automation == noPoints ? "no points" : automation == onePoint ? "one point per block" : "a point every 32 frames");

    // If the bundle fails to load or lacks the audio-processor interface, the run is skipped
    // before any process call.
    velmo::test::Vst3Module module (VELMO_BUNDLE_PATH);
    auto* component = module.initialisedComponent();
    Vst::IAudioProcessor* processor = nullptr;
    if (component == nullptr || component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) != kResultOk)
    {
        state.SkipWithError ("the bundle did not load");
        return;
    }
    // Realtime mode with 32-bit samples, block as the largest block the host will pass, and the
    // bench sample rate.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, bench::fs };
    Vst::SpeakerArrangement ins[] = { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo }, outs[] = { Vst::SpeakerArr::kStereo };
    processor->setupProcessing (setup);
    // Two stereo inputs and one stereo output are arranged, but only the first input bus is
    // activated, which matches numInputs = 1 below.
    processor->setBusArrangements (ins, 2, outs, 1);
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kInput, 1, false);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    // Setup and bus arrangement come before setActive, and setProcessing(true) comes last, as VST3
    // expects before process.
    component->setActive (true);
    processor->setProcessing (true);

    const auto& x = bench::input (bench::denseMaterial);
    // Float copies of the double material, because the setup declared 32-bit samples.
    const std::vector<float> left (x.left.begin(), x.left.end()), right (x.right.begin(), x.right.end());
    const int blocks = (int) left.size() / block;
    std::vector<float> outLeft ((size_t) block), outRight ((size_t) block);
    // The input pointers are aimed at each block inside the loop, so input is read in place
    // without copying. The output buffers are reused for every block.
    float* in[2] = {};
    float* out[2] = { outLeft.data(), outRight.data() };
    Vst::AudioBusBuffers inputs[1], outputs[1];
    inputs[0].numChannels = 2;
    inputs[0].channelBuffers32 = in;
    outputs[0].numChannels = 2;
    outputs[0].channelBuffers32 = out;

    auto changes = std::make_unique<velmo::ParameterChanges>();
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = block;
    data.numInputs = 1;
    data.inputs = inputs;
    data.numOutputs = 1;
    data.outputs = outputs;
    data.inputParameterChanges = changes.get();

    const auto s = bench::settings();
    // The remaining settings are queued once, to reach the plug-in with the first process call.
    for (const auto& [id, value] : { std::pair { ratioId, s.ratio }, { kneeId, s.knee }, { attackId, s.attack }, { releaseId, s.release } })
        changes->set (id, value);

    for (auto _ : state)
        for (int b = 0; b < blocks; ++b)
        {
            // channelBuffers32 takes non-const float**, hence the casts onto the source vectors at
            // block b.
            in[0] = const_cast<float*> (left.data()) + b * block;
            in[1] = const_cast<float*> (right.data()) + b * block;
            if (automation == onePoint)
            {
                changes->clear();
                // One mid-block point that alternates 0.05 above and below the threshold, so every
                // block actually moves it. At blocks of 64 it sits at frame 32.
                changes->add (thresholdId, block / 2, s.threshold + (b % 2 == 0 ? 0.05 : -0.05));
            }
            else if (automation == pointEvery32Frames)
            {
                changes->clear();
                for (int offset = 0; offset < block; offset += 32)
                    changes->add (thresholdId, offset, s.threshold + 0.05 * (((b * block + offset) / 32) % 3 - 1));
            }
            processor->process (data);
            if (automation == noPoints)
                changes->clear();   // the settings went with the first block
        }
    state.SetItemsProcessed ((int64_t) state.iterations() * blocks * block);

    // Teardown reverses setup, and releasing the processor drops the reference queryInterface
    // added.
    processor->setProcessing (false);
    processor->release();
    component->setActive (false);
    component->terminate();
    component->release();
}
} // namespace

// 3 automation modes × 2 block sizes give 6 runs, all on dense material.
BENCHMARK (BM_Vst3Process)->ArgsProduct ({ { noPoints, onePoint, pointEvery32Frames }, { 64, 512 } })->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
