/*
 * Turns a --plugin argument into a bundle path or LV2 URI, loads it as VST3 or LV2, fixes a stereo
 * bus layout, saves and restores plug-in state, and checks and writes output files. A command
 * typically goes pluginOf, then loadPlugin, then configureBuses, then restoreState or saveState.
 * Every problem ends in fail with a one-line reason; defaultBundle has no return after fail, so
 * fail does not return. Outputs are checked early with checkOutput and held in PendingOutputs
 * until commit, after all other work has succeeded.
 */
#include "Session.h"

#include "PluginHost.h"

#include <unistd.h>

namespace velmo::render
{
// Unlike fail, this only warns on stderr, and the command carries on.
void note (const juce::String& message)
{
    std::fprintf (stderr, "velmo-render: note: %s\n", message.toRawUTF8());
}

juce::File fileFromArgument (const juce::String& argument)
{
    // Only a leading "~/" is expanded. Any other relative name resolves against the working
    // directory, and JUCE's getChildFile keeps an absolute path as it is.
    if (argument.startsWith ("~/"))
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (argument.substring (2));
    return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
}

juce::String formatDb (double db, int decimals)
{
    // Anything at or below -199 dB counts as silence; otherwise formatDb(-3.456, 1) gives "-3.5
    // dB".
    if (db <= -199.0)
        return "-inf dB";
    return juce::String (db, decimals) + " dB";
}

juce::File defaultBundle()
{
    // Searched in this order, so a bundle from the build tree, when compiled in, wins over
    // installed ones. isDirectory is used because a VST3 bundle is a directory.
    const juce::File candidates[] = {
#ifdef VELMO_BUILT_BUNDLE
        juce::File (VELMO_BUILT_BUNDLE),
#endif
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/VelmoCompressor.vst3"),
        juce::File ("/usr/local/lib/vst3/VelmoCompressor.vst3"),
        juce::File ("/usr/lib/vst3/VelmoCompressor.vst3"),
    };
    for (const auto& f : candidates)
        if (f.isDirectory())
            return f;
    fail ("no VelmoCompressor.vst3 found in the build tree or ~/.vst3; name a bundle with --plugin PATH.vst3");
}

juce::String pluginOf (const juce::String& argument)
{
    // An empty argument picks the default bundle. An LV2 URI passes through unchanged, and
    // anything else becomes an absolute path.
    if (argument.isEmpty())
        return defaultBundle().getFullPathName();
    if (velmo::looksLikeUri (argument))
        return argument;
    return fileFromArgument (argument).getFullPathName();
}

juce::String pluginLabel (const juce::String& plugin)
{
    if (velmo::looksLikeUri (plugin))
        return plugin;
    const juce::File f (plugin);
    // "/x/VelmoCompressor.vst3" gives "VelmoCompressor", while "/x/comp.lv2" gives "comp.lv2".
    return f.hasFileExtension ("vst3") ? f.getFileNameWithoutExtension() : f.getFileName();
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& plugin, double sampleRate, int blockSize)
{
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // A URI names no file, so the existence and extension checks below apply only to paths.
    if (velmo::looksLikeUri (plugin))
    {
        instance = velmo::loadLv2 (plugin, sampleRate, blockSize, error);
    }
    else
    {
        const juce::File bundle (plugin);
        if (! bundle.exists())
            fail ("no such plug-in bundle: " + plugin);
        if (bundle.hasFileExtension ("vst3"))
            instance = velmo::loadVst3 (plugin, sampleRate, blockSize, error);
        else if (bundle.hasFileExtension ("lv2"))
            instance = velmo::loadLv2 (plugin, sampleRate, blockSize, error);
        else
            fail ("not a VST3 or LV2 bundle (no .vst3 or .lv2 name): " + plugin);
    }
    // The loader's own error is preferred; the generic reason is used only when it left none.
    if (instance == nullptr)
        fail (error.isNotEmpty() ? error : "not a loadable plug-in: " + plugin);
    return instance;
}

void configureBuses (juce::AudioPluginInstance& plugin, bool withSidechain)
{
    if (plugin.getBusCount (true) < 1 || plugin.getBusCount (false) < 1)
        fail (plugin.getName() + " has no main audio input and output");
    if (withSidechain && plugin.getBusCount (true) < 2)
        fail (plugin.getName() + " has no sidechain input");

    // Main buses are set to stereo. The second input bus is stereo only when a sidechain is
    // wanted, and every other extra bus is disabled.
    auto layout = plugin.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    for (int i = 1; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = (withSidechain && i == 1) ? juce::AudioChannelSet::stereo()
                                                                         : juce::AudioChannelSet::disabled();
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    if (plugin.setBusesLayout (layout))
        return;
    // Some plug-ins insist on their extra buses; feed those silence instead.
    for (int i = 1; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = juce::AudioChannelSet::stereo();
    // Enables every extra input, the second one included even when no sidechain was asked for.
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();
    if (! plugin.setBusesLayout (layout))
        fail (plugin.getName() + " does not accept a stereo input and output");
}

int sidechainChannel (const juce::AudioPluginInstance& plugin)
{
    // The extra check on isEnabled matters because configureBuses may leave the second bus
    // disabled. With the stereo main input it sets up, the sidechain starts at channel 2.
    if (plugin.getBusCount (true) < 2 || ! plugin.getBus (true, 1)->isEnabled())
        return -1;
    return plugin.getChannelIndexInProcessBlockBuffer (true, 1, 0);
}

namespace
{
// Runs the stored lambda only when the plug-in is a VST3 client. For other formats use is never
// called, so whatever the lambda fills stays untouched.
struct PresetAccess : juce::ExtensionsVisitor
{
    std::function<void (const VST3Client&)> use;
    void visitVST3Client (const VST3Client& client) override { use (client); }
};
} // namespace

juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin, const juce::File& target)
{
    juce::MemoryBlock block;
    // The target's extension picks the format. A non-VST3 plug-in leaves block empty here, and
    // that ends in the failure below.
    if (target.hasFileExtension ("vstpreset"))
    {
        PresetAccess access;
        access.use = [&] (const juce::ExtensionsVisitor::VST3Client& c) { block = c.getPreset(); };
        plugin.getExtensions (access);
    }
    else
    {
        plugin.getStateInformation (block);
    }
    if (block.isEmpty())
        fail (plugin.getName() + " gave no state to save");
    return block;
}

namespace
{
// Assembles bytes at..at+bytes-1 least significant first: the bytes 30 00 00 00 with bytes = 4
// give 48. The caller must keep the range inside data.
uint64_t littleEndian (const juce::MemoryBlock& data, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes; --i >= 0;)
        v = v << 8 | (uint8_t) data[at + (size_t) i];
    return v;
}

// What is wrong with a .vstpreset file's framing, or empty when the header, the class,
// the chunk list and every chunk it names fit the file and a component state is there.
// The library's reader believes every offset and size in it.
juce::String presetDamage (const juce::MemoryBlock& data, const juce::String& classId)
{
    // The layout follows from the reads below. The header has a 32-byte class at 8 and an 8-byte
    // list offset at 40. Each list entry has a 4-byte id, an 8-byte offset at +4 and an 8-byte
    // length at +12.
    constexpr size_t headerSize = 48, listEntrySize = 20;
    const size_t size = data.getSize();
    if (size < headerSize)
        return "is cut short (" + juce::String ((int) size) + " bytes)";
    const auto fileClass = juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + 8, 32);
    if (classId.isNotEmpty() && fileClass != classId)
        return "is a preset of another plug-in (class " + fileClass.retainCharacters ("0123456789ABCDEFabcdef") + ")";

    const auto listOffset = littleEndian (data, 40, 8);
    // size - 8 cannot wrap because size is at least 48 here. The 8 bytes are the "List" tag plus
    // the 4-byte count.
    if (listOffset < headerSize || listOffset > size - 8 || std::memcmp (data.begin() + listOffset, "List", 4) != 0)
        return "has no chunk list where its header says";
    const auto count = littleEndian (data, (size_t) listOffset + 4, 4);
    // Entries must fit between the list header and the end of the file. With size 200 and
    // listOffset 100, at most (200-100-8)/20 = 4 entries fit.
    if (count == 0 || count > (size - listOffset - 8) / listEntrySize)
        return "has a chunk list that does not fit the file";

    bool component = false;
    for (uint64_t i = 0; i < count; ++i)
    {
        const auto entry = (size_t) (listOffset + 8 + i * listEntrySize);
        const auto offset = littleEndian (data, entry + 4, 8), length = littleEndian (data, entry + 12, 8);
        // A chunk must lie between the header and the list. offset is checked against listOffset
        // first, so listOffset - offset cannot wrap, unlike offset + length.
        if (offset < headerSize || offset > listOffset || length > listOffset - offset)
            return "has a chunk outside the file's data";
        // Only a non-empty "Comp" chunk counts as plug-in state.
        component = component || (std::memcmp (data.begin() + entry, "Comp", 4) == 0 && length > 0);
    }
    if (! component)
        return "holds no plug-in state";
    return {};
}
} // namespace

