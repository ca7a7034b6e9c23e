// Writes the factory presets as an LV2 presets bundle: each .vstpreset that the build
// made from presets.md, loaded into the VST3 bundle of this build, gives the preset's
// port values and the settings text that the LV2 plug-in saves and restores.
//
//     velmo-lv2-presets VST3_BUNDLE PLUGIN_URI OUT_BUNDLE NAME.vstpreset ...
#include "PluginHost.h"

#include "Parameters/ParameterTable.h"

#include <iostream>

namespace
{
juce::String slug (const juce::String& name)
{
    juce::String s;
    for (auto c : name.toLowerCase())
        s << (juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c) : juce::String ("-"));
    while (s.contains ("--"))
        s = s.replace ("--", "-");
    return s.trimCharactersAtStart ("-").trimCharactersAtEnd ("-");
}

// A port value as a Turtle decimal (or double), never an integer: hosts such as Qtractor
// take a preset's port values only as floats, and lilv hands an integer on as an
// atom:Int. Nine digits give the float back exactly.
juce::String floatLiteral (float value)
{
    auto text = juce::String::formatted ("%.9g", (double) value);
    if (! text.containsAnyOf (".e"))
        return text + ".0";
    if (! text.contains ("."))
        return text.replace ("e", ".0e");
    return text;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        std::cerr << "usage: velmo-lv2-presets VST3_BUNDLE PLUGIN_URI OUT_BUNDLE NAME.vstpreset ...\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String vst3 (argv[1]), uri (argv[2]);
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));

    juce::String manifest, presets;
    const juce::String prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    manifest << prefixes;
    presets << prefixes;
    // The library's client keeps the settings under this key; hosts show its label.
    presets << "<" << uri << ":StateString>\n"
            << "    a <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
            << "    rdfs:label \"VelmoCompressor settings\" ;\n"
            << "    rdfs:range <http://lv2plug.in/ns/ext/atom#String> .\n\n";

    for (int i = 4; i < argc; ++i)
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        juce::MemoryBlock data;
        juce::String error;
        auto plugin = velmo::loadVst3 (vst3, 48000, 512, error);
        if (plugin == nullptr || ! file.loadFileAsData (data) || ! velmo::loadVst3Preset (*plugin, data))
        {
            std::cerr << "cannot load " << file.getFullPathName() << " " << error << "\n";
            return 1;
        }
        // The controller hears of the new state from the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        const auto block = velmo::vst3SettingsBlock (*plugin);
        if (block.isEmpty())
        {
            std::cerr << "no settings in " << file.getFullPathName() << "\n";
            return 1;
        }

        const auto name = file.getFileNameWithoutExtension();
        const auto presetUri = "<" + uri + "/presets/" + slug (name) + ">";
        manifest << presetUri << "\n"
                 << "    a pset:Preset ;\n"
                 << "    lv2:appliesTo <" << uri << "> ;\n"
                 << "    rdfs:seeAlso <presets.ttl> .\n\n";

        presets << presetUri << "\n"
                << "    a pset:Preset ;\n"
                << "    lv2:appliesTo <" << uri << "> ;\n"
                << "    rdfs:label " << quoted (name) << " ;\n"
                << "    lv2:port";
        // The port values are the plug-in's own, from its settings, so that setting the
        // ports and restoring the settings agree to the last bit.
        const auto settings = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        for (int p = 0; p < (int) velmo::parameter::count; ++p)
        {
            const auto* id = velmo::parameterTable[p].id;
            if (settings == nullptr || ! settings->hasAttribute (id))
            {
                std::cerr << "no " << id << " in the settings of " << file.getFullPathName() << "\n";
                return 1;
            }
            const auto value = (float) settings->getDoubleAttribute (id);
            presets << (p == 0 ? " [\n" : " , [\n")
                    << "        lv2:symbol \"" << id << "\" ;\n"
                    << "        pset:value " << floatLiteral (value) << "\n"
                    << "    ]";
        }
        presets << " ;\n"
                << "    state:state [\n"
                << "        <" << uri << ":StateString> " << quoted (block.toBase64Encoding()) << "\n"
                << "    ] .\n\n";
    }

    if (! bundle.createDirectory()
        || ! bundle.getChildFile ("manifest.ttl").replaceWithText (manifest, false, false, "\n")
        || ! bundle.getChildFile ("presets.ttl").replaceWithText (presets, false, false, "\n"))
    {
        std::cerr << "cannot write " << bundle.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
