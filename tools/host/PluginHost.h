#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmo
{
// Loads the first plug-in class of a VST3 bundle the way a host does. On failure
// returns null and puts a one-line reason into error.
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::String& bundlePath,
                                                     double sampleRate, int blockSize,
                                                     juce::String& error);
} // namespace velmo
