#include "PluginHost.h"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace velmo
{
namespace
{
// A JUCE plug-in whose editor was opened keeps its GUI singletons after the last
// instance has gone; unmapping the module would strand them. Like most hosts, keep
// a module loaded once it has been used.
void keepLoaded (const juce::File& library)
{
    dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The plug-in URIs a bundle's manifest declares. Manifests state each plug-in as
// "<uri> a lv2:Plugin", which is all that is read here.
juce::StringArray pluginUrisIn (const juce::File& bundle)
{
    const auto text = bundle.getChildFile ("manifest.ttl").loadFileAsString().toStdString();
    static const std::regex statement (R"(<([^<>\s]+)>\s+a\s+(?:lv2:Plugin|<http://lv2plug\.in/ns/lv2core#Plugin>)\s*[;.])");
    juce::StringArray uris;
    for (std::sregex_iterator it (text.begin(), text.end(), statement), end; it != end; ++it)
        uris.add ((*it)[1].str());
    return uris;
}

// Where the library's LV2 hosting looks, in its order; lilv takes the first bundle
// that declares a URI and ignores the others.
juce::Array<juce::File> installedBundles (juce::LV2PluginFormat& format)
{
    juce::Array<juce::File> bundles;
    const auto paths = format.getDefaultLocationsToSearch();
    for (int i = 0; i < paths.getNumPaths(); ++i)
    {
        auto dir = paths[i];
        for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*.lv2", juce::File::findDirectories))
            bundles.add (entry.getFile());
    }
    return bundles;
}

juce::Array<juce::File> installedCopiesOf (juce::LV2PluginFormat& format, const juce::String& uri)
{
    juce::Array<juce::File> copies;
    for (const auto& b : installedBundles (format))
        if (pluginUrisIn (b).contains (uri))
            copies.add (b);
    return copies;
}

// HOME pointed elsewhere for a while, so that "~/.lv2" names no folder.
struct HomeElsewhere
{
    std::optional<std::string> saved;
    HomeElsewhere()
    {
        if (const char* home = std::getenv ("HOME"))
            saved = home;
        setenv ("HOME", "/nonexistent", 1);
    }
    ~HomeElsewhere()
    {
        if (saved)
            setenv ("HOME", saved->c_str(), 1);
        else
            unsetenv ("HOME");
    }
};

// The first plug-in that the format finds at `where`, made at the rate and block size;
// `named` is how errors name it.
std::unique_ptr<juce::AudioPluginInstance> firstPluginOf (juce::AudioPluginFormat& format, const juce::String& where,
                                                          const char* kind, const juce::String& named,
                                                          double sampleRate, int blockSize, juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, where);
    if (found.isEmpty())
    {
        error = juce::String ("not a loadable ") + kind + " plug-in: " + named;
        return nullptr;
    }

    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be instantiated: " + named;
    return instance;
}
} // namespace

bool looksLikeUri (const juce::String& text)
{
    return std::regex_match (text.toStdString(), std::regex ("[A-Za-z][A-Za-z0-9+.-]*:.+"));
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::String& bundlePath,
                                                     double sampleRate, int blockSize,
                                                     juce::String& error)
{
    juce::VST3PluginFormat format;
    auto instance = firstPluginOf (format, bundlePath, "VST3", bundlePath, sampleRate, blockSize, error);
    if (instance != nullptr)
        keepLoaded (juce::File (bundlePath).getChildFile ("Contents/x86_64-linux")
                        .getChildFile (juce::File (bundlePath).getFileNameWithoutExtension() + ".so"));
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::String& bundlePathOrUri,
                                                    double sampleRate, int blockSize,
                                                    juce::String& error)
{
    const bool byUri = looksLikeUri (bundlePathOrUri);
    juce::String uri;
    juce::File bundle;
    if (! byUri)
    {
        bundle = juce::File (bundlePathOrUri);
        const auto uris = pluginUrisIn (bundle);
        if (uris.isEmpty())
        {
            error = "not an LV2 bundle with a plug-in in its manifest.ttl: " + bundlePathOrUri;
            return nullptr;
        }
        uri = uris[0];
    }

    // The library's LV2 hosting reads ~/.lv2 and the system folders as it is made, and
    // lilv keeps the first of two bundles that declare one URI and version. A bundle
    // named by path is meant to win over a copy in ~/.lv2, so the hosting is made
    // while ~ names no folder; a copy in a system folder still comes first.
    std::unique_ptr<juce::LV2PluginFormat> made;
    {
        std::optional<HomeElsewhere> home;
        if (! byUri)
            home.emplace();
        made = std::make_unique<juce::LV2PluginFormat>();
    }
    auto& format = *made;

    if (byUri)
    {
        uri = bundlePathOrUri;
        const auto found = installedCopiesOf (format, uri);
        if (found.isEmpty())
        {
            error = "no LV2 bundle in ~/.lv2, /usr/lib/lv2 or /usr/local/lib/lv2 declares " + uri;
            return nullptr;
        }
        bundle = found.getFirst();
    }
    else
    {
        const auto userFolder = juce::File ("~/.lv2");
        for (const auto& installed : installedCopiesOf (format, uri))
            if (! installed.isAChildOf (userFolder) && installed.getLinkedTarget() != bundle.getLinkedTarget())
            {
                error = uri + " is also installed, in " + installed.getFullPathName()
                        + ", and LV2 hosting loads that one; remove it to load " + bundlePathOrUri;
                return nullptr;
            }
    }

    format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
    auto instance = firstPluginOf (format, uri, "LV2", bundlePathOrUri, sampleRate, blockSize, error);
    if (instance != nullptr)
        for (const auto& so : bundle.findChildFiles (juce::File::findFiles, false, "*.so"))
            keepLoaded (so);
    return instance;
}
bool loadVst3Preset (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& presetFile)
{
    struct Loader : juce::ExtensionsVisitor
    {
        const juce::MemoryBlock& data;
        bool accepted = false;
        explicit Loader (const juce::MemoryBlock& d) : data (d) {}
        void visitVST3Client (const VST3Client& client) override { accepted = client.setPreset (data); }
    } loader (presetFile);
    plugin.getExtensions (loader);
    return loader.accepted;
}

juce::MemoryBlock vst3SettingsBlock (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hosted;
    plugin.getStateInformation (hosted);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock stored;
    stored.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    if (stored.getSize() < 176 + 8)
        return {};
    const auto* block = static_cast<const char*> (stored.getData()) + 176;
    const auto n = juce::ByteOrder::littleEndianInt (block + 4);
    if (9 + (size_t) n > stored.getSize() - 176)
        return {};
    return { block, 9 + (size_t) n };
}
} // namespace velmo
