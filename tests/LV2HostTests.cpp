// Loads the built LV2 bundle from its folder through lilv, Debian's LV2 host library,
// as an LV2 host does, and holds it to the VST3 bundle of the same build: identity,
// ports, presets, sound, state.
#include "harness/AllocationCounter.h"
#include "harness/DefaultState.h"
#include "harness/PresetTable.h"
#include "harness/Signals.h"
#include "Parameters/ParameterTable.h"
#include "harness/LV2TestHost.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <lv2/atom/util.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

using velmo::test::Lv2Host;
using velmo::test::Lv2World;

namespace
{
// The VST3 bundle of the same build; each comparison loads its own fresh instance from it through
// loadVst3.
const juce::String vst3Bundle = VELMO_BUNDLE_PATH;
// The plug-in's parameter count; the bundle has eleven fixed ports before them, so parameter i
// sits at port 11 + i, as PortsAndGroups checks.
constexpr int numParameters = 17;

// A null node gives an empty String, so an absent value fails the comparison that follows instead
// of passing null to lilv_node_as_string.
juce::String nodeText (const LilvNode* node) { return node != nullptr ? juce::String (lilv_node_as_string (node)) : juce::String(); }


// Loads the VST3 at 48 kHz with every bus enabled, so the four-channel buffers of renderVst3 reach
// its sidechain, and prepares it for processBlock. A load failure is recorded with EXPECT and null
// is returned, so each caller must check it.
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (int blockSize)
{
    juce::String error;
    auto plugin = velmo::loadVst3 (vst3Bundle, 48000, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin != nullptr)
    {
        plugin->enableAllBuses();
        // The rate and block size are set before prepareToPlay; the same pair goes to both calls.
        plugin->setRateAndBufferSizeDetails (48000, blockSize);
        plugin->prepareToPlay (48000, blockSize);
    }
    return plugin;
}

// Maps each attribute name of the settings XML to its value as a float. Text that does not parse
// gives an empty map, so a later at() throws and gtest reports the test as failed.
std::map<juce::String, float> valuesIn (const juce::String& settingsXml)
{
    std::map<juce::String, float> values;
    if (auto xml = juce::parseXML (settingsXml))
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            values[xml->getAttributeName (i)] = (float) xml->getAttributeValue (i).getDoubleValue();
    return values;
}
} // namespace

//==============================================================================
TEST (Lv2Bundle, IdentityAsLilvSeesIt)
{
    // The shared lilv world; its plugin is null when the bundle holds no plug-in with the expected
    // URI, which is why each test asserts on it first.
    auto& w = Lv2World::get();
    ASSERT_NE (w.plugin, nullptr) << "no plug-in " << Lv2World::uri << " in " << VELMO_LV2_BUNDLE_PATH;
    EXPECT_TRUE (lilv_plugin_verify (w.plugin));
    EXPECT_EQ (nodeText (lilv_plugin_get_uri (w.plugin)), Lv2World::uri);
    // The identifier must be an https URI, checked on lilv's own URI text rather than through
    // nodeText.
    EXPECT_TRUE (juce::String (lilv_node_as_uri (lilv_plugin_get_uri (w.plugin))).startsWith ("https://"));

    // lilv_plugin_get_name and the author getters return nodes the caller owns, hence each
    // lilv_node_free.
    LilvNode* name = lilv_plugin_get_name (w.plugin);
    EXPECT_EQ (nodeText (name), "VelmoCompressor");
    lilv_node_free (name);
    LilvNode* author = lilv_plugin_get_author_name (w.plugin);
    EXPECT_EQ (nodeText (author), "OMBAR-AUDIO");
    lilv_node_free (author);
    LilvNode* homepage = lilv_plugin_get_author_homepage (w.plugin);
    EXPECT_EQ (nodeText (homepage), "https://www.ombar-audio.com");
    lilv_node_free (homepage);

    // The class node belongs to lilv and is not freed; both the class and its parent class are
    // checked.
    const auto* pluginClass = lilv_plugin_get_class (w.plugin);
    EXPECT_EQ (nodeText (lilv_plugin_class_get_uri (pluginClass)), LV2_CORE__CompressorPlugin);
    EXPECT_EQ (nodeText (lilv_plugin_class_get_parent_uri (pluginClass)), LV2_CORE__DynamicsPlugin);

    // Its own library, in its own folder, reached by the bundle's own file: URI.
    EXPECT_TRUE (nodeText (lilv_plugin_get_bundle_uri (w.plugin)).startsWith ("file://"));
    // lilv_file_uri_parse returns a newly allocated path, freed with lilv_free once it has been
    // compared.
    char* library = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (w.plugin)), nullptr);
    EXPECT_TRUE (juce::File (library).isAChildOf (juce::File (VELMO_LV2_BUNDLE_PATH)));
    lilv_free (library);

    // The required features are sorted before they are joined, so the order of the description
    // does not matter; the expected text lists the three URIs in that sorted order, joined by
    // string-literal concatenation.
    LilvNodes* required = lilv_plugin_get_required_features (w.plugin);
    juce::StringArray features;
    LILV_FOREACH (nodes, i, required)
        features.add (nodeText (lilv_nodes_get (required, i)));
    lilv_nodes_free (required);
    features.sort (false);
    EXPECT_EQ (features.joinIntoString (" "),
               juce::String (LV2_BUF_SIZE__boundedBlockLength " " LV2_OPTIONS__options " " LV2_URID__map));
    // A host can only save and restore the plug-in's settings if the state interface is declared
    // as extension data.
    EXPECT_TRUE (lilv_plugin_has_extension_data (w.plugin, w.node (LV2_STATE__interface)));
}

