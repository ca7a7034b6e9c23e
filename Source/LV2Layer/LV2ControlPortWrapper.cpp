// The bundle's LV2 entry points. The library's client offers the parameters only as
// patch properties, which hosts such as Ardour neither show nor automate; here each
// parameter is also a control port. A port's new value reaches the library's client
// as a patch:Set ahead of the host's own events, so it applies where the client
// applies every change: before the block. Changes the plug-in makes itself (editor,
// restored state) come out of the client's notifications as patch:Sets, which stay
// here: the UI hands them to the host through the control ports, the one way every
// host understands, and the ports' answers are not taken for new changes.

#include "LV2Ports.h"

// The SDK's iteration macros parenthesise their declarations.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include "Plugin/PluginProcessor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* juceLv2Descriptor (uint32_t);
extern "C" const LV2UI_Descriptor* juceLv2UiDescriptor (uint32_t);

namespace velmo::lv2
{
// LV2Turtle.cpp: writes manifest.ttl, dsp.ttl and ui.ttl beside the library.
int writeTurtle (const char* libraryPath);

namespace
{
constexpr auto numParameters = (size_t) velmo::parameter::count;

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// A block length as hosts send it: any numeric atom in any size its type allows
// (Audacity sends an eight-byte atom:Int). Empty when it is no length of one frame
// or more.
std::optional<int32_t> readBlockLength (const LV2_Options_Option& o, const LV2_URID_Map& map)
{
    const auto is = [&] (const char* type, size_t size) { return o.type == map.map (map.handle, type) && o.size == size; };
    const auto read = [&] (auto value)
    {
        std::memcpy (&value, o.value, sizeof value);
        return (double) value;
    };
    double length = 0.0;
    if (is (LV2_ATOM__Int, 4) || is (LV2_ATOM__Long, 4))
        length = read (int32_t {});
    else if (is (LV2_ATOM__Int, 8) || is (LV2_ATOM__Long, 8))
        length = read (int64_t {});
    else if (is (LV2_ATOM__Float, 4))
        length = read (float {});
    else if (is (LV2_ATOM__Double, 8))
        length = read (double {});
    if (! (length >= 1.0))
        return std::nullopt;
    return (int32_t) std::min (length, (double) INT32_MAX);
}

// The host's features with its largest block given to the library as a four-byte
// atom:Int, the one form the library is sure to read; empty when the host gave no
// largest block, which the bundle requires.
struct FeaturesForLibrary
{
    int32_t maxBlockLength = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> copies;
    std::vector<const LV2_Feature*> list;

    bool make (const LV2_Feature* const* features, const LV2_URID_Map& map)
    {
        const auto* hostOptions = static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options));
        if (hostOptions == nullptr)
            return false;
        const auto maxKey = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
        for (auto o = hostOptions; o->key != 0 || o->value != nullptr; ++o)
        {
            if (o->key == maxKey && o->value != nullptr && maxBlockLength == 0)
                if (const auto length = readBlockLength (*o, map))
                {
                    maxBlockLength = *length;
                    options.push_back ({ o->context, o->subject, o->key, sizeof (int32_t),
                                         map.map (map.handle, LV2_ATOM__Int), &maxBlockLength });
                    continue;
                }
            if (o->key != maxKey)
                options.push_back (*o);
        }
        if (maxBlockLength == 0)
            return false;
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        for (auto f = features; *f != nullptr; ++f)
            copies.push_back (std::strcmp ((*f)->URI, LV2_OPTIONS__options) == 0 ? LV2_Feature { LV2_OPTIONS__options, options.data() }
                                                                                  : **f);
        for (auto& f : copies)
            list.push_back (&f);
        list.push_back (nullptr);
        return true;
    }
};

struct Instance
{
    const LV2_Descriptor* library = juceLv2Descriptor (0);
    LV2_Handle inner = nullptr;
    double sampleRate = 0.0;

    std::array<const float*, numParameters> controls {};
    // The last port value seen; a port that still holds it changes nothing, so a value
    // the editor or a restored state set stands until the host moves the port.
    std::array<float, numParameters> passedOn {};

    const LV2_Atom_Sequence* hostEvents = nullptr;
    LV2_Atom_Sequence* hostNotifications = nullptr;
    // The client reads and writes whole sequences; these stand in for the host's when a
    // port value has to go in front of its events, and take the client's notifications,
    // of which the host gets all but the patch:Sets.
    std::vector<uint64_t> events, fromLibrary;
    std::vector<float> silence;

