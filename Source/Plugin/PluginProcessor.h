#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>

#include "Core/CDSP.h"

class VelmoCompressorAudioProcessor : public juce::AudioProcessor
{
public:
    VelmoCompressorAudioProcessor();
    ~VelmoCompressorAudioProcessor() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "VelmoCompressor"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    static int getNumOfLEDs (double level);
    static int getNumOfLEDsGR (double ratio);

    // The float comparison that decides whether an assignment reaches the host:
    // non-finite values are equal only when identical.
    static bool approximatelyEqual (float a, float b) noexcept;
    // Plain-value assignment that notifies host and listeners only on a real change.
    static void setValueNotifyingHost (juce::AudioParameterFloat& parameter, float plainValue);
    // The value a parameter holds, and reports, once a host has given it hostValue: a
    // knob's on its grid, a switch's 0 or 1.
    static float heldValue (velmo::parameter::Index, float hostValue) noexcept;

    // The table's parameters by its index, which is the host's; owned by the
    // AudioProcessor base. A knob's is an AudioParameterFloat, a switch's an
    // AudioParameterBool.
    std::array<juce::RangedAudioParameter*, velmo::parameter::count> parameters {};
    juce::AudioParameterFloat* knob (velmo::parameter::Index) const noexcept;
    juce::AudioParameterBool* toggle (velmo::parameter::Index) const noexcept;

    // Meter values: written by the audio thread once per block, read (and the holds
    // reset) by the editor on the message thread.
    std::atomic<double> levelInL { 0.0 }, levelInR { 0.0 };
    std::atomic<double> levelOutL { 0.0 }, levelOutR { 0.0 };
    std::atomic<int> numOfLEDsInL { 0 }, numOfLEDsInR { 0 };
    std::atomic<int> numOfLEDsOutL { 0 }, numOfLEDsOutR { 0 };
    std::atomic<int> numOfLEDsGR { 0 };
    std::atomic<double> peakHoldIn { 0.0 }, peakHoldOut { 0.0 }, peakHoldGR { 1.0 };
    // Until the first block the readouts are blank (-99.9) and show no reduction.
    std::atomic<double> peakInDb { -99.9 }, peakOutDb { -99.9 }, peakGRDb { 0.0 };

    CDSP cdsp;

private:
    template <typename Sample>
    void runChain (juce::AudioBuffer<Sample>&);
    CDSP::Parameters currentParameters() const noexcept;
    const CDSP::Parameters& parametersAsOf (uint32_t changesSeen) noexcept;

    template <typename Sample>
    void measureInput (const Sample* left, const Sample* right, int numSamples);
    void storeInputLevels (double inL, double inR);
    void measureOutput (double outL, double outR);
    void designFilters (double sampleRate);

    // Bumped by every parameter change, on whichever thread: the audio thread compares it
    // before each frame instead of reading seventeen parameters.
    std::atomic<uint32_t> parameterChanges { 0 };

    // Audio thread only: the parameters as of the change count parametersSeen.
    CDSP::Parameters parametersNow;
    uint32_t parametersSeen = 0;
    bool parametersTaken = false;

    // Audio thread only: what the last block computed, so that unchanged settings and
    // holds cost no exponentials, logarithms or filter designs.
    float designedCorners[2] {};
    double designedRate = 0.0;
    Memo meterInputGain, meterOutputGain, meterReduction, peakInMemo, peakOutMemo, peakGRMemo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoCompressorAudioProcessor)
};
