#include "PluginHost.h"

#include <dlfcn.h>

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

    // A JUCE plug-in whose editor was opened keeps its GUI singletons after the last
    // instance has gone; unmapping the module would strand them. Like most hosts, keep
    // a module loaded once it has been used.
    if (instance != nullptr)
    {
        const auto so = juce::File (bundlePath).getChildFile ("Contents/x86_64-linux")
                            .getChildFile (juce::File (bundlePath).getFileNameWithoutExtension() + ".so");
        dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return instance;
}
} // namespace velmo