TEST (Lv2Bundle, PortsAndGroups)
{
    auto& w = Lv2World::get();
    ASSERT_NE (w.plugin, nullptr);
    // Six audio ports, the latency, free-wheeling and enabled ports and the rest make eleven,
    // followed by the parameters.
    ASSERT_EQ (lilv_plugin_get_num_ports (w.plugin), 11u + numParameters);

    // One row per audio port: index, symbol, direction, the group's fragment appended to the
    // plug-in URI, the channel designation, and whether it carries the side-chain property.
    struct AudioRow { uint32_t index; const char* symbol; bool input; const char* group; const char* channel; bool sidechain; };
    const AudioRow audio[] = {
        { 0, "in_left", true, "#in", LV2_PORT_GROUPS__left, false },
        { 1, "in_right", true, "#in", LV2_PORT_GROUPS__right, false },
        { 2, "sidechain_left", true, "#sidechain", LV2_PORT_GROUPS__left, true },
        { 3, "sidechain_right", true, "#sidechain", LV2_PORT_GROUPS__right, true },
        { 4, "out_left", false, "#out", LV2_PORT_GROUPS__left, false },
        { 5, "out_right", false, "#out", LV2_PORT_GROUPS__right, false },
    };
    for (const auto& row : audio)
    {
        SCOPED_TRACE (row.symbol);
        const auto* port = lilv_plugin_get_port_by_index (w.plugin, row.index);
        ASSERT_NE (port, nullptr);
        EXPECT_EQ (nodeText (lilv_port_get_symbol (w.plugin, port)), row.symbol);
        EXPECT_TRUE (lilv_port_is_a (w.plugin, port, w.node (LV2_CORE__AudioPort)));
        EXPECT_TRUE (lilv_port_is_a (w.plugin, port, w.node (row.input ? LV2_CORE__InputPort : LV2_CORE__OutputPort)));
        // The side-chain property is looked up by its full URI, built from the core prefix.
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, w.node (LV2_CORE_PREFIX "isSideChain")), row.sidechain);
        // lilv_port_get returns an owned node, or null, which nodeText turns into an empty string.
        LilvNode* group = lilv_port_get (w.plugin, port, w.node (LV2_PORT_GROUPS__group));
        EXPECT_EQ (nodeText (group), Lv2World::uri + row.group);
        lilv_node_free (group);
        LilvNode* designation = lilv_port_get (w.plugin, port, w.node (LV2_CORE__designation));
        EXPECT_EQ (nodeText (designation), row.channel);
        lilv_node_free (designation);
    }

    // The groups: main in and out, and the sidechain as a second input group that says so.
    const auto groupValue = [&] (const juce::String& group, const char* predicate)
    {
        // A group's subject is the plug-in URI plus its fragment; lilv_world_get returns the first
        // matching value or null.
        LilvNode* subject = lilv_new_uri (w.world, (Lv2World::uri + group).toRawUTF8());
        LilvNode* value = lilv_world_get (w.world, subject, w.node (predicate), nullptr);
        const auto text = nodeText (value);
        lilv_node_free (value);
        lilv_node_free (subject);
        return text;
    };
    EXPECT_EQ (groupValue ("#sidechain", LV2_PORT_GROUPS__sideChainOf), Lv2World::uri + "#in");
    EXPECT_EQ (groupValue ("#sidechain", LV2_CORE__name), "Sidechain");
    EXPECT_EQ (groupValue ("#in", LV2_CORE__name), "Input");
    EXPECT_EQ (groupValue ("#out", LV2_CORE__name), "Output");
    const auto pluginValue = [&] (const char* predicate)
    {
        // Plug-in-level values may be several; only the first is compared, and none gives empty
        // text.
        LilvNodes* values = lilv_plugin_get_value (w.plugin, w.node (predicate));
        const auto text = values != nullptr ? nodeText (lilv_nodes_get_first (values)) : juce::String();
        lilv_nodes_free (values);
        return text;
    };
    EXPECT_EQ (pluginValue (LV2_PORT_GROUPS__mainInput), Lv2World::uri + "#in");
    EXPECT_EQ (pluginValue (LV2_PORT_GROUPS__mainOutput), Lv2World::uri + "#out");

    // The designated ports a host drives: latency out, free-wheeling, and its bypass switch.
    const auto designated = [&] (const char* designation, const char* kind)
    {
        // Returns null when no port of that kind carries the designation, which is what the
        // EXPECT_NE checks catch.
        return lilv_plugin_get_port_by_designation (w.plugin, w.node (kind), w.node (designation));
    };
    EXPECT_NE (designated (LV2_CORE__latency, LV2_CORE__OutputPort), nullptr);
    EXPECT_NE (designated (LV2_CORE__freeWheeling, LV2_CORE__InputPort), nullptr);
    const auto* enabled = designated (LV2_CORE_PREFIX "enabled", LV2_CORE__InputPort);
    ASSERT_NE (enabled, nullptr);
    // The bypass switch is index 10, the last fixed port before the parameters, and it must be a
    // toggle.
    EXPECT_EQ (lilv_port_get_index (w.plugin, enabled), 10u);
    EXPECT_TRUE (lilv_port_has_property (w.plugin, enabled, w.node (LV2_CORE__toggled)));

    // The seventeen parameters, as control ports in the table's order, with its names,
    // defaults, the 0..1 range a host sees, and the switches' texts.
    auto vst3 = loadVst3 (512);
    ASSERT_NE (vst3, nullptr);
    // The VST3's parameters are compared index for index with ports 11 + i, so both must follow
    // the table's order.
    const auto& params = vst3->getParameters();
    // Only the first numParameters are compared; anything past them belongs to the VST3 side
    // alone.
    ASSERT_GE (params.size(), numParameters);   // then the VST3 wrapper's own bypass
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = velmo::parameterTable[i];
        SCOPED_TRACE (row.name);
        const auto* port = lilv_plugin_get_port_by_index (w.plugin, 11u + (uint32_t) i);
        ASSERT_NE (port, nullptr);
        EXPECT_TRUE (lilv_port_is_a (w.plugin, port, w.node (LV2_CORE__ControlPort)));
        EXPECT_TRUE (lilv_port_is_a (w.plugin, port, w.node (LV2_CORE__InputPort)));
        EXPECT_EQ (nodeText (lilv_port_get_symbol (w.plugin, port)), row.id);
        LilvNode* name = lilv_port_get_name (w.plugin, port);
        // getName (100) allows up to 100 characters, so long names are compared in full.
        EXPECT_EQ (nodeText (name), params[i]->getName (100));
        lilv_node_free (name);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        // Each of def, min and max comes back as an owned node, or null when the port lacks it;
        // all three are required here.
        lilv_port_get_range (w.plugin, port, &def, &min, &max);
        ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
        // Exact float equality: the description's default must parse to the very float the table
        // holds.
        EXPECT_EQ (lilv_node_as_float (def), row.defaultValue);
        EXPECT_EQ (lilv_node_as_float (min), 0.0f);
        EXPECT_EQ (lilv_node_as_float (max), 1.0f);
        lilv_node_free (def);
        lilv_node_free (min);
        lilv_node_free (max);

        const bool toggle = row.kind == velmo::ParameterKind::toggle;
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, w.node (LV2_CORE__toggled)), toggle);
        // Hosts hide ports marked so from automation; none of these is.
        EXPECT_FALSE (lilv_port_has_property (w.plugin, port, w.node (LV2_PORT_PROPS__notAutomatic)));
        EXPECT_FALSE (lilv_port_has_property (w.plugin, port, w.node (LV2_PORT_PROPS__notOnGUI)));
        // Scale points are gathered as value-to-label; toggles must label exactly 0 and 1 with the
        // VST3's own texts, and other ports must have none.
        LilvScalePoints* points = lilv_port_get_scale_points (w.plugin, port);
        std::map<float, juce::String> texts;
        LILV_FOREACH (scale_points, p, points)
        {
            const auto* point = lilv_scale_points_get (points, p);
            texts[lilv_node_as_float (lilv_scale_point_get_value (point))] = nodeText (lilv_scale_point_get_label (point));
        }
        lilv_scale_points_free (points);
        if (toggle)
        {
            const std::map<float, juce::String> expected { { 0.0f, params[i]->getText (0.0f, 100) },
                                                           { 1.0f, params[i]->getText (1.0f, 100) } };
            EXPECT_EQ (texts, expected);
        }
        else
            EXPECT_TRUE (texts.empty());
    }
}

