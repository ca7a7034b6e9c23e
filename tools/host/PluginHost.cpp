#include "PluginHost.h"

namespace velmo
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::String& bundlePath,
                                                     double sampleRate, int blockSize,
                                                     juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath);

    if (found.isEmpty())
    {
        error = "not a loadable VST3 plug-in: " + bundlePath;
        return nullptr;
    }

    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be instantiated: " + bundlePath;
    return instance;
}
} // namespace velmo
