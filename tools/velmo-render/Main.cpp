// velmo-render: a small command-line VST3 host for VelmoCompressor (or any VST3 bundle).
// For now it lists a bundle's identity and parameters as a host sees them.
#include "PluginHost.h"

#include <cstdio>

namespace
{
int usage()
{
    std::fprintf (stderr, "usage: velmo-render --list PATH.vst3\n");
    // Usage errors exit with 2, while list uses 1 for a bundle it cannot read or load.
    return 2;
}

int list (const juce::String& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // A missing path skips the scan, which leaves found empty so the error below reports it.
    if (juce::File (bundle).exists())
        format.findAllTypesForFile (found, bundle);
    if (found.isEmpty())
    {
        std::fprintf (stderr, "velmo-render: not a loadable VST3 bundle: %s\n", bundle.toRawUTF8());
        return 1;
    }

    // Only the first type found is described, and the check above ensures that one exists.
    const auto& d = *found[0];
    juce::String error;
    // Bus and parameter data come from a live instance loaded at 48 kHz with 512-sample blocks.
    auto plugin = velmo::loadVst3 (bundle, 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "velmo-render: %s\n", error.toRawUTF8());
        return 1;
    }

    std::printf ("%s %s by %s (%s, %s)\n", d.name.toRawUTF8(), d.version.toRawUTF8(),
                 d.manufacturerName.toRawUTF8(), d.pluginFormatName.toRawUTF8(), d.category.toRawUTF8());
    std::printf ("buses: %d in, %d out\n", plugin->getBusCount (true), plugin->getBusCount (false));
    std::printf ("%-5s %-12s %-14s %s\n", "index", "VST3 id", "name", "value");
    const auto params = plugin->getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        // Parameters that are not hosted ones fall back to their index, so the fourth one shows
        // "3".
        const auto id = dynamic_cast<juce::HostedAudioProcessorParameter*> (p) != nullptr
                            ? static_cast<juce::HostedAudioProcessorParameter*> (p)->getParameterID()
                            : juce::String (i);
        // Names are shortened to at most 100 characters.
        std::printf ("%-5d %-12s %-14s %s\n", i, id.toRawUTF8(), p->getName (100).toRawUTF8(),
                     p->getCurrentValueAsText().toRawUTF8());
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Lives until main returns, which keeps JUCE initialised while the plugin is loaded.
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc == 3 && juce::String (argv[1]) == "--list")
        return list (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getFullPathName());
    return usage();
}