    LV2_Atom_Forge forge {};
    LV2_URID patchSet = 0, patchProperty = 0, patchValue = 0, atomFloat = 0, atomSequence = 0, atomObject = 0, atomUrid = 0;
    LV2_URID settingsKey = 0, atomString = 0;
    std::array<LV2_URID, numParameters> property {};

    // What the plug-in set, for the UI to hand on to the host.
    std::array<std::atomic<float>, numParameters> setByPlugin {};
    std::atomic<uint32_t> setByPluginMask { 0 };

    // A value the UI handed on, until the port shows it: the port's values until then
    // are the host's answers to earlier ones. The float's bits, with a count above them
    // so that each handing-on differs; zero when none is awaited.
    std::array<std::atomic<uint64_t>, numParameters> awaited {};
    std::array<uint64_t, numParameters> awaitedSeen {};
    // A host that never answers (or answers with another value) is waited for a second.
    static constexpr double secondsToAwait = 1.0;
    std::array<double, numParameters> framesAwaited {};

    LV2_URID map (const LV2_URID_Map& m, const std::string& uri) { return m.map (m.handle, uri.c_str()); }

    void prepare (const LV2_URID_Map& m, double rate, uint32_t maxFrames)
    {
        sampleRate = rate;
        lv2_atom_forge_init (&forge, const_cast<LV2_URID_Map*> (&m));
        patchSet = map (m, LV2_PATCH__Set);
        patchProperty = map (m, LV2_PATCH__property);
        patchValue = map (m, LV2_PATCH__value);
        atomFloat = map (m, LV2_ATOM__Float);
        atomSequence = map (m, LV2_ATOM__Sequence);
        atomObject = map (m, LV2_ATOM__Object);
        atomUrid = map (m, LV2_ATOM__URID);
        settingsKey = map (m, std::string (JucePlugin_LV2URI) + propertySeparator + "StateString");
        atomString = map (m, LV2_ATOM__String);
        for (size_t i = 0; i < numParameters; ++i)
        {
            property[i] = map (m, std::string (JucePlugin_LV2URI) + propertySeparator + velmo::parameterTable[i].id);
            passedOn[i] = velmo::parameterTable[i].defaultValue;
        }

        events.assign ((eventPortMinimumSize * 8 + 7) / 8, 0);
        fromLibrary.assign ((eventPortMinimumSize * 4 + 7) / 8, 0);
        silence.assign (maxFrames, 0.0f);

        for (uint32_t p = 0; p < port::audioInputs; ++p)
            library->connect_port (inner, p, silence.data());
        library->connect_port (inner, port::notifications, fromLibrary.data());
    }

    void connect (uint32_t p, void* data)
    {
        if (p >= port::firstParameter && p < port::count)
            controls[p - port::firstParameter] = static_cast<const float*> (data);
        else if (p == port::events)
        {
            hostEvents = static_cast<const LV2_Atom_Sequence*> (data);
            library->connect_port (inner, p, data);
        }
        else if (p == port::notifications)
            hostNotifications = static_cast<LV2_Atom_Sequence*> (data);
        else if (p < port::audioInputs && data == nullptr)
            library->connect_port (inner, p, silence.data());
        else if (p < port::firstParameter)
            library->connect_port (inner, p, data);
    }

