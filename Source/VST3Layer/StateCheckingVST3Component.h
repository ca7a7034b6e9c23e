#pragma once

// Included by VST3Wrapper.cpp after the library's wrapper, whose component it extends.
#include "StateFraming.h"

#include <vector>

namespace juce
{
// The wrapper's component with one check in front of its state reader: a state whose
// framing would take the reader outside the data is refused (see StateFraming.h).
class StateCheckingVST3Component : public JuceVST3Component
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
} // namespace juce
