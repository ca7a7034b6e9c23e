// The library's VST3 wrapper, compiled here rather than on its own so that the component
// and controller it registers can be ours: the wrapper's component with one check in front
// of its state reader (see StateFraming.h) and a process() that works on the host's own
// buffers without a lock, and its controller made safe for Ardour's state loading. The
// wrapper's entry point is renamed for CompatibilityFactory.cpp, and its two creating
// functions are renamed where they are defined, so that their registration (a plain
// name, not a call) picks up the ones below.

#include "StateFraming.h"

namespace Steinberg
{
class FUnknown;
namespace Vst { class IHostApplication; }
} // namespace Steinberg

namespace juce
{
// Parenthesised so that the renaming below leaves this name alone.
static Steinberg::FUnknown* (createComponentInstance) (Steinberg::Vst::IHostApplication*);
static Steinberg::FUnknown* (createControllerInstance) (Steinberg::Vst::IHostApplication*);
} // namespace juce

// The wrapper's buffer mapping, included ahead of the wrapper (whose own includes then
// find it already there) so that the member below can be specialised before the wrapper
// uses it. The headers come in the order and with the settings that the wrapper uses.
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_core/system/juce_CompilerWarnings.h>
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>

namespace juce
{
// Maps the host's input buses onto the processor's channels. The library's version
// takes a copy of each bus's mapping, and with it a std::vector, on every process
// call: two allocations per call on the audio thread. This one reads it in place.
template <typename FloatType>
static void mapInputBuses (Steinberg::Vst::ProcessData& data, size_t hostBuses, ScratchBuffer<FloatType>& scratch,
                           const std::vector<DynamicChannelMapping>& buses, std::vector<FloatType*>& channels)
{
    for (size_t bus = 0; bus < buses.size(); ++bus)
    {
        const DynamicChannelMapping& mapping = buses[bus];
        if (! mapping.isClientActive())
            continue;

        // Room for these was reserved when the wrapper prepared its mapper.
        const size_t first = channels.size();
        for (size_t c = 0; c < mapping.size(); ++c)
            channels.push_back (scratch.getNextChannelBuffer());

        const auto numSamples = (size_t) data.numSamples;
        if (mapping.isHostActive() && bus < hostBuses)
        {
            auto** hostChannels = getAudioBusPointer (detail::Tag<FloatType> {}, data.inputs[bus]);
            for (size_t c = 0; c < mapping.size(); ++c)
                FloatVectorOperations::copy (channels[first + (size_t) mapping.getJuceChannelForVst3Channel ((int) c)],
                                             hostChannels[c], numSamples);
        }
        else
            for (size_t c = 0; c < mapping.size(); ++c)
                FloatVectorOperations::clear (channels[first + c], numSamples);
    }
}

template <>
void ClientBufferMapperData<float>::setUpInputChannels (Steinberg::Vst::ProcessData& data, size_t hostBuses,
                                                        ScratchBuffer<float>& scratch,
                                                        const std::vector<DynamicChannelMapping>& buses,
                                                        std::vector<float*>& channels)
{
    mapInputBuses (data, hostBuses, scratch, buses, channels);
}

template <>
void ClientBufferMapperData<double>::setUpInputChannels (Steinberg::Vst::ProcessData& data, size_t hostBuses,
                                                         ScratchBuffer<double>& scratch,
                                                         const std::vector<DynamicChannelMapping>& buses,
                                                         std::vector<double*>& channels)
{
    mapInputBuses (data, hostBuses, scratch, buses, channels);
}
} // namespace juce

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function" // the renamed original
#define GetPluginFactory juceGetPluginFactory
#define createComponentInstance(host) createUncheckedComponentInstance (host)
#define createControllerInstance(host) createImmediateControllerInstance (host)
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
#undef createControllerInstance
#undef createComponentInstance
#undef GetPluginFactory
#pragma GCC diagnostic pop

#include <atomic>
#include <cstring>
#include <vector>