    void run (uint32_t frames)
    {
        auto* notifications = reinterpret_cast<LV2_Atom_Sequence*> (fromLibrary.data());
        notifications->atom.size = (uint32_t) (fromLibrary.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
        notifications->atom.type = 0;

        const bool moved = writeMovedPorts (frames);
        library->run (inner, frames);
        if (moved)
            library->connect_port (inner, port::events, const_cast<LV2_Atom_Sequence*> (hostEvents));

        passOnNotifications();
    }

    // Whether the port's new value answers a value the UI handed on: then it is no change.
    bool isAnswer (size_t i, float value, uint32_t frames)
    {
        auto expected = awaited[i].load (std::memory_order_acquire);
        if (expected == 0)
            return false;
        if (expected != awaitedSeen[i])
        {
            awaitedSeen[i] = expected;
            framesAwaited[i] = 0.0;
        }
        float handedOn;
        const auto bits = (uint32_t) expected;
        std::memcpy (&handedOn, &bits, sizeof handedOn);
        const bool answered = VelmoCompressorAudioProcessor::heldValue ((velmo::parameter::Index) i, value)
                              == VelmoCompressorAudioProcessor::heldValue ((velmo::parameter::Index) i, handedOn);
        framesAwaited[i] += frames;
        if (answered || framesAwaited[i] > sampleRate * secondsToAwait)
            awaited[i].compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
        return true;
    }

    // The moved ports as patch:Set events at frame 0, then the host's events; false
    // when no port moved and the client reads the host's sequence itself.
    bool writeMovedPorts (uint32_t frames)
    {
        auto* buffer = reinterpret_cast<uint8_t*> (events.data());
        lv2_atom_forge_set_buffer (&forge, buffer, events.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        bool any = false;
        for (size_t i = 0; i < numParameters; ++i)
        {
            // A port that holds no number is left as if it had not moved.
            if (controls[i] == nullptr || ! std::isfinite (*controls[i]) || *controls[i] == passedOn[i])
            {
                if (awaited[i].load (std::memory_order_relaxed) != 0 && controls[i] != nullptr)
                    isAnswer (i, passedOn[i], frames);
                continue;
            }
            passedOn[i] = *controls[i];
            if (isAnswer (i, passedOn[i], frames))
                continue;
            if (! any)
                lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            any = true;
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, patchSet);
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, property[i]);
            lv2_atom_forge_key (&forge, patchValue);
            lv2_atom_forge_float (&forge, passedOn[i]);
            lv2_atom_forge_pop (&forge, &object);
        }
        if (! any)
            return false;

        if (hostEvents != nullptr && hostEvents->atom.type == atomSequence)
        {
            for (auto* event = lv2_atom_sequence_begin (&hostEvents->body);
                 ! lv2_atom_sequence_is_end (&hostEvents->body, hostEvents->atom.size, event);
                 event = lv2_atom_sequence_next (event))
            {
                // An event that does not fit is dropped: the ports matter more than
                // a transport update, and nothing here may allocate.
                if (! forgeCopy (*event))
                    break;
            }
        }
        lv2_atom_forge_pop (&forge, &sequence);
        library->connect_port (inner, port::events, buffer);
        return true;
    }

    // Copies an event into the forge's sequence; false when it does not fit.
    bool forgeCopy (const LV2_Atom_Event& event)
    {
        const auto bytes = (uint32_t) sizeof (LV2_Atom) + event.body.size;
        if (forge.offset + sizeof (LV2_Atom_Event) + lv2_atom_pad_size (bytes) > forge.size)
            return false;
        lv2_atom_forge_frame_time (&forge, event.time.frames);
        lv2_atom_forge_write (&forge, &event.body, bytes);
        return true;
    }

    const float* patchSetValue (const LV2_Atom_Event& event, size_t& index) const
    {
        if (event.body.type != atomObject)
            return nullptr;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event.body);
        if (object->body.otype != patchSet)
            return nullptr;
        const LV2_Atom* key = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, patchProperty, &key, patchValue, &value, 0);
        if (key == nullptr || value == nullptr || key->type != atomUrid || value->type != atomFloat)
            return nullptr;
        const auto urid = reinterpret_cast<const LV2_Atom_URID*> (key)->body;
        for (index = 0; index < numParameters; ++index)
            if (property[index] == urid)
                return &reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        return nullptr;
    }

    // The client's patch:Sets are kept for the UI, unless the port already holds what
    // the parameter holds; the host gets the other notifications.
    void passOnNotifications()
    {
        const auto* out = reinterpret_cast<const LV2_Atom_Sequence*> (fromLibrary.data());
        if (hostNotifications != nullptr)
        {
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (hostNotifications), hostNotifications->atom.size);
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            if (out->atom.type == atomSequence)
                for (auto* event = lv2_atom_sequence_begin (&out->body); ! lv2_atom_sequence_is_end (&out->body, out->atom.size, event); event = lv2_atom_sequence_next (event))
                {
                    size_t i = 0;
                    if (patchSetValue (*event, i) == nullptr && ! forgeCopy (*event))
                        break;
                }
            lv2_atom_forge_pop (&forge, &sequence);
        }
        if (out->atom.type != atomSequence)
            return;
        for (auto* event = lv2_atom_sequence_begin (&out->body); ! lv2_atom_sequence_is_end (&out->body, out->atom.size, event); event = lv2_atom_sequence_next (event))
        {
            size_t i = 0;
            const auto* value = patchSetValue (*event, i);
            if (value == nullptr)
                continue;
            const bool portHoldsIt = controls[i] != nullptr && std::isfinite (*controls[i])
                                     && VelmoCompressorAudioProcessor::heldValue ((velmo::parameter::Index) i, *controls[i]) == *value;
            if (portHoldsIt)
                continue;
            setByPlugin[i].store (*value, std::memory_order_relaxed);
            setByPluginMask.fetch_or (1u << i, std::memory_order_release);
        }
    }
};

