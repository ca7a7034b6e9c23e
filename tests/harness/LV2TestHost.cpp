/*
 * Runs the plug-in through lilv in one world kept for the whole process: open instantiates it with
 * the host features and connects every port to buffers here, run stamps the atom headers each
 * block, and saved state travels as a map from key URI to type URI and value bytes. The settings
 * helpers wrap the plug-in's settings under the key uri + ":StateString" as a base64 atom:String,
 * and presets reach the control buffers through lilv's port-value callback. Every call but open
 * needs an instance from a successful open.
 */
#include "LV2TestHost.h"

#include "Parameters/ParameterTable.h"

#include <cstring>

namespace velmo::test
{
//==============================================================================
Lv2World& Lv2World::get()
{
    // Built on first use, so every host in the process shares one loaded world.
    static Lv2World w;
    return w;
}

Lv2World::Lv2World()
{
    world = lilv_world_new();
    const auto load = [this] (const juce::String& folder)
    {
        // Trimming before appending leaves exactly one trailing slash whether or not the folder
        // had one.
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, (folder.trimCharactersAtEnd ("/") + "/").toRawUTF8());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
    };
    // The plug-in classes come from Debian's copy of LV2's core bundle; plug-ins
    // come only from the build tree, never from ~/.lv2 or the system.
    load ("/usr/lib/lv2/core.lv2");
    // Specifications and plug-in classes are read after the core bundle is loaded, so they come
    // from it.
    lilv_world_load_specifications (world);
    lilv_world_load_plugin_classes (world);
    load (VELMO_LV2_BUNDLE_PATH);
    if (juce::File (VELMO_LV2_PRESETS_PATH).isDirectory())
        load (VELMO_LV2_PRESETS_PATH);
    // Stays null when the bundle has no plug-in of this URI; open then fails.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node (uri.toRawUTF8()));
}

Lv2World::~Lv2World()
{
    // Nodes cached by node and presets belong to this world and go before it.
    for (auto& kept : nodes)
        lilv_node_free (kept.second);
    lilv_world_free (world);
}

const LilvNode* Lv2World::node (const char* text)
{
    // operator[] inserts null on a first request, so each URI is created once and its node lives
    // as long as the world.
    auto& n = nodes[text];
    if (n == nullptr)
        n = lilv_new_uri (world, text);
    return n;
}

std::map<juce::String, const LilvNode*> Lv2World::presets()
{
    std::map<juce::String, const LilvNode*> found;
    // Each related resource is loaded first, so its label can be read from the world.
    LilvNodes* related = lilv_plugin_get_related (plugin, node (LV2_PRESETS__Preset));
    LILV_FOREACH (nodes, i, related)
    {
        const auto* preset = lilv_nodes_get (related, i);
        lilv_world_load_resource (world, preset);
        LilvNode* label = lilv_world_get (world, preset, node ("http://www.w3.org/2000/01/rdf-schema#label"), nullptr);
        // A preset without a label is keyed by the empty string; of two presets with the same
        // label, the later one wins.
        const auto key = label != nullptr ? juce::String (lilv_node_as_string (label)) : juce::String();
        lilv_node_free (label);
        // The node taken from related dies with lilv_nodes_free, so a duplicate kept in the cache
        // is returned instead.
        auto& kept = nodes[lilv_node_as_uri (preset)];
        if (kept == nullptr)
            kept = lilv_node_duplicate (preset);
        found[key] = kept;
    }
    lilv_nodes_free (related);
    return found;
}

//==============================================================================
Lv2Host::Lv2Host()
{
    // Controls start at the parameter table's defaults, in the order of the control ports from
    // index 11.
    for (size_t i = 0; i < controls.size(); ++i)
        controls[i] = velmo::parameterTable[i].defaultValue;
}

Lv2Host::~Lv2Host()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