namespace juce
{
class CheckedVST3Component final : public JuceVST3Component
{
public:
    explicit CheckedVST3Component (Vst::IHostApplication* h)
        : JuceVST3Component (h)
    {
        // The wrapper's parameter book: its IDs, its own Bypass, and the changes to report.
        void* found = nullptr;
        if (queryInterface (JuceAudioProcessor::iid.toTUID(), &found) == kResultOk && found != nullptr)
        {
            book = static_cast<JuceAudioProcessor*> (found);
            book->release();   // the wrapper holds it as long as we live
            if (getPluginInstance().getBypassParameter() == nullptr)
                wrapperBypass = book->getBypassParameter();
        }
    }

    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state != nullptr && ! isIntact (*state))
            return kResultFalse;
        return JuceVST3Component::setState (state);
    }

    // The library's process() holds the processor's callback lock around every block and
    // copies every channel into a scratch buffer and back. In the usual arrangement the
    // processor can work on the host's own buffers instead, and the lock only keeps out
    // suspendProcessing(), which nothing here calls; a suspended processor still goes the
    // library's way. Anything unusual (double precision, bypass, a bus the host and the
    // processor disagree about, missing buffers) goes the library's way too.
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        const int layout = directLayout.load (std::memory_order_relaxed);
        auto& processor = getPluginInstance();
        if (layout == 0 || data.numSamples <= 0 || processor.isUsingDoublePrecision() || book == nullptr)
            return JuceVST3Component::process (data);

        // The transport and the incoming parameter changes go through the library, in a
        // call without audio: its way for a host to flush parameters.
        Vst::ProcessData control = data;
        control.numSamples = 0;
        control.numInputs = control.numOutputs = 0;
        control.inputs = control.outputs = nullptr;
        control.outputParameterChanges = nullptr;
        if (const auto result = JuceVST3Component::process (control); result != kResultTrue)
            return result;

        const int mainChannels = layout & 0xf, sideChannels = layout >> 4;
        float* const* const in = channelsOf (data.inputs, data.numInputs, 0, mainChannels);
        float* const* const out = channelsOf (data.outputs, data.numOutputs, 0, mainChannels);
        float* const* const side = sideChannels > 0 ? channelsOf (data.inputs, data.numInputs, 1, sideChannels) : nullptr;
        if (in == nullptr || out == nullptr || (sideChannels > 0 && side == nullptr) || crossed (in, out, side, mainChannels, sideChannels)
            || processor.isSuspended() || (wrapperBypass != nullptr && wrapperBypass->getValue() >= 0.5f))
            return JuceVST3Component::process (data);   // the same parameter values again change nothing

        float* channels[4];
        for (int c = 0; c < mainChannels; ++c)
        {
            if (out[c] != in[c])
                std::memmove (out[c], in[c], (size_t) data.numSamples * sizeof (float));
            channels[c] = out[c];
        }
        for (int c = 0; c < sideChannels; ++c)
            channels[mainChannels + c] = side[c];   // read, never written: the processor has no sidechain output

        const bool offline = data.processMode == Vst::kOffline;
        if (processor.isNonRealtime() != offline)
            processor.setNonRealtime (offline);

        AudioBuffer<float> buffer (channels, mainChannels + sideChannels, data.numSamples);
        processor.processBlock (buffer, noMidi);

        if (auto* changes = data.outputParameterChanges)
            book->forAllChangedParameters ([changes] (Vst::ParamID id, float value) {
                Steinberg::int32 queueIndex = 0;
                if (auto* queue = changes->addParameterData (id, queueIndex))
                {
                    Steinberg::int32 pointIndex = 0;
                    queue->addPoint (0, value, pointIndex);
                }
            });
        return kResultTrue;
    }

    // What the host has switched on, followed as the library follows it: from its first
    // preparation, which takes the processor's buses as the host's, then bus by bus.
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, Steinberg::int32 index, TBool state) override
    {
        const auto result = JuceVST3Component::activateBus (type, dir, index, state);
        if (result == kResultTrue && type == Vst::kAudio && prepared && index >= 0 && index < maxBuses)
            (dir == Vst::kInput ? hostInputs : hostOutputs)[index] = state != 0;
        updateDirectLayout();
        return result;
    }

    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        const auto result = JuceVST3Component::setupProcessing (setup);
        if (result == kResultTrue)
            takeFirstPreparation();
        updateDirectLayout();
        return result;
    }

    tresult PLUGIN_API setActive (TBool state) override
    {
        const auto result = JuceVST3Component::setActive (state);
        if (state != 0)
            takeFirstPreparation();
        updateDirectLayout();
        return result;
    }

    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                           Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override
    {
        const auto result = JuceVST3Component::setBusArrangements (inputs, numIns, outputs, numOuts);
        updateDirectLayout();
        return result;
    }