void restoreState (juce::AudioPluginInstance& plugin, const juce::File& source)
{
    const auto path = source.getFullPathName();
    if (! source.existsAsFile())
        fail ("cannot read " + path + (source.isDirectory() ? ": it is a directory" : ": no such file"));
    juce::MemoryBlock data;
    if (! source.loadFileAsData (data))
        fail ("cannot read " + path);

    // A preset is recognised by its "VST3" magic, not by its name. A file called .vstpreset
    // without that magic is refused, while a preset under another name is still read as one.
    const bool isPreset = data.getSize() >= 4 && std::memcmp (data.getData(), "VST3", 4) == 0;
    if (! isPreset && source.hasFileExtension ("vstpreset"))
        fail (path + " is not a VST3 preset file (damaged, or of another kind)");
    if (isPreset)
    {
        // The class this plug-in writes into its own presets (none known if it writes none).
        juce::MemoryBlock own;
        PresetAccess ownPreset;
        ownPreset.use = [&] (const juce::ExtensionsVisitor::VST3Client& c) { own = c.getPreset(); };
        plugin.getExtensions (ownPreset);
        // Takes the class from the same place in the plug-in's own preset header. An empty classId
        // makes presetDamage skip the class comparison.
        const auto classId = own.getSize() >= 40 ? juce::String::fromUTF8 (static_cast<const char*> (own.getData()) + 8, 32)
                                                  : juce::String();
        if (const auto damage = presetDamage (data, classId); damage.isNotEmpty())
            fail (path + " " + damage + "; nothing was loaded");

        bool accepted = false;
        PresetAccess access;
        access.use = [&] (const juce::ExtensionsVisitor::VST3Client& c) { accepted = c.setPreset (data); };
        plugin.getExtensions (access);
        if (! accepted)
            fail (path + " is a .vstpreset that " + plugin.getName() + " does not accept (damaged state)");
        return;
    }
    // Anything that is not a preset must be JUCE binary XML with a VST3PluginState root holding an
    // IComponent child before it reaches the plug-in.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState") || xml->getChildByName ("IComponent") == nullptr)
        fail (path + " is not a saved plug-in state (write one with --save-state)");
    plugin.setStateInformation (data.getData(), (int) data.getSize());
}

