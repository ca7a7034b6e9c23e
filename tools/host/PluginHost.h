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

// Loads an LV2 plug-in, named by its bundle's path or by its URI (then found where
// Linux hosts look: ~/.lv2, /usr/lib/lv2, /usr/local/lib/lv2). Same error contract.
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::String& bundlePathOrUri,
                                                    double sampleRate, int blockSize,
                                                    juce::String& error);

// True when the text names an LV2 plug-in by URI rather than a file.
bool looksLikeUri (const juce::String&);
} // namespace velmo