private:
    static constexpr int maxBuses = 2;

    // The host's channels of one bus, or null unless it has all of them.
    static float* const* channelsOf (Vst::AudioBusBuffers* buses, Steinberg::int32 count, int bus, int channels)
    {
        if (buses == nullptr || bus >= count || buses[bus].numChannels != channels || buses[bus].channelBuffers32 == nullptr)
            return nullptr;
        for (int c = 0; c < channels; ++c)
            if (buses[bus].channelBuffers32[c] == nullptr)
                return nullptr;
        return buses[bus].channelBuffers32;
    }

    // An output channel that is another input channel: copying the inputs over one by one
    // would overwrite an input before it is read (the library copies them all first).
    // A channel processed in place is fine.
    static bool crossed (float* const* in, float* const* out, float* const* side, int mainChannels, int sideChannels)
    {
        for (int o = 0; o < mainChannels; ++o)
        {
            for (int i = 0; i < mainChannels; ++i)
                if (i != o && out[o] == in[i])
                    return true;
            for (int i = 0; i < sideChannels; ++i)
                if (out[o] == side[i])
                    return true;
        }
        return false;
    }

    void takeFirstPreparation()
    {
        if (prepared)
            return;
        prepared = true;
        auto& processor = getPluginInstance();
        for (int i = 0; i < maxBuses; ++i)
        {
            const auto* input = processor.getBus (true, i);
            const auto* output = processor.getBus (false, i);
            hostInputs[i] = input != nullptr && input->isEnabled();
            hostOutputs[i] = output != nullptr && output->isEnabled();
        }
    }

    // Main channels and sidechain channels (4 bits each), or 0 when the host's buffers
    // cannot be handed over as they are.
    void updateDirectLayout()
    {
        auto& processor = getPluginInstance();
        const auto channels = [&] (bool isInput, int bus) {
            const auto* b = processor.getBus (isInput, bus);
            return b != nullptr && b->isEnabled() ? b->getNumberOfChannels() : 0;
        };
        const int mainIn = channels (true, 0), side = channels (true, 1), mainOut = channels (false, 0);
        const bool hostAgrees = prepared && hostInputs[0] == (mainIn > 0) && hostInputs[1] == (side > 0)
                             && hostOutputs[0] == (mainOut > 0);
        const bool plain = processor.getBusCount (true) == 2 && processor.getBusCount (false) == 1
                        && mainIn == mainOut && (mainIn == 1 || mainIn == 2) && side <= 2;
        directLayout.store (hostAgrees && plain ? mainIn | side << 4 : 0, std::memory_order_relaxed);
    }

    // Message thread, off the audio path: reading the stream twice costs nothing that matters.
    static bool isIntact (IBStream& state)
    {
        if (state.seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
            return true; // the wrapper will not read it either

        std::vector<char> bytes;
        char buffer[4096];
        for (;;)
        {
            Steinberg::int32 got = 0;
            if (state.read (buffer, (Steinberg::int32) sizeof (buffer), &got) != kResultTrue || got <= 0)
                break;
            bytes.insert (bytes.end(), buffer, buffer + got);
        }
        if (! velmo::vst3::isIntactStateFraming (bytes.data(), bytes.size()))
            return false;

        // The wrapper may read only as much as the stream says it holds.
        FUnknownPtr<ISizeableStream> sizeable (&state);
        Steinberg::int64 declared = 0;
        if (sizeable != nullptr && sizeable->getStreamSize (declared) == kResultOk
            && declared > 0 && (size_t) declared < bytes.size())
            return velmo::vst3::isIntactStateFraming (bytes.data(), (size_t) declared);
        return true;
    }

    JuceAudioProcessor* book = nullptr;
    AudioProcessorParameter* wrapperBypass = nullptr;
    MidiBuffer noMidi;

    // Message thread (setup calls) only.
    bool prepared = false;
    bool hostInputs[maxBuses] {}, hostOutputs[maxBuses] {};

    std::atomic<int> directLayout { 0 };
};

static FUnknown* (createComponentInstance) (Vst::IHostApplication* host)
{
    return static_cast<Vst::IAudioProcessor*> (new CheckedVST3Component (host));
}

// The library's controller tells the host about a new state (restartComponent) from
// inside setComponentState, and answers kNotImplemented although it took the values
// over. Ardour 7.3 holds its plug-in lock while it hands us a state, and its
// restartComponent waits for that same lock: every preset load froze it. Ardour reads
// the values itself once a controller says it took them (kResultOk). So in Ardour the
// call goes without the restart and says what happened; other hosts, some of which
// read the values only when told (the SDK's preset loader), see the library's call.
class ArdourSafeVST3EditController final : public JuceVST3EditController
{
public:
    using JuceVST3EditController::JuceVST3EditController;

    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        inArdour = isArdour (context);
        return JuceVST3EditController::initialize (context);
    }

    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        if (! inArdour)
            return JuceVST3EditController::setComponentState (state);

        // Without a handler the library's restart reaches nobody. The host calls this
        // on the thread that also owns the handler, so nothing else reads it meanwhile.
        auto* const handler = componentHandler;
        componentHandler = nullptr;
        JuceVST3EditController::setComponentState (state);
        componentHandler = handler;
        return kResultOk;
    }

private:
    static bool isArdour (FUnknown* context)
    {
        FUnknownPtr<Vst::IHostApplication> host (context);
        Vst::String128 name {};
        return host != nullptr && host->getName (name) == kResultOk
            && String (CharPointer_UTF16 (reinterpret_cast<const CharPointer_UTF16::CharType*> (name))).startsWith ("Ardour");
    }

    bool inArdour = false;
};

static FUnknown* (createControllerInstance) (Vst::IHostApplication* host)
{
    return static_cast<Vst::IEditController*> (new ArdourSafeVST3EditController (host));
}
} // namespace juce
