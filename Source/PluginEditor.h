/*
 * Declares the editor that the processor creates; it keeps a reference to that processor and
 * paints its own window.
 */
#pragma once

#include "PluginProcessor.h"

class VelmoCompressorAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit VelmoCompressorAudioProcessorEditor (VelmoCompressorAudioProcessor&);
    void paint (juce::Graphics&) override;

private:
    VelmoCompressorAudioProcessor& audioProcessor;
};
