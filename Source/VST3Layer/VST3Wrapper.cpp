// The library's VST3 wrapper, compiled here rather than on its own so that the component
// and controller it registers can be ours (see DirectVST3Component.h and
// ArdourSafeVST3EditController.h). The wrapper's entry point is renamed for
// CompatibilityFactory.cpp, and its two creating functions are renamed where they are
// defined, so that their registration (a plain name, not a call) picks up the ones below.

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

#include "InPlaceInputMapping.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function" // the renamed originals
#define GetPluginFactory juceGetPluginFactory
#define createComponentInstance(host) createUncheckedComponentInstance (host)
#define createControllerInstance(host) createImmediateControllerInstance (host)
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
#undef createControllerInstance
#undef createComponentInstance
#undef GetPluginFactory
#pragma GCC diagnostic pop

#include "ArdourSafeVST3EditController.h"
#include "DirectVST3Component.h"

namespace juce
{
static FUnknown* (createComponentInstance) (Vst::IHostApplication* host)
{
    return static_cast<Vst::IAudioProcessor*> (new DirectVST3Component (host));
}

static FUnknown* (createControllerInstance) (Vst::IHostApplication* host)
{
    return static_cast<Vst::IEditController*> (new ArdourSafeVST3EditController (host));
}
} // namespace juce
