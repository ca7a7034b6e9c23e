#pragma once

#include "Common.h"
#include "Parameters/ParameterTable.h"

#include <vector>

namespace velmo::render
{
// How VelmoCompressor's editor shows one parameter: shown = scale * value + offset,
// in unit; the plug-in's own table. Switches have no unit.
using Knob = velmo::ParameterInfo;

// The knob for a parameter of the loaded plug-in, or nullptr when the plug-in is not
// VelmoCompressor or the parameter has no physical unit.
const Knob* knobFor (const juce::AudioPluginInstance&, const juce::AudioProcessorParameter&);

// "−24.0 dB", "4.0:1", "on"; empty when nothing better than the host's text is known.
juce::String shownValue (const juce::AudioPluginInstance&, const juce::AudioProcessorParameter&);

juce::String parameterId (const juce::AudioProcessorParameter&);

struct Setting
{
    juce::AudioProcessorParameter* parameter = nullptr;
    float value = 0.0f;    // normalised, as the host sends it
};

// Resolves NAME=VALUE against the plug-in's parameters. NAME is the parameter's name,
// its VST3 id or (for VelmoCompressor) its own ID. VALUE is a plain number 0..1, a
// number with the unit the editor shows, or on/off. Throws Failure (usage) when the
// name is unknown or the value is malformed or out of range.
Setting resolveSetting (const juce::AudioPluginInstance&, const juce::String& assignment);

// Applies settings so that the plug-in sees them before the next processed block.
void applySettings (juce::AudioPluginInstance&, const std::vector<Setting>&);

// Call after prepareToPlay: JUCE's LV2 hosting makes a new instance there from a state
// it saves first, which does not hold the values set since the last block.
void applySettingsAgainIfLost (juce::AudioPluginInstance&, const std::vector<Setting>&);
} // namespace velmo::render
