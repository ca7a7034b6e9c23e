// libFuzzer target for the LV2 host's way into saved state: the built bundle's
// LV2_State_Interface::restore, with the input as the value of the settings key as a
// host reads it from a session or preset file. Any bytes must be taken or ignored,
// never crash or hang; the instance must still run, and save a state that restores
// to itself.
#include "LV2Layer/LV2Ports.h"
#include "harness/LV2HostFeatures.h"

#include <juce_core/juce_core.h>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace port = velmo::lv2::port;

constexpr uint32_t blockLength = 64;

// One instance for the whole run, as a host keeps one through many session loads.
struct Plugin
{
    velmo::test::Lv2HostFeatures features;
    velmo::test::UridMap& urids = features.urids;

    const LV2_Descriptor* descriptor = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_Handle handle = nullptr;

    std::array<std::array<float, blockLength>, 6> audio {};
    std::vector<uint64_t> events, notifications;
    std::array<float, velmo::parameter::count> controls {};
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;

    LV2_URID settingsKey = 0, stringType = 0, sequenceType = 0, chunkType = 0;

    Plugin()
    {
        void* library = dlopen (VELMO_LV2_BUNDLE_PATH "/libVelmoCompressor.so", RTLD_NOW | RTLD_LOCAL);
        auto entry = library != nullptr ? (const LV2_Descriptor* (*) (uint32_t)) dlsym (library, "lv2_descriptor") : nullptr;
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            std::abort();

        features.maxBlockLength = (int32_t) blockLength;

        settingsKey = urids.map (JucePlugin_LV2URI ":StateString");
        stringType = urids.map (LV2_ATOM__String);
        sequenceType = urids.map (LV2_ATOM__Sequence);
        chunkType = urids.map (LV2_ATOM__Chunk);

        handle = descriptor->instantiate (descriptor, 48000.0, VELMO_LV2_BUNDLE_PATH "/", features.get());
        state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        if (handle == nullptr || state == nullptr)
            std::abort();

        events.assign ((size_t) features.sequenceSize / 8, 0);
        notifications.assign ((size_t) features.sequenceSize / 8, 0);
        for (uint32_t p = 0; p < port::audioInputs + port::audioOutputs; ++p)
            descriptor->connect_port (handle, p, audio[p].data());
        descriptor->connect_port (handle, port::events, events.data());
        descriptor->connect_port (handle, port::notifications, notifications.data());
        descriptor->connect_port (handle, port::latency, &latency);
        descriptor->connect_port (handle, port::freeWheeling, &freeWheeling);
        descriptor->connect_port (handle, port::enabled, &enabled);
        for (uint32_t i = 0; i < controls.size(); ++i)
        {
            controls[i] = velmo::parameterTable[i].defaultValue;
            descriptor->connect_port (handle, port::firstParameter + i, &controls[i]);
        }
        descriptor->activate (handle);
    }

    void run()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (events.data());
        in->atom = { (uint32_t) sizeof (LV2_Atom_Sequence_Body), sequenceType };
        in->body = { 0, 0 };
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (notifications.data());
        out->atom = { (uint32_t) (notifications.size() * 8 - sizeof (LV2_Atom)), chunkType };
        for (size_t i = 0; i < blockLength; ++i)
            for (size_t c = 0; c < port::audioInputs; ++c)
                audio[c][i] = 0.5f * std::sin (0.05f * (float) (i + 7 * c));
        descriptor->run (handle, blockLength);
        for (size_t c = port::outLeft; c <= port::outRight; ++c)
            for (const float s : audio[c])
                if (! std::isfinite (s))
                    std::abort();
    }

    // Hands the value over as a host does, for the settings key only.
    LV2_State_Status restore (const void* value, size_t size, uint32_t type)
    {
        struct Value { const Plugin* plugin; const void* data; size_t size; uint32_t type; } v { this, value, size, type };
        return state->restore (handle,
                               [] (LV2_State_Handle h, uint32_t key, size_t* s, uint32_t* t, uint32_t* flags) -> const void*
                               {
                                   const auto* r = static_cast<const Value*> (h);
                                   if (key != r->plugin->settingsKey)
                                       return nullptr;
                                   *s = r->size;
                                   *t = r->type;
                                   *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                                   return r->data;
                               },
                               &v, 0, features.get());
    }

    // The settings text the plug-in stores: an atom:String ending in its terminator.
    std::string save()
    {
        struct Stored { const Plugin* plugin; std::string text; int count = 0; } stored { this, {} };
        state->save (handle,
                     [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
                     {
                         auto* s = static_cast<Stored*> (h);
                         if (key != s->plugin->settingsKey || type != s->plugin->stringType || size == 0
                             || static_cast<const char*> (value)[size - 1] != '\0')
                             std::abort();
                         s->text.assign (static_cast<const char*> (value), size);
                         ++s->count;
                         return (LV2_State_Status) LV2_STATE_SUCCESS;
                     },
                     &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.get());
        if (stored.count != 1)
            std::abort();
        return stored.text;
    }
};

Plugin& plugin()
{
    static Plugin p;
    return p;
}

// The block inside the text must be the plug-in's own settings block: tag, length,
// text and its terminator.
void checkSettingsBlock (const std::string& text)
{
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (juce::String (text.c_str())) || block.getSize() < 8
        || std::memcmp (block.getData(), "VC2!", 4) != 0
        || juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4) != block.getSize() - 9)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    plugin(); // loaded before fuzzing so that its coverage counts
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;

    auto& p = plugin();
    p.restore (data, size, p.stringType);
    p.run();

    // What it saves now must restore to itself.
    const auto saved = p.save();
    checkSettingsBlock (saved);
    if (p.restore (saved.data(), saved.size(), p.stringType) != LV2_STATE_SUCCESS)
        std::abort();
    p.run();
    if (p.save() != saved)
        std::abort();
    return 0;
}
