#pragma once

// The wrapper's mapping of the host's input buses onto the processor's channels,
// specialised before the wrapper uses it: included by VST3Wrapper.cpp ahead of the
// wrapper, whose own includes then find these headers already there. They come in the
// order and with the settings that the wrapper uses.
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_core/system/juce_CompilerWarnings.h>
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>

namespace juce
{
// The library's version takes a copy of each bus's mapping, and with it a std::vector,
// on every process call: two allocations per call on the audio thread. This one reads
// it in place.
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
