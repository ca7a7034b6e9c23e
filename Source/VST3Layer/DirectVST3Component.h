#pragma once

// Included by VST3Wrapper.cpp after the library's wrapper, whose component it extends.
#include "AutomationSlices.h"
#include "StateCheckingVST3Component.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace juce
{
// The component that the bundle registers. Its process() cuts the host's block where the
// host's parameter points lie (see AutomationSlices.h), so that automation lands on its
// frame, and runs each slice on the host's own buffers when it can.
//
// The library's process() holds the processor's callback lock around every block and
// copies every channel into a scratch buffer and back. In the usual arrangement the
// processor can work on the host's own buffers instead, and the lock only keeps out
// suspendProcessing(), which nothing here calls. Anything unusual (a suspended
// processor, double precision, bypass, a bus the host and the processor disagree about,
// missing buffers, output channels that overlap) goes the library's way, slice by slice.
class DirectVST3Component final : public StateCheckingVST3Component
{
public:
    explicit DirectVST3Component (Vst::IHostApplication* h)
        : StateCheckingVST3Component (h)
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

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (book == nullptr)
            return JuceVST3Component::process (data);

        // The transport and the sample size go through the library in a call without
        // audio or parameters: its way for a host to flush parameters.
        Vst::ProcessData control = data;
        control.numSamples = 0;
        control.numInputs = control.numOutputs = 0;
        control.inputs = control.outputs = nullptr;
        control.inputParameterChanges = nullptr;
        control.outputParameterChanges = nullptr;
        if (const auto result = JuceVST3Component::process (control); result != kResultTrue)
            return result;

        auto& processor = getPluginInstance();
        const HostChannels buffers = hostChannels (data);
        velmo::vst3::AutomationSlices slices (data.inputParameterChanges, data.numSamples, canCut (data));
        Steinberg::int32 start = 0, end = 0;
        while (slices.next (start, end, [this] (Vst::ParamID id, Vst::ParamValue value) { take (id, value); }))
        {
            if (buffers.direct && ! processor.isSuspended() && ! (wrapperBypass != nullptr && wrapperBypass->getValue() >= 0.5f))
                processDirectly (buffers, data.processMode == Vst::kOffline, start, end);
            else
                processTheLibrarysWay (data, start, end);
        }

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

    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        const auto result = JuceVST3Component::initialize (context);
        busesMapped = true;
        updateDirectLayout();
        return result;
    }

    // What the host has switched on, followed as the library follows it: every bus off
    // from the first initialisation, when the library maps the buses, then each call for
    // a bus that exists, whatever the library made of it.
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, Steinberg::int32 index, TBool state) override
    {
        const auto result = JuceVST3Component::activateBus (type, dir, index, state);
        const bool input = dir == Vst::kInput;
        if (type == Vst::kAudio && busesMapped && index >= 0 && index < jmin (maxBuses, getPluginInstance().getBusCount (input)))
            (input ? hostInputs : hostOutputs)[index] = state != 0;
        updateDirectLayout();
        return result;
    }

    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        const auto result = JuceVST3Component::setupProcessing (setup);
        updateDirectLayout();
        return result;
    }

    tresult PLUGIN_API setActive (TBool state) override
    {
        const auto result = JuceVST3Component::setActive (state);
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
    // What a slice of the library's way can carry: beyond it a block is not cut.
    static constexpr int maxSliceBuses = 8, maxSliceChannels = 32;

    struct HostChannels
    {
        float* const* in = nullptr;
        float* const* out = nullptr;
        float* const* side = nullptr;
        int mainChannels = 0, sideChannels = 0;
        bool direct = false;
    };

    // A host's value, stored without telling the parameter's listeners: the library tells
    // them, under a lock, on the audio thread, and the only one that hears of a host's
    // change, the wrapper's controller, ignores it (the host gave it the value itself).
    // The editor reads the values when it draws.
    void take (Vst::ParamID id, Vst::ParamValue value) noexcept
    {
        if (auto* parameter = book->getParamForVSTParamID (id))
            if (parameter->getValue() != (float) value)
                parameter->setValue ((float) value);
    }

    // The host's channels, and whether the processor can work on them directly.
    HostChannels hostChannels (const Vst::ProcessData& data) const
    {
        HostChannels h;
        const int layout = directLayout.load (std::memory_order_relaxed);
        if (layout == 0 || data.numSamples <= 0 || getPluginInstance().isUsingDoublePrecision())
            return h;
        h.mainChannels = layout & 0xf;
        h.sideChannels = layout >> 4;
        h.in = channelsOf (data.inputs, data.numInputs, 0, h.mainChannels);
        h.out = channelsOf (data.outputs, data.numOutputs, 0, h.mainChannels);
        h.side = h.sideChannels > 0 ? channelsOf (data.inputs, data.numInputs, 1, h.sideChannels) : nullptr;
        h.direct = h.in != nullptr && h.out != nullptr && (h.sideChannels == 0 || h.side != nullptr)
                && ! overlapping (h.in, h.out, h.side, h.mainChannels, h.sideChannels);
        return h;
    }

    void processDirectly (const HostChannels& buffers, bool offline, Steinberg::int32 start, Steinberg::int32 end)
    {
        const int numSamples = end - start;
        float* channels[4];
        for (int c = 0; c < buffers.mainChannels; ++c)
        {
            float* const out = buffers.out[c] + start;
            const float* const in = buffers.in[c] + start;
            if (out != in)
                std::memmove (out, in, (size_t) numSamples * sizeof (float));
            channels[c] = out;
        }
        for (int c = 0; c < buffers.sideChannels; ++c)
            channels[buffers.mainChannels + c] = buffers.side[c] + start;   // read, never written: the processor has no sidechain output

        auto& processor = getPluginInstance();
        if (processor.isNonRealtime() != offline)
            processor.setNonRealtime (offline);

        AudioBuffer<float> buffer (channels, buffers.mainChannels + buffers.sideChannels, numSamples);
        processor.processBlock (buffer, noMidi);
    }

    // The library's process() on one slice of the host's block, parameters already taken.
    void processTheLibrarysWay (const Vst::ProcessData& data, Steinberg::int32 start, Steinberg::int32 end)
    {
        Vst::ProcessData slice = data;
        slice.numSamples = end - start;
        slice.inputParameterChanges = nullptr;
        slice.outputParameterChanges = nullptr;
        if (start > 0)
        {
            const bool doubles = getPluginInstance().isUsingDoublePrecision();
            int channels = 0;
            slice.inputs = offsetBuses (data.inputs, data.numInputs, start, doubles, sliceBuses[0], channels);
            slice.outputs = offsetBuses (data.outputs, data.numOutputs, start, doubles, sliceBuses[1], channels);
        }
        JuceVST3Component::process (slice);
    }

    Vst::AudioBusBuffers* offsetBuses (Vst::AudioBusBuffers* buses, Steinberg::int32 count, Steinberg::int32 offset,
                                       bool doubles, Vst::AudioBusBuffers* copies, int& channels)
    {
        if (buses == nullptr)
            return nullptr;
        for (Steinberg::int32 b = 0; b < count; ++b)
        {
            copies[b] = buses[b];
            if (buses[b].channelBuffers32 == nullptr)
                continue;
            void** const moved = sliceChannels + channels;
            for (Steinberg::int32 c = 0; c < buses[b].numChannels; ++c)
            {
                void* const p = doubles ? (void*) buses[b].channelBuffers64[c] : (void*) buses[b].channelBuffers32[c];
                moved[c] = p == nullptr ? nullptr
                         : doubles ? (void*) (static_cast<double*> (p) + offset) : (void*) (static_cast<float*> (p) + offset);
            }
            copies[b].channelBuffers32 = reinterpret_cast<Vst::Sample32**> (moved);
            channels += buses[b].numChannels;
        }
        return copies;
    }

    // Whether the host's buffers fit the room that slices of the library's way have.
    static bool canCut (const Vst::ProcessData& data)
    {
        if (data.numSamples <= 0 || data.numInputs > maxSliceBuses || data.numOutputs > maxSliceBuses)
            return false;
        int channels = 0;
        for (const auto& [buses, count] : { std::pair { data.inputs, data.numInputs }, std::pair { data.outputs, data.numOutputs } })
            for (Steinberg::int32 b = 0; buses != nullptr && b < count; ++b)
                channels += jmax (0, (int) buses[b].numChannels);
        return channels <= maxSliceChannels;
    }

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

    // An output channel that is another input channel (copying the inputs over one by one
    // would overwrite an input before it is read), or that is another output channel
    // (each would be processed over the other): the library copies all inputs first and
    // writes the outputs in turn. A channel processed in place is fine.
    static bool overlapping (float* const* in, float* const* out, float* const* side, int mainChannels, int sideChannels)
    {
        for (int o = 0; o < mainChannels; ++o)
        {
            for (int i = 0; i < mainChannels; ++i)
                if (i != o && out[o] == in[i])
                    return true;
            for (int other = 0; other < o; ++other)
                if (out[o] == out[other])
                    return true;
            for (int i = 0; i < sideChannels; ++i)
                if (out[o] == side[i])
                    return true;
        }
        return false;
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
        const bool hostAgrees = hostInputs[0] == (mainIn > 0) && hostInputs[1] == (side > 0) && hostOutputs[0] == (mainOut > 0);
        const bool plain = processor.getBusCount (true) == 2 && processor.getBusCount (false) == 1
                        && mainIn == mainOut && (mainIn == 1 || mainIn == 2) && side <= 2;
        directLayout.store (hostAgrees && plain ? mainIn | side << 4 : 0, std::memory_order_relaxed);
    }

    JuceAudioProcessor* book = nullptr;
    AudioProcessorParameter* wrapperBypass = nullptr;
    MidiBuffer noMidi;

    // Setup calls only.
    bool busesMapped = false;
    bool hostInputs[maxBuses] {}, hostOutputs[maxBuses] {};

    std::atomic<int> directLayout { 0 };

    // Audio thread only: the host's buses and channels moved to a slice's start.
    Vst::AudioBusBuffers sliceBuses[2][maxSliceBuses];
    void* sliceChannels[maxSliceChannels];
};
} // namespace juce