void checkOutput (const juce::File& f, bool force)
{
    const auto path = f.getFullPathName();
    if (f.isDirectory())
        fail ("cannot write " + path + ": it is a directory");
    if (f.exists() && ! force)
        fail (path + " exists (add --force to overwrite it)");
    const auto dir = f.getParentDirectory();
    if (! dir.isDirectory())
        fail ("cannot write " + path + ": no directory " + dir.getFullPathName());
    // The parent directory's write permission is checked here, so the command can stop before any
    // processing.
    if (::access (dir.getFullPathName().toRawUTF8(), W_OK) != 0)
        fail ("cannot write " + path + ": the directory is not writable");
}

void PendingOutputs::add (const juce::File& target, juce::MemoryBlock data)
{
    outputs.emplace_back (target, std::move (data));
}

// Works in two phases. Every target gets a temporary sibling first, and a failed write unwinds
// through the TemporaryFile destructors, which delete their files before any target is touched.
// Only then are the files moved into place.
void PendingOutputs::commit()
{
    std::vector<std::unique_ptr<juce::TemporaryFile>> temporaries;
    for (const auto& [target, data] : outputs)
    {
        temporaries.push_back (std::make_unique<juce::TemporaryFile> (target));
        if (! temporaries.back()->getFile().replaceWithData (data.getData(), data.getSize()))
            fail ("cannot write " + target.getFullPathName());
    }
    for (auto& t : temporaries)
        if (! t->overwriteTargetFileWithTemporary())
            fail ("cannot move " + t->getFile().getFullPathName() + " to " + t->getTargetFile().getFullPathName());
    // Cleared so that a second commit writes nothing again.
    outputs.clear();
}
} // namespace velmo::render