//==============================================================================
// Renders the same audio through both bundles, block by block, with the same settings
// reaching both before the same blocks.
namespace
{
// A parameter set to a normalised value before the block of that index, counting blocks from 0.
struct Change { int block, parameter; float value; };

// One render scenario, shared by both renderers so that each bundle sees the same audio, block
// size and parameter schedule.
struct RenderCase
{
    const char* name;
    int blockSize;
    bool sidechainSignal;
    std::vector<Change> changes;   // block 0 is before the first block
    // Runs the VST3 through processBlockBypassed and the LV2 with its enabled port at 0.
    bool hostBypass = false;
};

using Stereo = std::vector<std::vector<float>>;

// Channels 0 and 1 carry the main signal and 2 and 3 the sidechain, which is zero unless the case
// feeds it. The last block can be short: 24000 frames in blocks of 33 make 727 full blocks and one
// of 9.
Stereo renderVst3 (const RenderCase& c, const signals::Stereo& x, const signals::Stereo& side, int frames)
{
    auto plugin = loadVst3 (c.blockSize);
    if (plugin == nullptr)
        return {};
    Stereo out (2, std::vector<float> ((size_t) frames));
    juce::AudioBuffer<float> buffer (4, c.blockSize);
    juce::MidiBuffer midi;
    const auto& params = plugin->getParameters();
    for (int b = 0, start = 0; start < frames; ++b, start += c.blockSize)
    {
        // Changes are applied before their block is processed, so block 0 changes come before any
        // audio.
        for (const auto& change : c.changes)
            if (change.block == b)
                params[change.parameter]->setValueNotifyingHost (change.value);
        const int n = std::min (c.blockSize, frames - start);
        // Resizes to n samples without keeping content and without reallocating, so the short last
        // block reuses the same storage.
        buffer.setSize (4, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const auto f = (size_t) (start + i);
            buffer.setSample (0, i, (float) x.left[f]);
            buffer.setSample (1, i, (float) x.right[f]);
            buffer.setSample (2, i, c.sidechainSignal ? (float) side.left[f] : 0.0f);
            buffer.setSample (3, i, c.sidechainSignal ? (float) side.right[f] : 0.0f);
        }
        if (c.hostBypass)
            plugin->processBlockBypassed (buffer, midi);
        else
            plugin->processBlock (buffer, midi);
        // Only the two main output channels are kept.
        for (int ch = 0; ch < 2; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[(size_t) ch].begin() + start);
    }
    return out;
}

// The same schedule driven through the host's ports: parameter changes go into controls before the
// block they belong to, and the audio goes into the port buffers.
Stereo renderLv2 (const RenderCase& c, const signals::Stereo& x, const signals::Stereo& side, int frames)
{
    Lv2Host host;
    if (! host.open (48000, c.blockSize))
        return {};
    // Set once before any block, as the host's bypass either holds for the whole render or not at
    // all.
    host.enabled = c.hostBypass ? 0.0f : 1.0f;
    Stereo out (2, std::vector<float> ((size_t) frames));
    for (int b = 0, start = 0; start < frames; ++b, start += c.blockSize)
    {
        for (const auto& change : c.changes)
            if (change.block == b)
                host.controls[(size_t) change.parameter] = change.value;
        const int n = std::min (c.blockSize, frames - start);
        for (int i = 0; i < n; ++i)
        {
            const auto f = (size_t) (start + i);
            host.audioIn[0][(size_t) i] = (float) x.left[f];
            host.audioIn[1][(size_t) i] = (float) x.right[f];
            host.audioIn[2][(size_t) i] = c.sidechainSignal ? (float) side.left[f] : 0.0f;
            host.audioIn[3][(size_t) i] = c.sidechainSignal ? (float) side.right[f] : 0.0f;
        }
        // Runs exactly n frames; only the first n samples of each output port are copied out.
        host.run ((uint32_t) n);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (host.audioOut[(size_t) ch].begin(), host.audioOut[(size_t) ch].begin() + n, out[(size_t) ch].begin() + start);
    }
    return out;
}

namespace p = velmo::parameter;
// Audible bus compression, the demo's settings on the 0.001 grid.
const std::vector<Change> busCompression = { { 0, p::threshold, 0.52f }, { 0, p::ratio, 0.179f }, { 0, p::knee, 0.067f },
                                             { 0, p::attack, 0.1f },     { 0, p::release, 0.08f }, { 0, p::output, 0.65f } };

// base is taken by value, so the shared busCompression list is copied and never changed.
std::vector<Change> with (std::vector<Change> base, std::initializer_list<Change> more)
{
    base.insert (base.end(), more);
    return base;
}
} // namespace

