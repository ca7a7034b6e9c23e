// The bundle's description, written at build time by the library's helper (through the
// entry point's recall extension) from the processor itself. Ours rather than the
// library's: the library's calls the plug-in a plain lv2:Plugin, gives its parameters
// port properties, leaves the sidechain unmarked, lists an unnamed program as a preset
// and knows nothing of the control ports that LV2ControlPortWrapper.cpp adds.

#include "LV2Ports.h"

#include <JuceHeader.h>

#include <iostream>

namespace velmo::lv2
{
namespace
{
const juce::String uri = JucePlugin_LV2URI;

juce::String quoted (const juce::String& text)
{
    // Backslashes are doubled before quotes are escaped; in the other order the backslash added
    // before each quote would be doubled as well. For example, the text a"b\c becomes "a\"b\\c".
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// Writes a value with six decimal places requested, as a Turtle decimal rather than an integer.
juce::String number (double v)
{
    auto s = juce::String (v, 6);
    // A text without a point, such as "1", would read as a Turtle integer; appending ".0" makes it
    // "1.0".
    return s.containsChar ('.') ? s : s + ".0";
}

// Prefix block for dsp.ttl only; manifest.ttl and ui.ttl each declare the few prefixes they use.
const char* const prefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz:   <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
    "\n";

// "-50 to 0 dB on the panel": what the port's 0..1 means.
juce::String panelRange (const velmo::ParameterInfo& row)
{
    // Called only for knobs; every knob row in the table has a unit, while toggles have none.
    const juce::String unit (row.unit);
    const auto text = [&] (double v)
    {
        // The end points go through the row's shown mapping, scale * v + offset, without the
        // guard, so the comment matches the panel and not the signal path. The threshold row gives
        // -50 at 0 and 0 at 1, each followed by " dB".
        const auto n = juce::String (row.shown (v), row.decimals);
        // A ratio takes its unit as a suffix with no space. The ratio row maps 0 and 1 to 0.5 and
        // 20, each followed by :1.
        return unit == ":1" ? n + ":1" : n + " " + unit;
    };
    return text (0.0) + " to " + text (1.0) + " on the panel";
}

// Entry file of the bundle. It names the binary and points to dsp.ttl for the plug-in. Only when
// the processor has an editor does it also declare the X11 UI in the same binary and point to
// ui.ttl.
juce::String manifest (const juce::String& binary, bool hasEditor)
{
    juce::String os;
    os << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
          "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n\n"
       << "<" << uri << ">\n"
          "    a lv2:Plugin ;\n"
          "    lv2:binary <" << binary << "> ;\n"
          "    rdfs:seeAlso <dsp.ttl> .\n";
    if (hasEditor)
        os << "\n<" VELMO_LV2_UI_URI ">\n"
              "    a ui:X11UI ;\n"
              "    lv2:binary <" << binary << "> ;\n"
              "    rdfs:seeAlso <ui.ttl> .\n";
    return os;
}

// Properties of one audio port, without the surrounding brackets; the caller writes those between
// ports. group is the fragment of a port group declared in dsp (in, sidechain or out), and channel
// is the port-groups designation, left or right.
juce::String audioPort (const char* kind, uint32_t index, const char* symbol, const juce::String& name,
                        const char* group, const char* channel, bool sidechain)
{
    juce::String os;
    os << "        a lv2:" << kind << " , lv2:AudioPort ;\n"
          "        lv2:index " << (int) index << " ;\n"
          "        lv2:symbol \"" << symbol << "\" ;\n"
          "        lv2:name " << quoted (name) << " ;\n"
          "        pg:group <" << uri << "#" << group << "> ;\n"
          "        lv2:designation pg:" << channel << " ;\n";
    // Only the sidechain ports are marked as a sidechain and as optional, so a host may leave them
    // unconnected.
    if (sidechain)
        os << "        lv2:portProperty lv2:isSideChain , lv2:connectionOptional ;\n";
    return os;
}

// Builds dsp.ttl in this order: the three port groups, the project, then the plug-in node. The
// plug-in node has one bracketed port list holding the audio, atom, host-control and parameter
// ports.
juce::String dsp (juce::AudioProcessor& processor)
{
    // Requires a second input bus, the sidechain that the processor declares after its main input.
    // The bus names label the groups and, with L or R appended, the ports.
    const auto inName = processor.getBus (true, 0)->getName();
    const auto sideName = processor.getBus (true, 1)->getName();
    const auto outName = processor.getBus (false, 0)->getName();
    // A version such as 1.4.2 gives minor 4 and micro 2. The major part is not written, and a
    // missing part reads as an empty string and so as 0.
    const auto versionParts = juce::StringArray::fromTokens (JucePlugin_VersionString, ".", "");

    juce::String os (prefixes);
    // The sidechain group is tied to the main input group, and the output group names the main
    // input as its source.
    os << "<" << uri << "#in>\n"
          "    a pg:InputGroup , pg:StereoGroup ;\n"
          "    lv2:symbol \"in\" ;\n"
          "    lv2:name " << quoted (inName) << " .\n\n"
       << "<" << uri << "#sidechain>\n"
          "    a pg:InputGroup , pg:StereoGroup ;\n"
          "    pg:sideChainOf <" << uri << "#in> ;\n"
          "    lv2:symbol \"sidechain\" ;\n"
          "    lv2:name " << quoted (sideName) << " .\n\n"
       << "<" << uri << "#out>\n"
          "    a pg:OutputGroup , pg:StereoGroup ;\n"
          "    pg:source <" << uri << "#in> ;\n"
          "    lv2:symbol \"out\" ;\n"
          "    lv2:name " << quoted (outName) << " .\n\n";

    // The maintainer belongs to a doap:Project, which the plug-in names.
    os << "<" << uri << "#project>\n"
          "    a doap:Project ;\n"
          "    doap:name \"" JucePlugin_Name "\" ;\n"
          "    doap:homepage <" JucePlugin_ManufacturerWebsite "> ;\n"
          "    doap:maintainer [\n"
          "        a foaf:Organization ;\n"
          "        foaf:name \"" JucePlugin_Manufacturer "\" ;\n"
          "        foaf:homepage <" JucePlugin_ManufacturerWebsite "> ;\n"
          "        foaf:mbox <mailto:" JucePlugin_ManufacturerEmail ">\n"
          "    ] .\n\n";

    os << "<" << uri << ">\n"
          "    a lv2:Plugin , lv2:CompressorPlugin ;\n"
          "    doap:name \"" JucePlugin_Name "\" ;\n"
          "    rdfs:comment \"A stereo dynamics compressor with external sidechain, mid/side and a 0 dBFS limiter.\" ;\n"
          "    doap:license <https://spdx.org/licenses/GPL-3.0> ;\n"
          "    lv2:project <" << uri << "#project> ;\n"
          "    lv2:minorVersion " << versionParts[1].getIntValue() << " ;\n"
          "    lv2:microVersion " << versionParts[2].getIntValue() << " ;\n";
    // Matches the manifest, which declares the UI under the same condition.
    if (processor.hasEditor())
        os << "    ui:ui <" VELMO_LV2_UI_URI "> ;\n";
    // The host must provide URID mapping, options and bounded block lengths, and the maximum block
    // length is the option taken from them. The port list opened here is closed only after the
    // parameter loop.
    os << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
          "    lv2:extensionData state:interface ;\n"
          "    lv2:requiredFeature urid:map , opts:options , bufs:boundedBlockLength ;\n"
          "    opts:supportedOption bufs:maxBlockLength ;\n"
          "    pg:mainInput <" << uri << "#in> ;\n"
          "    pg:mainOutput <" << uri << "#out> ;\n"
          "    lv2:port [\n";

    // Each port body is followed by the separator that opens the next one. Indices come from the
    // constants in LV2Ports.h, so the order written here need not be index order.
    os << audioPort ("InputPort", port::mainInLeft, "in_left", inName + " L", "in", "left", false) << "    ] , [\n"
       << audioPort ("InputPort", port::mainInRight, "in_right", inName + " R", "in", "right", false) << "    ] , [\n"
       << audioPort ("InputPort", port::sideLeft, "sidechain_left", sideName + " L", "sidechain", "left", true) << "    ] , [\n"
       << audioPort ("InputPort", port::sideRight, "sidechain_right", sideName + " R", "sidechain", "right", true) << "    ] , [\n"
       << audioPort ("OutputPort", port::outLeft, "out_left", outName + " L", "out", "left", false) << "    ] , [\n"
       << audioPort ("OutputPort", port::outRight, "out_right", outName + " R", "out", "right", false) << "    ] , [\n";

    // Atom input for time-position events and atom output for patch messages come first. Then come
    // the latency, free-wheeling and enabled control ports that the host drives, all hidden from
    // generic UIs. The enabled port is left open; the loop's separator or the final line closes
    // it.
    os << "        a lv2:InputPort , atom:AtomPort ;\n"
          "        lv2:index " << (int) port::events << " ;\n"
          "        lv2:symbol \"events\" ;\n"
          "        lv2:name \"Events\" ;\n"
          "        atom:bufferType atom:Sequence ;\n"
          "        atom:supports time:Position ;\n"
          "        rsz:minimumSize " << (int) eventPortMinimumSize << " ;\n"
          "        lv2:designation lv2:control ;\n"
          "        lv2:portProperty lv2:connectionOptional ;\n"
          "    ] , [\n"
          "        a lv2:OutputPort , atom:AtomPort ;\n"
          "        lv2:index " << (int) port::notifications << " ;\n"
          "        lv2:symbol \"notifications\" ;\n"
          "        lv2:name \"Notifications\" ;\n"
          "        atom:bufferType atom:Sequence ;\n"
          "        atom:supports patch:Message ;\n"
          "        rsz:minimumSize " << (int) eventPortMinimumSize << " ;\n"
          "        lv2:designation lv2:control ;\n"
          "        lv2:portProperty lv2:connectionOptional ;\n"
          "    ] , [\n"
          "        a lv2:OutputPort , lv2:ControlPort ;\n"
          "        lv2:index " << (int) port::latency << " ;\n"
          "        lv2:symbol \"latency\" ;\n"
          "        lv2:name \"Latency\" ;\n"
          "        lv2:designation lv2:latency ;\n"
          "        lv2:portProperty lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n"
          "        units:unit units:frame ;\n"
          "    ] , [\n"
          "        a lv2:InputPort , lv2:ControlPort ;\n"
          "        lv2:index " << (int) port::freeWheeling << " ;\n"
          "        lv2:symbol \"freeWheeling\" ;\n"
          "        lv2:name \"Free Wheeling\" ;\n"
          "        lv2:designation lv2:freeWheeling ;\n"
          "        lv2:default 0.0 ;\n"
          "        lv2:minimum 0.0 ;\n"
          "        lv2:maximum 1.0 ;\n"
          "        lv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
          "    ] , [\n"
          "        a lv2:InputPort , lv2:ControlPort ;\n"
          "        lv2:index " << (int) port::enabled << " ;\n"
          "        lv2:symbol \"enabled\" ;\n"
          "        lv2:name \"Enabled\" ;\n"
          "        lv2:designation lv2:enabled ;\n"
          "        lv2:default 1.0 ;\n"
          "        lv2:minimum 0.0 ;\n"
          "        lv2:maximum 1.0 ;\n"
          "        lv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n";

    const auto& parameters = processor.getParameters();
    // Port i of the parameter block is table row i and the processor's parameter i. writeTurtle
    // checks that the counts match before calling, and the processor adds its parameters in table
    // order.
    for (int i = 0; i < (int) velmo::parameter::count; ++i)
    {
        const auto& row = velmo::parameterTable[i];
        // The name comes from the parameter itself, cut to at most 100 characters.
        auto* parameter = parameters[i];
        // Every parameter port carries the parameter's 0..1 value, and its default is the table's,
        // which is already in 0..1.
        os << "    ] , [\n"
              "        a lv2:InputPort , lv2:ControlPort ;\n"
              "        lv2:index " << (int) port::firstParameter + i << " ;\n"
              "        lv2:symbol \"" << row.id << "\" ;\n"
              "        lv2:name " << quoted (parameter->getName (100)) << " ;\n"
              "        lv2:default " << number (row.defaultValue) << " ;\n"
              "        lv2:minimum 0.0 ;\n"
              "        lv2:maximum 1.0 ;\n";
        // A toggle gets two scale points, labelled with the parameter's own text for 0 and 1. A
        // knob gets one step per grid point (1 / 0.001 rounds to 1000, plus 1 gives 1001 steps
        // from 0 to 1) and a comment giving its panel range.
        if (row.kind == velmo::ParameterKind::toggle)
            os << "        lv2:portProperty lv2:toggled ;\n"
                  "        lv2:scalePoint [ rdfs:label " << quoted (parameter->getText (0.0f, 100)) << " ; rdf:value 0.0 ] ,\n"
                  "            [ rdfs:label " << quoted (parameter->getText (1.0f, 100)) << " ; rdf:value 1.0 ] ;\n";
        else
            os << "        pprop:rangeSteps " << juce::roundToInt (1.0 / velmo::valueStep) + 1 << " ;\n"
                  "        rdfs:comment " << quoted (panelRange (row)) << " ;\n";
    }
    // Closes the last parameter port and the plug-in node.
    os << "    ] .\n";
    return os;
}

// Requirements and offers of ui.ttl. The UI needs direct access to the plug-in instance, along
// with URID mapping, a parent window and the idle interface. It reads the scale factor option.
juce::String uiTurtle()
{
    return "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
           "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n"
           "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n"
           "<" VELMO_LV2_UI_URI ">\n"
           "    lv2:requiredFeature urid:map , ui:parent , ui:idleInterface ,\n"
           "        <http://lv2plug.in/ns/ext/instance-access> ;\n"
           "    lv2:optionalFeature ui:noUserResize , ui:resize , opts:options ;\n"
           "    lv2:extensionData ui:idleInterface , ui:resize , opts:interface ;\n"
           "    opts:supportedOption ui:scaleFactor .\n";
}
} // namespace

// Entry point for the build step. It writes manifest.ttl, dsp.ttl and ui.ttl next to the library
// at libraryPath and returns 0, or returns 1 after a message on standard error.
int writeTurtle (const char* libraryPath)
{
    // JUCE stays initialised while the processor exists; declared later, the processor is
    // destroyed first.
    const juce::ScopedJuceInitialiser_GUI juce;
    // The wrapper type is set only around creation, so this processor is built as an LV2 instance
    // and any processor created afterwards is not.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    // With every bus enabled, the sidechain's channels count in the input total checked below.
    processor->enableAllBuses();

    // The client numbers its ports from these; the constants in LV2Ports.h must agree.
    if (processor->getTotalNumInputChannels() != (int) port::audioInputs
        || processor->getTotalNumOutputChannels() != (int) port::audioOutputs
        || processor->getParameters().size() != (int) velmo::parameter::count)
    {
        // Nothing is written on a mismatch.
        std::cerr << "the processor's channels or parameters differ from LV2Ports.h\n";
        return 1;
    }

    // A relative libraryPath is taken from the current working directory, and the .ttl files go
    // beside the library.
    const auto library = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (libraryPath));
    // Only the file name, URL-escaped, goes into the manifest, since the binary is referenced
    // relative to the bundle.
    const auto binary = juce::URL::addEscapeChars (library.getFileName(), false);
    // All three texts are built before any file is written. ui.ttl is written even when the
    // manifest does not refer to it.
    const std::pair<const char*, juce::String> files[] = {
        { "manifest.ttl", manifest (binary, processor->hasEditor()) },
        { "dsp.ttl", dsp (*processor) },
        { "ui.ttl", uiTurtle() },
    };
    // Written without Unicode header bytes and with \n line endings. The loop stops at the first
    // failure, and any files already written stay in place.
    for (const auto& [name, text] : files)
        if (! library.getSiblingFile (name).replaceWithText (text, false, false, "\n"))
        {
            std::cerr << "cannot write " << library.getSiblingFile (name).getFullPathName() << "\n";
            return 1;
        }
    return 0;
}
} // namespace velmo::lv2
