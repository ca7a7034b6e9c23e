// The library's VST3 wrapper, compiled here rather than on its own so that the component
// and controller it registers can be ours: the wrapper's component with one check in front
// of its state reader (see StateFraming.h), and its controller made safe for Ardour's
// state loading. The wrapper's entry point is renamed for
// CompatibilityFactory.cpp, and its two creating functions are renamed where they are
// defined, so that their registration (a plain name, not a call) picks up the ones below.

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

#include <vector>

namespace juce
{
class CheckedVST3Component final : public JuceVST3Component
{
public:
    using JuceVST3Component::JuceVST3Component;

    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state != nullptr && ! isIntact (*state))
            return kResultFalse;
        return JuceVST3Component::setState (state);
    }

private:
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