TEST (Lv2Hosted, RendersBitForBitLikeTheVst3)
{
    // Half a second at 48 kHz, 24000 frames.
    const int frames = 48000 / 2;
    // Two programmes with different third arguments, giving the sidechain cases a key signal other
    // than the input.
    const auto x = signals::programme (frames, 48000, 3);
    const auto side = signals::programme (frames, 48000, 11);

    // The last row copies busCompression unchanged and only sets hostBypass.
    const RenderCase cases[] = {
        { "defaults", 512, false, {} },
        { "bus compression, blocks of 64", 64, false, busCompression },
        { "sidechain keyed by another signal", 256, true, with (busCompression, { { 0, p::sideChain, 1.0f }, { 0, p::hpf, 0.002f }, { 0, p::lpf, 0.006f } }) },
        { "sidechain input fed but switched off", 256, true, busCompression },
        { "mid/side unlinked, blocks of 100", 100, false, with (busCompression, { { 0, p::midSide, 1.0f }, { 0, p::chLink, 0.0f } }) },
        { "limiter with input gain, blocks of 33", 33, false,
          with (busCompression, { { 0, p::limit, 1.0f }, { 0, p::input, 0.75f }, { 0, p::output, 0.8f }, { 0, p::autoRelease, 1.0f } }) },
        { "dry/wet and RMS", 480, false, with (busCompression, { { 0, p::dryWet, 0.35f }, { 0, p::peakRms, 0.8f } }) },
        { "automation at block boundaries", 128, true,
          with (busCompression, { { 3, p::threshold, 0.3f }, { 3, p::ratio, 0.5f }, { 5, p::midSide, 1.0f }, { 7, p::attack, 0.0f },
                                  { 9, p::enable, 0.0f }, { 12, p::enable, 1.0f }, { 14, p::sideChain, 1.0f }, { 20, p::sideChain, 0.0f },
                                  { 25, p::release, 0.9f }, { 40, p::threshold, 0.6f }, { 41, p::threshold, 0.61f } }) },
        { "power off passes through", 512, false, with (busCompression, { { 0, p::enable, 0.0f } }) },
        { "the host's bypass", 256, false, with (busCompression, {}), true },
    };
    // Each case renders fresh instances of both bundles and compares every sample exactly; ASSERT
    // stops at the first differing frame.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto expected = renderVst3 (c, x, side, frames);
        const auto actual = renderLv2 (c, x, side, frames);
        ASSERT_EQ (expected.size(), 2u);
        ASSERT_EQ (actual.size(), 2u);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < (size_t) frames; ++i)
                ASSERT_EQ (actual[ch][i], expected[ch][i]) << "channel " << ch << " frame " << i;
        // Not a silent or untouched render, except where nothing should happen.
        const bool passesThrough = std::string (c.name).find ("power off") != std::string::npos || c.hostBypass;
        // Frame 1000 of the left output equals the input only in the pass-through cases; in every
        // other case processing must have changed it.
        EXPECT_EQ (expected[0][1000] == (float) x.left[1000], passesThrough);
    }
}

