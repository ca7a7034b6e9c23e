#pragma once

// A small LV2 host on lilv (Debian's library): the built bundle and its presets bundle
// loaded from the build tree, an instance with every feature the plug-in requires,
// its ports as plain arrays, and the state interface driven as a host drives it.
#include "LV2HostFeatures.h"

#include <juce_core/juce_core.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmo::test
{
struct Lv2World
{
    static inline const juce::String uri = "https://www.ombar-audio.com/plugins/velmocompressor";
    static Lv2World& get();

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;

    const LilvNode* node (const char* uri);
    // The plug-in's presets by label, as a host's preset menu lists them.
    std::map<juce::String, const LilvNode*> presets();

private:
    Lv2World();
    ~Lv2World();
    std::map<std::string, LilvNode*> nodes;
};

class Lv2Host
{
public:
    // key -> (type, value bytes)
    using Properties = std::map<std::string, std::pair<std::string, std::string>>;

    Lv2Host();
    ~Lv2Host();

    // Instantiates and activates; the sidechain ports may be left unconnected.
    bool open (double rate, int maxBlock, bool sidechainConnected = true);
    void run (uint32_t frames);

    std::array<std::vector<float>, 4> audioIn;
    std::array<std::vector<float>, 2> audioOut;
    std::array<float, 17> controls {};
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;

    Properties save();
    LV2_State_Status restore (const Properties&);

    // The plug-in's saved settings: the block inside the state, and the text inside it.
    juce::MemoryBlock settingsBlock();
    juce::String settingsText();
    LV2_State_Status restoreSettingsBlock (const juce::MemoryBlock&);
    static Properties settingsProperties (Lv2Host&, const juce::MemoryBlock&);
    Properties stringProperty (const std::string& text);
    Properties intProperty (int32_t value);

    bool applyPreset (const LilvNode* preset);

    // What the plug-in wrote to its notification port in the last run.
    const LV2_Atom_Sequence& notificationsOut() const { return *reinterpret_cast<const LV2_Atom_Sequence*> (notifications.data()); }
    // The options and features it is instantiated with; change them before open().
    Lv2HostFeatures& features() { return hostFeatures; }

    LilvInstance* instance = nullptr;

private:
    // Before urids, which refers into it.
    Lv2HostFeatures hostFeatures;

public:
    UridMap& urids = hostFeatures.urids;

private:
    void setPortValue (const char* symbol, float value);
    std::string settingsKey() const;

    LV2_URID sequenceType = 0, chunkType = 0;
    std::vector<uint64_t> events, notifications;
    std::vector<float> unconnected;
};
} // namespace velmo::test
