#pragma once

#include "Parameters.h"

#include <memory>

namespace velmo::render
{
juce::File defaultBundle();

// What --plugin names, as loadPlugin takes it: a full path, or an LV2 URI as written.
juce::String pluginOf (const juce::String& argument);

// How a bench row names a plug-in: a VST3 bundle without its extension, an LV2 bundle
// with it, a URI as written.
juce::String pluginLabel (const juce::String& plugin);

// Loads a VST3 bundle, an LV2 bundle or an LV2 URI, or throws Failure with a one-line
// reason.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& plugin, double sampleRate, int blockSize);

// Stereo main input and output; the second input bus (the sidechain) carries audio
// only when asked for. Throws Failure when the plug-in cannot take that.
void configureBuses (juce::AudioPluginInstance&, bool withSidechain);

// First channel of the sidechain bus inside the process buffer, or -1.
int sidechainChannel (const juce::AudioPluginInstance&);

// The plug-in's state as a host keeps it, or as a .vstpreset file when the name
// ends so; reading accepts either.
juce::MemoryBlock saveState (juce::AudioPluginInstance&, const juce::File& target);
void restoreState (juce::AudioPluginInstance&, const juce::File& source);

// Refuses an output that exists (without force) or cannot be created.
void checkOutput (const juce::File&, bool force);

// Outputs are kept in memory until everything has worked, then written to temporary
// siblings and moved into place, so a failure never leaves a partial file behind.
class PendingOutputs
{
public:
    void add (const juce::File& target, juce::MemoryBlock data);
    void commit();

private:
    std::vector<std::pair<juce::File, juce::MemoryBlock>> outputs;
};
} // namespace velmo::render