Instance* asInstance (LV2_Handle h) { return static_cast<Instance*> (h); }

const LV2_State_Interface* libraryState()
{
    return static_cast<const LV2_State_Interface*> (juceLv2Descriptor (0)->extension_data (LV2_STATE__interface));
}

// The library sizes its block from the number in front of the settings text before it
// reads a character of it: a damaged session with a negative or huge number there would
// make it allocate gigabytes. Such text is withheld, so the restore changes nothing.
bool plausibleSettingsText (const char* text, size_t size)
{
    const auto* end = std::find (text, text + size, '\0');
    const auto* dot = std::find (text, end, '.');
    if (dot == text || dot == end || dot - text > 9)
        return false;
    uint64_t bytes = 0;
    for (auto* c = text; c != dot; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;
        bytes = bytes * 10 + (uint64_t) (*c - '0');
    }
    // The library reads the text as ASCII.
    if (std::any_of (dot + 1, end, [] (char c) { return (unsigned char) c >= 0x80; }))
        return false;
    return bytes * 8 <= (uint64_t) (end - (dot + 1)) * 6;
}

struct GuardedRetrieval
{
    const Instance* instance;
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;

    static const void* retrieveChecked (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto* g = static_cast<const GuardedRetrieval*> (h);
        const void* value = g->retrieve (g->handle, key, size, type, flags);
        if (value != nullptr && key == g->instance->settingsKey && *type == g->instance->atomString
            && ! plausibleSettingsText (static_cast<const char*> (value), *size))
            return nullptr;
        return value;
    }
};

const LV2_State_Interface stateInterface {
    [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags, const LV2_Feature* const* features)
    {
        return libraryState()->save (asInstance (h)->inner, store, handle, flags, features);
    },
    [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags, const LV2_Feature* const* features)
    {
        GuardedRetrieval guarded { asInstance (h), retrieve, handle };
        return libraryState()->restore (guarded.instance->inner, GuardedRetrieval::retrieveChecked, &guarded, flags, features);
    }
};

struct TurtleRecall
{
    int (*doRecall) (const char*);
};
const TurtleRecall turtleRecall { [] (const char* path) { return writeTurtle (path); } };

const LV2_Descriptor descriptor {
    JucePlugin_LV2URI,
    [] (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features) -> LV2_Handle
    {
        const auto* map = static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map));
        FeaturesForLibrary forLibrary;
        if (map == nullptr || ! forLibrary.make (features, *map))
            return nullptr;
        auto instance = std::make_unique<Instance>();
        instance->inner = instance->library->instantiate (instance->library, rate, bundle, forLibrary.list.data());
        if (instance->inner == nullptr)
            return nullptr;
        instance->prepare (*map, rate, (uint32_t) forLibrary.maxBlockLength);
        return instance.release();
    },
    [] (LV2_Handle h, uint32_t p, void* data) { asInstance (h)->connect (p, data); },
    [] (LV2_Handle h) { asInstance (h)->library->activate (asInstance (h)->inner); },
    [] (LV2_Handle h, uint32_t frames) { asInstance (h)->run (frames); },
    [] (LV2_Handle h) { asInstance (h)->library->deactivate (asInstance (h)->inner); },
    [] (LV2_Handle h)
    {
        std::unique_ptr<Instance> instance (asInstance (h));
        instance->library->cleanup (instance->inner);
    },
    [] (const char* uri) -> const void*
    {
        if (std::strcmp (uri, LV2_STATE__interface) == 0)
            return &stateInterface;
        if (std::strcmp (uri, "https://lv2-extensions.juce.com/turtle_recall") == 0)
            return &turtleRecall;
        return nullptr;
    }
};

