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
// Linux hosts look: ~/.lv2, /usr/lib/lv2, /usr/local/lib/lv2). A bundle named by path
// is loaded even where ~/.lv2 holds another copy of it; a copy in a system folder is
// refused, since the hosting would load that one. Same error contract.
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::String& bundlePathOrUri,
                                                    double sampleRate, int blockSize,
                                                    juce::String& error);

// True when the text names an LV2 plug-in by URI rather than a file.
bool looksLikeUri (const juce::String&);

// Loads a .vstpreset file's bytes into a hosted VST3 plug-in, as a host's preset menu
// does; false when the plug-in is no VST3 or refuses them.
bool loadVst3Preset (juce::AudioPluginInstance&, const juce::MemoryBlock& presetFile);

// Our settings block inside a hosted VST3 plug-in's state, as JUCE's hosting keeps it:
// after the wrapper's 16-byte VST2 header and 160-byte bank header. Empty when the
// state holds none whole.
juce::MemoryBlock vst3SettingsBlock (juce::AudioPluginInstance&);
} // namespace velmo