// Hosts give the block lengths in any numeric atom type, Audacity's atom:Int eight
// bytes wide among them: each readable form of the largest block gives an instance
// that renders as the usual one does, with the sidechain left open (read from the
// plug-in's own silence, as long as the largest block). A form that gives no length
// is refused: the bundle requires it.
TEST (Lv2Hosted, BlockLengthOptionsInEveryNumericForm)
{
    using Option = velmo::test::Lv2HostFeatures::BlockLengthOption;
    // The raw bytes of a value, so the option's size follows from the type: an int16_t gives 2
    // bytes, an int64_t 8.
    const auto bytes = [] (auto value)
    {
        std::vector<uint8_t> b (sizeof value);
        std::memcpy (b.data(), &value, sizeof value);
        return b;
    };
    // A maxBlockLength option of the given atom type and bytes.
    const auto max = [] (const char* type, std::vector<uint8_t> value) { return Option { LV2_BUF_SIZE__maxBlockLength, type, std::move (value) }; };
    constexpr int block = 1024;
    // An atom:Int carrying an eight-byte value, under the given key.
    const auto audacity = [&] (const char* key) { return Option { key, LV2_ATOM__Int, bytes ((int64_t) block) }; };

    struct Row
    {
        const char* form;
        std::vector<Option> options;
        bool accepted;
    };
    // Accepted rows must open and render exactly as the usual host does; refused rows must make
    // open fail. The absent row gives only a minBlockLength, so no maximum is ever supplied.
    const Row rows[] = {
        { "Int, 4 bytes", { max (LV2_ATOM__Int, bytes ((int32_t) block)) }, true },
        { "Int, 8 bytes, as Audacity sends all three",
          { audacity (LV2_BUF_SIZE__minBlockLength), audacity (LV2_BUF_SIZE__maxBlockLength), audacity (LV2_BUF_SIZE__nominalBlockLength) }, true },
        { "Long", { max (LV2_ATOM__Long, bytes ((int64_t) block)) }, true },
        { "Float", { max (LV2_ATOM__Float, bytes ((float) block)) }, true },
        { "Double", { max (LV2_ATOM__Double, bytes ((double) block)) }, true },
        { "absent", { Option { LV2_BUF_SIZE__minBlockLength, LV2_ATOM__Int, bytes ((int32_t) 1) } }, false },
        { "zero", { max (LV2_ATOM__Int, bytes ((int32_t) 0)) }, false },
        { "negative", { max (LV2_ATOM__Long, bytes ((int64_t) -block)) }, false },
        { "NaN", { max (LV2_ATOM__Double, bytes (std::numeric_limits<double>::quiet_NaN())) }, false },
        { "Bool", { max (LV2_ATOM__Bool, bytes ((int32_t) 1)) }, false },
        { "Int, 2 bytes", { max (LV2_ATOM__Int, bytes ((int16_t) block)) }, false },
    };

    // Three blocks of 1024 frames, each run at the largest block length.
    const auto x = signals::programme (block * 3, 48000, 5);
    // Feeds only the two main inputs, as the sidechain stays unconnected, and collects the left
    // output of all three blocks, 3072 samples.
    const auto render = [&] (Lv2Host& host)
    {
        std::vector<float> out;
        for (int start = 0; start < block * 3; start += block)
        {
            for (int i = 0; i < block; ++i)
            {
                host.audioIn[0][(size_t) i] = (float) x.left[(size_t) (start + i)];
                host.audioIn[1][(size_t) i] = (float) x.right[(size_t) (start + i)];
            }
            host.run (block);
            out.insert (out.end(), host.audioOut[0].begin(), host.audioOut[0].end());
        }
        return out;
    };
    Lv2Host usual;
    // The third argument false leaves the sidechain ports open.
    ASSERT_TRUE (usual.open (48000, block, false));
    // A threshold of 0.4 makes the plug-in act audibly, which the check on sample 2048 confirms.
    usual.controls[p::threshold] = 0.4f;
    const auto expected = render (usual);
    ASSERT_NE (expected[(size_t) block * 2], (float) x.left[(size_t) block * 2]) << "the plug-in did nothing";

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.form);
        Lv2Host host;
        host.features().setBlockLengthOptions (row.options);
        ASSERT_EQ (host.open (48000, block, false), row.accepted);
        if (! row.accepted)
            continue;
        host.controls[p::threshold] = 0.4f;
        EXPECT_EQ (render (host), expected);
    }
}

// A port that holds no number leaves its parameter where it was, however long it
// stays; the next number moves it.
TEST (Lv2Hosted, NonFinitePortValuesAreIgnored)
{
    // Each non-finite value gets a fresh host, so no case inherits another's state.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        Lv2Host host;
        ASSERT_TRUE (host.open (48000, 256));
        host.controls[p::threshold] = 0.3f;
        host.controls[p::enable] = 1.0f;
        // One block with finite values first, so the plug-in has taken 0.3 and 1 before the bad
        // values arrive.
        host.run (256);
        host.controls[p::threshold] = bad;
        host.controls[p::enable] = bad;
        // Four blocks with the bad values still in the ports, to show that holding them changes
        // nothing.
        for (int i = 0; i < 4; ++i)
            host.run (256);
        auto kept = valuesIn (host.settingsText());
        // The kept settings still show the last finite values, exactly.
        EXPECT_EQ (kept.at ("dbThreshold"), 0.3f);
        EXPECT_EQ (kept.at ("dbEnable"), 1.0f);
        // Output must stay finite while the ports hold no number.
        for (size_t i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (host.audioOut[0][i]));

        // The next finite value is taken within a single block.
        host.controls[p::threshold] = 0.6f;
        host.run (256);
        EXPECT_EQ (valuesIn (host.settingsText()).at ("dbThreshold"), 0.6f);
    }
}

