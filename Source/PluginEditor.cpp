/*
 * Gives the processor's editor a fixed window of 960 by 512 pixels, which it paints dark grey with
 * nothing drawn on top.
 */
#include "PluginEditor.h"

VelmoCompressorAudioProcessorEditor::VelmoCompressorAudioProcessorEditor (VelmoCompressorAudioProcessor& p)
    : AudioProcessorEditor (p), audioProcessor (p)
{
    setSize (960, 512);
}

void VelmoCompressorAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkgrey);
}
