#pragma once

// The host's side of a raw VST3 session with the built bundle: its context, its
// component handler, the component joined to a controller, and an audio thread.
// Needs VELMO_BUNDLE_PATH and the VST3 SDK's headers.
#include "Vst3Module.h"
#include "Vst3ParameterChanges.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#pragma GCC diagnostic pop

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmo::test
{
using namespace Steinberg;

// A host's component handler that records what it is asked for. While `locked` the host
// holds the lock that its restartComponent waits for, as Ardour 7.3 does over
// setComponentState: a restart then would never return, and counts as a freeze.
struct RecordingHandler final : Vst::IComponentHandler
{
    enum class Call { begin, perform, end };
    struct Edit
    {
        Call call;
        Vst::ParamID id;
        double value;
        std::thread::id thread;
    };

    int restarts = 0, references = 1, froze = 0;
    int32 lastFlags = 0;
    std::atomic<bool> locked { false };

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        lastFlags = flags;
        ++restarts;
        froze += locked ? 1 : 0;
        return kResultOk;
    }
    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return note (Call::begin, id, 0.0); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue v) override { return note (Call::perform, id, v); }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return note (Call::end, id, 0.0); }
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }
    uint32 PLUGIN_API release() override { return (uint32) --references; }

    // A plug-in may call from a thread it should not: a copy is safe from any.
    std::vector<Edit> edits() const
    {
        const std::lock_guard<std::mutex> lock (editsLock);
        return recorded;
    }

private:
    tresult note (Call call, Vst::ParamID id, double value)
    {
        const std::lock_guard<std::mutex> lock (editsLock);
        recorded.push_back ({ call, id, value, std::this_thread::get_id() });
        return kResultOk;
    }

    mutable std::mutex editsLock;
    std::vector<Edit> recorded;
};

// The host's context, which tells the plug-in the host's name. Ardour's VST3 host code,
// whatever product it is built into, answers a query for PreSonus's context info
// provider with kResultOk and no object.
struct NamedHost final : Vst::IHostApplication
{
    NamedHost (const char* n, bool ardours) : name (n), ardoursHostCode (ardours) {}
    const char* name;
    bool ardoursHostCode;

    tresult PLUGIN_API getName (Vst::String128 out) override
    {
        size_t i = 0;
        for (; name[i] != 0 && i < 127; ++i)
            out[i] = (Vst::TChar) name[i];
        out[i] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override { *obj = nullptr; return kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        static const TUID contextInfoProvider = INLINE_UID (0x483E61EA, 0x17994494, 0x8199A35A, 0xEBB35E3C);
        if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return ardoursHostCode && FUnknownPrivate::iidEqual (iid, contextInfoProvider) ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// The bundle's component, and controllers joined to it as hosts join them.
struct ControllerRig
{
    Vst3Module module { VELMO_BUNDLE_PATH };
    Vst::IComponent* component = module.initialisedComponent();
    Vst::IAudioProcessor* processor = nullptr;

    Vst::IEditController* newController (Vst::IHostApplication* host)
    {
        TUID cid;
        if (component == nullptr || component->getControllerClassId (cid) != kResultOk)
            return nullptr;
        auto* controller = module.create<Vst::IEditController> (cid);
        if (controller != nullptr && controller->initialize (host) != kResultOk)
        {
            controller->release();
            return nullptr;
        }
        // Hosts join the two halves, which is how the controller finds its parameters.
        FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
        return controller;
    }

    void close (Vst::IEditController* controller)
    {
        FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }
        controller->terminate();
        controller->release();
    }

    // Stereo in and out at 48 kHz in blocks of 512, active and processing.
    bool startProcessing()
    {
        if (component == nullptr || component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) != kResultOk)
            return false;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
        Vst::SpeakerArrangement ins[] = { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo }, outs[] = { Vst::SpeakerArr::kStereo };
        if (processor->setupProcessing (setup) != kResultOk || processor->setBusArrangements (ins, 2, outs, 1) != kResultTrue)
            return false;
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        return component->setActive (true) == kResultOk && processor->setProcessing (true) == kResultOk;
    }

    ~ControllerRig()
    {
        if (processor != nullptr)
        {
            processor->setProcessing (false);
            component->setActive (false);
            processor->release();
        }
        if (component != nullptr) { component->terminate(); component->release(); }
    }
};

// A host's audio thread: process() on stereo blocks of 512 frames of a sine, each with
// the points that `automate` puts in its queues, from construction until stop().
class AudioThread
{
public:
    using Automation = std::function<void (ParameterChanges&, int block)>;

    AudioThread (Vst::IAudioProcessor& processor, Automation automate)
        : thread ([this, &processor, automate = std::move (automate)] { run (processor, automate); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        playing = false;
        if (thread.joinable())
            thread.join();
    }
    int blocks() const { return done.load(); }

private:
    void run (Vst::IAudioProcessor& processor, const Automation& automate)
    {
        std::vector<float> left (512), right (512);
        float* channels[] = { left.data(), right.data() };
        Vst::AudioBusBuffers inputs[1], outputs[1];
        inputs[0].numChannels = outputs[0].numChannels = 2;
        inputs[0].channelBuffers32 = outputs[0].channelBuffers32 = channels;
        auto changes = std::make_unique<ParameterChanges>();
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = 512;
        data.numInputs = data.numOutputs = 1;
        data.inputs = inputs;
        data.outputs = outputs;
        data.inputParameterChanges = changes.get();
        for (int b = 0; playing; ++b)
        {
            for (int i = 0; i < 512; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.5f * (float) std::sin (0.03 * (b * 512 + i));
            changes->clear();
            automate (*changes, b);
            processor.process (data);
            ++done;
        }
    }

    std::atomic<bool> playing { true };
    std::atomic<int> done { 0 };
    std::thread thread;   // last: it starts once the rest is there
};

inline juce::String titleOf (const Vst::ParameterInfo& info)
{
    return juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title));
}

// A parameter's value as the controller reports it to the host, by its title; -1 for none.
inline double normalizedValueOf (Vst::IEditController& controller, const char* title)
{
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        controller.getParameterInfo (i, info);
        if (titleOf (info) == title)
            return controller.getParamNormalized (info.id);
    }
    return -1.0;
}
} // namespace velmo::test