// The plug-in's own changes (here a restored state) stay out of its notifications:
// hosts take a patch:Set there for a property of their own (Ardour warns of each).
TEST (Lv2Hosted, NotificationsCarryNoPatchSet)
{
    // A source instance whose state differs from the defaults, taken only after a run so that the
    // plug-in has picked up the port values.
    Lv2Host source;
    ASSERT_TRUE (source.open (48000, 256));
    source.controls[p::threshold] = 0.25f;
    source.controls[p::midSide] = 1.0f;
    source.run (256);
    const auto changed = source.settingsBlock();

    Lv2Host host;
    ASSERT_TRUE (host.open (48000, 256));
    // The target has run once, so the restore reaches an instance that is already processing.
    host.run (256);
    ASSERT_EQ (host.restoreSettingsBlock (changed), LV2_STATE_SUCCESS);
    int events = 0, patchSets = 0;
    // The URIDs used to recognise atom objects and their patch:Set type.
    const auto objectType = host.urids.map (LV2_ATOM__Object), patchSet = host.urids.map ("http://lv2plug.in/ns/ext/patch#Set");
    // Three blocks, checking the notification sequence the plug-in writes on each run.
    for (int i = 0; i < 3; ++i)
    {
        host.run (256);
        const auto& out = host.notificationsOut();
        // Walks the atom sequence event by event up to its body size.
        for (auto* event = lv2_atom_sequence_begin (&out.body); ! lv2_atom_sequence_is_end (&out.body, out.atom.size, event); event = lv2_atom_sequence_next (event))
        {
            ++events;
            // Only object events whose object type is patch:Set are counted; others are counted as
            // events alone.
            if (event->body.type == objectType && reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == patchSet)
                ++patchSets;
        }
    }
    EXPECT_EQ (patchSets, 0) << "of " << events << " events";
    // The restore itself must still have taken effect.
    EXPECT_EQ (valuesIn (host.settingsText()).at ("dbThreshold"), 0.25f);
}

TEST (Lv2Hosted, ReportsZeroLatency)
{
    Lv2Host host;
    ASSERT_TRUE (host.open (48000, 256));
    // A sentinel value, so the test sees that run writes the latency port.
    host.latency = -1.0f;
    host.run (256);
    EXPECT_EQ (host.latency, 0.0f);
}

TEST (Lv2Hosted, RunAllocatesNothingAndTakesOnlyTheClientsLock)
{
    // Block lengths from a single frame up to the 4096 maximum given to open.
    const int blocks[] = { 1, 64, 4096 };
    for (const bool sidechainConnected : { true, false })
    {
        SCOPED_TRACE (sidechainConnected ? "sidechain connected" : "sidechain left open");
        Lv2Host host;
        ASSERT_TRUE (host.open (48000, 4096, sidechainConnected));
        const auto x = signals::programme (4096, 48000);
        // The same signal goes to all four inputs, so the sidechain has something to detect when
        // it is connected.
        for (int i = 0; i < 4096; ++i)
            for (auto* channel : { &host.audioIn[0], &host.audioIn[1], &host.audioIn[2], &host.audioIn[3] })
                (*channel)[(size_t) i] = (float) x.left[(size_t) i];
        host.controls[velmo::parameter::sideChain] = sidechainConnected ? 1.0f : 0.0f;
        // Kept outside the counting scopes, as the first run after activation may allocate.
        host.run (4096);   // first call after activation
        for (const int block : blocks)
        {
            {
                // Counts allocations, and locks where they can be counted, made while the scope
                // lives.
                allocations::Scope scope;
                for (int b = 0; b < 10; ++b)
                    host.run ((uint32_t) block);
                EXPECT_EQ (scope.made(), 0) << "blocks of " << block;
                // The library's client holds the processor's callback lock around each
                // block (our VST3 process() does not). Nothing of ours locks.
                if (allocations::locksCounted)
                {
                    // Exactly one lock for each of the ten runs.
                    EXPECT_EQ (scope.locks(), 10) << "blocks of " << block;
                }
            }
            // A port that moves on every block goes through our layer's event writer.
            allocations::Scope scope;
            for (int b = 0; b < 10; ++b)
            {
                // Threshold rises by 0.01 on every block and midSide alternates 0 and 1, so every
                // block carries parameter changes.
                host.controls[velmo::parameter::threshold] = 0.3f + 0.01f * (float) b;
                host.controls[velmo::parameter::midSide] = (float) (b % 2);
                host.run ((uint32_t) block);
            }
            EXPECT_EQ (scope.made(), 0) << "moving ports, blocks of " << block;
        }
        // A nonzero sample shows the runs really produced output.
        EXPECT_GT (std::abs (host.audioOut[0][100]), 0.0f);
    }
}

