// The library's LV2 client, compiled here with its two entry points renamed, so that
// LV2ControlPortWrapper.cpp exports the bundle's own: those add the parameters as
// control ports, the bundle's description and the UI's instance handle around the
// library's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_processors/format_types/juce_LV2Common.h>

namespace juce
{
// The client's audio buffer. It is sized to the largest block when the client
// prepares, then to each block's length with its content kept, which reallocates on the
// audio thread whenever a block is longer than the one before. This one keeps the
// prepared storage and refers to as much of it as each block needs.
template <typename Type>
class VelmoLv2AudioBuffer : public AudioBuffer<Type>
{
public:
    void setSize (int channels, int samples, bool keepContent = false, bool clearExtraSpace = false, bool avoidReallocating = false)
    {
        if (! (keepContent && avoidReallocating && channels <= storage.getNumChannels() && samples <= storage.getNumSamples()))
            storage.setSize (channels, samples, keepContent, clearExtraSpace, avoidReallocating);
        this->setDataToReferTo (storage.getArrayOfWritePointers(), channels, samples);
    }

private:
    AudioBuffer<Type> storage;
};
} // namespace juce

#define AudioBuffer VelmoLv2AudioBuffer
#define lv2_descriptor juceLv2Descriptor
#define lv2ui_descriptor juceLv2UiDescriptor
#include <juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp>