//==============================================================================
// The UI: the library's, given the library's instance where the host hands ours.
struct Ui
{
    const LV2UI_Descriptor* library = juceLv2UiDescriptor (0);
    LV2UI_Handle inner = nullptr;
    Instance* plugin = nullptr;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    uint64_t handedOn = 0;

    // Tells the host of the values the plug-in set, so that its ports follow them.
    void handOnPluginChanges()
    {
        auto mask = plugin->setByPluginMask.exchange (0, std::memory_order_acquire);
        for (uint32_t i = 0; mask != 0; ++i, mask >>= 1)
            if ((mask & 1u) != 0)
            {
                const float value = plugin->setByPlugin[i].load (std::memory_order_relaxed);
                uint32_t bits;
                std::memcpy (&bits, &value, sizeof bits);
                plugin->awaited[i].store ((++handedOn << 32) | bits, std::memory_order_release);
                write (controller, port::firstParameter + i, sizeof (float), 0, &value);
            }
    }

    template <typename Interface>
    const Interface* libraryExtension (const char* uri) const
    {
        return static_cast<const Interface*> (library->extension_data (uri));
    }
};

Ui* asUi (LV2UI_Handle h) { return static_cast<Ui*> (h); }

const LV2UI_Idle_Interface idleInterface { [] (LV2UI_Handle h)
{
    auto* ui = asUi (h);
    ui->handOnPluginChanges();
    return ui->libraryExtension<LV2UI_Idle_Interface> (LV2_UI__idleInterface)->idle (ui->inner);
} };

const LV2UI_Resize resizeInterface { nullptr, [] (LV2UI_Feature_Handle h, int width, int height)
{
    auto* ui = asUi (h);
    return ui->libraryExtension<LV2UI_Resize> (LV2_UI__resize)->ui_resize (ui->inner, width, height);
} };

const LV2_Options_Interface optionsInterface {
    [] (LV2_Handle h, LV2_Options_Option* options)
    {
        auto* ui = asUi (h);
        return ui->libraryExtension<LV2_Options_Interface> (LV2_OPTIONS__interface)->get (ui->inner, options);
    },
    [] (LV2_Handle h, const LV2_Options_Option* options)
    {
        auto* ui = asUi (h);
        return ui->libraryExtension<LV2_Options_Interface> (LV2_OPTIONS__interface)->set (ui->inner, options);
    }
};

const LV2UI_Descriptor uiDescriptor {
    VELMO_LV2_UI_URI,
    [] (const LV2UI_Descriptor*, const char* pluginUri, const char* bundle, LV2UI_Write_Function write,
        LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
    {
        auto* plugin = static_cast<Instance*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
        if (plugin == nullptr || write == nullptr)
            return nullptr;

        std::vector<LV2_Feature> copies;
        for (auto f = features; *f != nullptr; ++f)
            copies.push_back (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 ? LV2_Feature { LV2_INSTANCE_ACCESS_URI, plugin->inner }
                                                                                    : **f);
        std::vector<const LV2_Feature*> list;
        for (auto& f : copies)
            list.push_back (&f);
        list.push_back (nullptr);

        auto ui = std::make_unique<Ui>();
        ui->plugin = plugin;
        ui->write = write;
        ui->controller = controller;
        ui->inner = ui->library->instantiate (ui->library, pluginUri, bundle, write, controller, widget, list.data());
        if (ui->inner == nullptr)
            return nullptr;
        return ui.release();
    },
    [] (LV2UI_Handle h)
    {
        std::unique_ptr<Ui> ui (asUi (h));
        ui->library->cleanup (ui->inner);
    },
    [] (LV2UI_Handle h, uint32_t p, uint32_t size, uint32_t format, const void* buffer)
    {
        asUi (h)->library->port_event (asUi (h)->inner, p, size, format, buffer);
    },
    [] (const char* uri) -> const void*
    {
        if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
            return &idleInterface;
        if (std::strcmp (uri, LV2_UI__resize) == 0)
            return &resizeInterface;
        if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
            return &optionsInterface;
        return nullptr;
    }
};
} // namespace
} // namespace velmo::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &velmo::lv2::descriptor : nullptr;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &velmo::lv2::uiDescriptor : nullptr;
}