//==============================================================================
TEST (Lv2Hosted, StateRoundTripAndTheVst3sSettingsText)
{
    Lv2Host host;
    ASSERT_TRUE (host.open (48000, 512));
    host.run (512);
    const auto fresh = host.settingsText();
    // A fresh instance that has run once must keep exactly the default settings text.
    EXPECT_EQ (fresh, juce::String (velmo::test::defaultStateXml));

    // Settings made through the ports are saved; a second instance restores them.
    for (const auto& change : busCompression)
        host.controls[(size_t) change.parameter] = change.value;
    host.controls[velmo::parameter::midSide] = 1.0f;
    host.run (512);
    // Saved after a run, so the port values are already part of the state.
    const auto saved = host.save();
    ASSERT_FALSE (saved.empty());

    Lv2Host other;
    ASSERT_TRUE (other.open (48000, 512));
    // Restored into a second instance; equal to the source and unequal to the defaults, so the
    // restore must really have changed something.
    EXPECT_EQ (other.restore (saved), LV2_STATE_SUCCESS);
    EXPECT_EQ (other.settingsText(), host.settingsText());
    EXPECT_NE (other.settingsText(), fresh);

    // The VST3 at the same settings saves the same settings text.
    auto vst3 = loadVst3 (512);
    ASSERT_NE (vst3, nullptr);
    // The same changes made through the VST3's parameters must produce a byte-identical settings
    // block.
    for (const auto& change : busCompression)
        vst3->getParameters()[change.parameter]->setValueNotifyingHost (change.value);
    vst3->getParameters()[velmo::parameter::midSide]->setValueNotifyingHost (1.0f);
    const auto vst3Block = velmo::vst3SettingsBlock (*vst3);
    // Guards against an empty or near-empty block before the byte comparison.
    ASSERT_GT (vst3Block.getSize(), 8u);
    EXPECT_EQ (vst3Block, host.settingsBlock());
}

TEST (Lv2Hosted, RestoresWhatTheVst3Saved)
{
    // Settings made in the VST3 restore the same values in the LV2 and sound the same.
    auto vst3 = loadVst3 (256);
    ASSERT_NE (vst3, nullptr);
    // Normalised values for the seventeen parameters in table order.
    const float values[numParameters] = { 1, 0.004f, 0.6f, 0.5f, 0.3f, 0.55f, 0.4f, 0.1f, 0.05f, 0.2f, 0, 1, 1, 1, 0.6f, 0.45f, 0.9f };
    for (int i = 0; i < numParameters; ++i)
        vst3->getParameters()[i]->setValueNotifyingHost (values[i]);
    const auto block = velmo::vst3SettingsBlock (*vst3);

    Lv2Host host;
    ASSERT_TRUE (host.open (48000, 256));
    EXPECT_EQ (host.restoreSettingsBlock (block), LV2_STATE_SUCCESS);
    // The restored block comes back byte for byte.
    EXPECT_EQ (host.settingsBlock(), block);
    const auto restored = valuesIn (host.settingsText());
    ASSERT_EQ (restored.size(), (size_t) numParameters);
    // The expected value is snapped to the 0.001 grid: 0.004f becomes the nearest step, 4 × 0.001.
    for (int i = 0; i < numParameters; ++i)
        EXPECT_EQ (restored.at (velmo::parameterTable[i].id), juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f).snapToLegalValue (values[i]))
            << velmo::parameterTable[i].id;

    // And the restored LV2 renders what the VST3 renders.
    const auto x = signals::programme (256 * 40, 48000, 7);
    // Cleared on each block, so the VST3's sidechain channels 2 and 3 stay silent.
    juce::AudioBuffer<float> buffer (4, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        for (int i = 0; i < 256; ++i)
        {
            // The assignment writes the same sample into the LV2 input port and the VST3 buffer.
            buffer.setSample (0, i, host.audioIn[0][(size_t) i] = (float) x.left[(size_t) (b * 256 + i)]);
            buffer.setSample (1, i, host.audioIn[1][(size_t) i] = (float) x.right[(size_t) (b * 256 + i)]);
        }
        // Both process the same block; the LV2's left output must equal the VST3's channel 0
        // exactly.
        vst3->processBlock (buffer, midi);
        host.run (256);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (host.audioOut[0][(size_t) i], buffer.getSample (0, i)) << "block " << b << " frame " << i;
    }
}

TEST (Lv2Hosted, DamagedOrForeignStateChangesNothing)
{
    Lv2Host host;
    ASSERT_TRUE (host.open (48000, 512));
    for (const auto& change : busCompression)
        host.controls[(size_t) change.parameter] = change.value;
    host.run (512);
    // The reference text every damaged restore below must leave unchanged.
    const auto before = host.settingsText();
    const auto good = host.settingsBlock();

    // The first half of a good block.
    const auto cut = juce::MemoryBlock (good.getData(), good.getSize() / 2);
    juce::MemoryBlock wrongLength (good);
    // A good block with byte 4 overwritten and the rest left as it was.
    static_cast<char*> (wrongLength.getData())[4] = (char) 0x7f;
    // A different root element carrying an attribute named like one of ours.
    const juce::String foreignXml = "<?xml version=\"1.0\"?> <OTHERPLUGIN dbThreshold=\"0.1\"/>";
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (foreignXml), foreign);
    // The default state with the threshold attribute's text replaced by nan.
    const juce::String nanXml = juce::String (velmo::test::defaultStateXml).replace ("dbThreshold=\"0.8790000081062317\"", "dbThreshold=\"nan\"");
    juce::MemoryBlock withNan;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (nanXml), withNan);

    // Well-formed but for the length in front, so that only the guard keeps it out.
    juce::MemoryBlock defaults;
    // The base64 text of this valid block, after its first '.', is reused below behind a length
    // prefix of 100000.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (juce::String (velmo::test::defaultStateXml)), defaults);

    struct Row { const char* name; Lv2Host::Properties state; bool changesNothing; };
    // Every row is restored into the same host, so any row that changed the state would also fail
    // each row after it.
    const Row rows[] = {
        { "no properties", {}, true },
        { "settings cut in half", Lv2Host::settingsProperties (host, cut), true },
        { "a length past the end", Lv2Host::settingsProperties (host, wrongLength), true },
        { "another plug-in's settings", Lv2Host::settingsProperties (host, foreign), true },
        { "not base64", host.stringProperty ("%%%% not base64 at all \xff\xfe"), true },
        { "an integer where text belongs", host.intProperty (12345), true },
        { "empty text", host.stringProperty (""), true },
        { "a negative length in front", host.stringProperty ("-1.AAAA"), true },
        { "a length of gigabytes in front", host.stringProperty ("2000000000.AAAA"), true },
        { "a length past its characters", host.stringProperty ("100000." + defaults.toBase64Encoding().fromFirstOccurrenceOf (".", false, false).toStdString()), true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The restore's result is ignored; only its effect on the settings is checked.
        host.restore (row.state);
        // A run lets anything that was restored reach the plug-in before the settings are read.
        host.run (512);
        EXPECT_EQ (host.settingsText(), before);
    }

    // A NaN leaves that one value alone and takes the others.
    host.restoreSettingsBlock (withNan);
    const auto values = valuesIn (host.settingsText());
    // The threshold keeps its bus-compression value while the ratio, changed by busCompression,
    // returns to its default, so the other values were taken.
    EXPECT_EQ (values.at ("dbThreshold"), valuesIn (before).at ("dbThreshold"));
    EXPECT_EQ (values.at ("dbRatio"), valuesIn (velmo::test::defaultStateXml).at ("dbRatio"));
}

