// The library's VST3 wrapper, compiled here rather than on its own so that the component
// it registers can be ours: the wrapper's component with one check in front of its state
// reader (see StateFraming.h). The wrapper's entry point is renamed for
// CompatibilityFactory.cpp, and its component-creating function is renamed where it is
// defined, so that its registration (a plain name, not a call) picks up the one below.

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
} // namespace juce

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function" // the renamed original
#define GetPluginFactory juceGetPluginFactory
#define createComponentInstance(host) createUncheckedComponentInstance (host)
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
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
} // namespace juce