bool Lv2Host::open (double rate, int maxBlock, bool sidechainConnected)
{
    auto& w = Lv2World::get();
    if (w.plugin == nullptr)
        return false;
    // Set before instantiating, since the plug-in reads the options only then.
    hostFeatures.maxBlockLength = maxBlock;
    sequenceType = urids.map (LV2_ATOM__Sequence);
    chunkType = urids.map (LV2_ATOM__Chunk);

    instance = lilv_plugin_instantiate (w.plugin, rate, hostFeatures.get());
    if (instance == nullptr)
        return false;

    for (auto& b : audioIn)
        b.assign ((size_t) maxBlock, 0.0f);
    for (auto& b : audioOut)
        b.assign ((size_t) maxBlock, 0.0f);
    // The buffers hold eight-byte elements, as run counts them, so each holds sequenceSize bytes:
    // with the default 65536 that is 8192 elements.
    events.assign ((size_t) hostFeatures.sequenceSize / 8, 0);
    notifications.assign ((size_t) hostFeatures.sequenceSize / 8, 0);

    // Ports 0 and 1 are the main inputs; 2 and 3 get buffers only with sidechainConnected, and
    // stay unconnected otherwise.
    for (uint32_t p = 0; p < 4; ++p)
        lilv_instance_connect_port (instance, p, p < 2 || sidechainConnected ? audioIn[p].data() : nullptr);
    lilv_instance_connect_port (instance, 4, audioOut[0].data());
    lilv_instance_connect_port (instance, 5, audioOut[1].data());
    lilv_instance_connect_port (instance, 6, events.data());
    lilv_instance_connect_port (instance, 7, notifications.data());
    lilv_instance_connect_port (instance, 8, &latency);
    lilv_instance_connect_port (instance, 9, &freeWheeling);
    lilv_instance_connect_port (instance, 10, &enabled);
    for (uint32_t i = 0; i < controls.size(); ++i)
        lilv_instance_connect_port (instance, 11 + i, &controls[i]);
    lilv_instance_activate (instance);
    return true;
}

void Lv2Host::run (uint32_t frames)
{
    // Reset on every run to an empty sequence, a header and body with no events, timed in frames.
    auto* in = reinterpret_cast<LV2_Atom_Sequence*> (events.data());
    in->atom.type = sequenceType;
    in->atom.size = sizeof (LV2_Atom_Sequence_Body);
    in->body.unit = 0;
    in->body.pad = 0;
    // The output gets a Chunk as large as the buffer minus its header, telling the plug-in how
    // much room it has: 8192 * 8 - 8 = 65528 bytes by default. The plug-in overwrites it, so it is
    // set again each run.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (notifications.data());
    out->atom.type = chunkType;
    out->atom.size = (uint32_t) (notifications.size() * 8 - sizeof (LV2_Atom));
    lilv_instance_run (instance, frames);
}

namespace
{
const LV2_State_Interface* stateOf (LilvInstance* instance)
{
    return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
}

struct Retrieval
{
    Lv2Host* host;
    const Lv2Host::Properties* properties;
};
} // namespace

Lv2Host::Properties Lv2Host::save()
{
    // The callback files each property under its unmapped key URI with its bytes copied; a later
    // store of the same key replaces the earlier.
    struct Store { Lv2Host* host; Properties properties; } store { this, {} };
    const auto* state = stateOf (instance);
    // A plug-in without the state interface yields an empty map.
    if (state == nullptr)
        return {};
    state->save (lilv_instance_get_handle (instance),
                 [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
                 {
                     auto* s = static_cast<Store*> (h);
                     s->properties[s->host->urids.unmap (key)] = { s->host->urids.unmap (type),
                                                                   std::string (static_cast<const char*> (value), size) };
                     return (LV2_State_Status) LV2_STATE_SUCCESS;
                 },
                 &store, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, hostFeatures.get());
    return store.properties;
}

LV2_State_Status Lv2Host::restore (const Properties& properties)
{
    // The callback answers null for keys the map lacks and maps each type URI back to an id.
    Retrieval retrieval { this, &properties };
    return stateOf (instance)->restore (
        lilv_instance_get_handle (instance),
        [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
        {
            auto* r = static_cast<Retrieval*> (h);
            const auto it = r->properties->find (r->host->urids.unmap (key));
            if (it == r->properties->end())
                return nullptr;
            *size = it->second.second.size();
            *type = r->host->urids.map (it->second.first.c_str());
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return it->second.second.data();
        },
        &retrieval, 0, hostFeatures.get());
}

std::string Lv2Host::settingsKey() const { return (Lv2World::uri + ":StateString").toStdString(); }

juce::MemoryBlock Lv2Host::settingsBlock()
{
    const auto saved = save();
    const auto it = saved.find (settingsKey());
    // A missing key, or a value of another type than atom:String, gives an empty block.
    if (it == saved.end() || it->second.first != LV2_ATOM__String)
        return {};
    juce::MemoryBlock block;
    // The stored value carries its terminating null, and c_str stops the text there.
    block.fromBase64Encoding (juce::String (it->second.second.c_str()));
    return block;
}

juce::String Lv2Host::settingsText()
{
    const auto block = settingsBlock();
    if (block.getSize() < 8)
        return {};
    // Bytes 4 to 7 are read as a little-endian text length and the text from byte 8, clipped to
    // the block: a 20-byte block claiming 100 gives 12 bytes. Under 8 bytes gives empty text.
    const auto n = juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) std::min<size_t> (n, block.getSize() - 8));
}