//==============================================================================
TEST (Lv2Presets, HostListsTheTablesPresetsByName)
{
    auto& w = Lv2World::get();
    ASSERT_NE (w.plugin, nullptr);
    const auto table = velmo::test::presetTable();
    ASSERT_GE (table.size(), 8u);

    juce::StringArray expected, listed;
    for (const auto& preset : table)
        expected.add (preset.name);
    for (const auto& [label, node] : w.presets())
        listed.add (label);
    // Both lists are sorted and compared whole, so a missing, extra or duplicated name fails.
    expected.sort (false);
    listed.sort (false);
    EXPECT_EQ (listed, expected);
}

// lilv hands each preset value on in its literal's type, and some hosts (Qtractor)
// take only atom:Float: every value of every preset is one.
TEST (Lv2Presets, EveryPortValueIsAFloat)
{
    auto& w = Lv2World::get();
    ASSERT_NE (w.plugin, nullptr);
    Lv2Host host;
    const auto presets = w.presets();
    ASSERT_FALSE (presets.empty());
    for (const auto& [label, node] : presets)
    {
        SCOPED_TRACE (label);
        // Builds a state from the preset node with the host's URID map; emit_port_values then
        // calls back once per port value with its symbol and type URID.
        LilvState* state = lilv_state_new_from_world (w.world, &host.urids.mapFeature, node);
        ASSERT_NE (state, nullptr);
        std::map<std::string, std::string> types;
        // The callback is a captureless lambda so it converts to a function pointer; Seen carries
        // the host and the map through the user pointer.
        struct Seen { Lv2Host* host; std::map<std::string, std::string>* types; } seen { &host, &types };
        lilv_state_emit_port_values (state, [] (const char* symbol, void* user, const void*, uint32_t, uint32_t type)
        {
            auto* s = static_cast<Seen*> (user);
            (*s->types)[symbol] = s->host->urids.unmap (type);
        }, &seen);
        lilv_state_free (state);
        // Keyed by symbol, so seventeen entries means one value for each parameter port.
        EXPECT_EQ (types.size(), (size_t) numParameters);
        for (const auto& [symbol, type] : types)
            EXPECT_EQ (type, LV2_ATOM__Float) << symbol;
    }
}

TEST (Lv2Presets, EachPresetSetsItsTablesValues)
{
    auto& w = Lv2World::get();
    ASSERT_NE (w.plugin, nullptr);
    const auto presets = w.presets();
    const auto defaults = valuesIn (velmo::test::defaultStateXml);
    for (const auto& preset : velmo::test::presetTable())
    {
        SCOPED_TRACE (preset.name);
        // Exactly one listed preset has the table's name.
        ASSERT_EQ (presets.count (preset.name), 1u);
        Lv2Host host;
        ASSERT_TRUE (host.open (48000, 512));
        ASSERT_TRUE (host.applyPreset (presets.at (preset.name)));
        host.run (512);

        std::map<juce::String, float> expected;
        // Expected starts from the defaults, keyed by name, and is overlaid with the preset's
        // values; changes counts values that differ from the defaults.
        for (const auto& row : velmo::parameterTable)
            expected[row.name] = defaults.at (row.id);
        int changes = 0;
        for (const auto& [name, value] : preset.values)
        {
            ASSERT_EQ (expected.count (name), 1u) << name;
            changes += expected[name] != value;
            expected[name] = value;
        }
        EXPECT_GE (changes, 3) << "a starting point of its own, not the defaults";

        // Both what the plug-in keeps and what the host's ports show.
        const auto kept = valuesIn (host.settingsText());
        for (int i = 0; i < numParameters; ++i)
        {
            const auto& row = velmo::parameterTable[i];
            // The same step of the 0.001 grid as the table's setting (the last bit of a
            // step depends on the arithmetic that reached it) ...
            EXPECT_EQ (std::lround (kept.at (row.id) * 1000.0), std::lround (expected[row.name] * 1000.0)) << row.name;
            // ... and the host's port holds exactly what the plug-in keeps.
            EXPECT_EQ (host.controls[(size_t) i], kept.at (row.id)) << row.name << " (port)";
        }
    }
}