Lv2Host::Properties Lv2Host::settingsProperties (Lv2Host& host, const juce::MemoryBlock& block)
{
    const auto text = block.toBase64Encoding().toStdString();
    // One byte past the text keeps its terminating null inside the string atom.
    return { { host.settingsKey(), { LV2_ATOM__String, std::string (text.c_str(), text.size() + 1) } } };
}

LV2_State_Status Lv2Host::restoreSettingsBlock (const juce::MemoryBlock& block)
{
    return restore (settingsProperties (*this, block));
}

Lv2Host::Properties Lv2Host::stringProperty (const std::string& text)
{
    return { { settingsKey(), { LV2_ATOM__String, std::string (text.c_str(), text.size() + 1) } } };
}

Lv2Host::Properties Lv2Host::intProperty (int32_t value)
{
    // The int's four raw bytes in host byte order, typed atom:Int.
    return { { settingsKey(), { LV2_ATOM__Int, std::string (reinterpret_cast<const char*> (&value), sizeof value) } } };
}

void Lv2Host::setPortValue (const char* symbol, float value)
{
    auto& w = Lv2World::get();
    LilvNode* s = lilv_new_string (w.world, symbol);
    const auto* port = lilv_plugin_get_port_by_symbol (w.plugin, s);
    lilv_node_free (s);
    if (port == nullptr)
        return;
    const auto index = lilv_port_get_index (w.plugin, port);
    // Indexes from 11 are controls and 10 is enabled; audio, event, latency and free-wheeling
    // ports are left alone.
    if (index >= 11 && index < 11 + controls.size())
        controls[index - 11] = value;
    else if (index == 10)
        enabled = value;
}

bool Lv2Host::applyPreset (const LilvNode* preset)
{
    auto& w = Lv2World::get();
    // False only when lilv finds no state for the preset; values in a type or size other than
    // float, double or int32 are dropped by the callback.
    LilvState* state = lilv_state_new_from_world (w.world, &urids.mapFeature, preset);
    if (state == nullptr)
        return false;
    lilv_state_restore (state, instance,
                        [] (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
                        {
                            auto* host = static_cast<Lv2Host*> (self);
                            // lilv hands a port value on in the type the Turtle literal has.
                            if (type == host->urids.map (LV2_ATOM__Float) && size == sizeof (float))
                                host->setPortValue (symbol, *static_cast<const float*> (value));
                            else if (type == host->urids.map (LV2_ATOM__Double) && size == sizeof (double))
                                host->setPortValue (symbol, (float) *static_cast<const double*> (value));
                            else if (type == host->urids.map (LV2_ATOM__Int) && size == sizeof (int32_t))
                                host->setPortValue (symbol, (float) *static_cast<const int32_t*> (value));
                        },
                        this, 0, hostFeatures.get());
    lilv_state_free (state);
    return true;
}
} // namespace velmo::test
