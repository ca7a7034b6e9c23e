// The LV2 editor as a host opens it: the X11 UI that the built bundle describes, found
// through lilv and made by its binary's lv2ui_descriptor, in a parent window of the
// test's own, with the plug-in instance handed over (instance-access) and run between
// the UI's idle calls as a host's audio thread would run it. Its pictures are held to
// the VST3 editor's, pixel for pixel.
#include "harness/EditorXServer.h"
#include "harness/LV2TestHost.h"
#include "LV2Layer/LV2Ports.h"
#include "EditorPicture.h"
#include "PluginHost.h"
#include "XGrabImage.h"

#include <gtest/gtest.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>

using velmo::test::Lv2Host;
using velmo::test::Lv2World;

namespace
{
const juce::String vst3Bundle = juce::File (VELMO_BUNDLE_PATH).getFullPathName();

// The bundle's X11 UI as a host finds it: from the plug-in's description.
struct UiLibrary
{
    static const UiLibrary& get()
    {
        static const UiLibrary ui;
        return ui;
    }

    std::string uri, bundle;
    std::set<std::string> requiredFeatures;
    const LV2UI_Descriptor* descriptor = nullptr;

private:
    UiLibrary()
    {
        auto& w = Lv2World::get();
        if (w.plugin == nullptr)
            return;
        LilvUIs* uis = lilv_plugin_get_uis (w.plugin);
        LILV_FOREACH (uis, i, uis)
        {
            const LilvUI* ui = lilv_uis_get (uis, i);
            if (! lilv_ui_is_a (ui, w.node (LV2_UI__X11UI)))
                continue;
            uri = lilv_node_as_uri (lilv_ui_get_uri (ui));
            char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
            char* folder = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
            bundle = folder;
            // Never closed: a JUCE module whose editor was opened keeps GUI singletons.
            void* library = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
            lilv_free (binary);
            lilv_free (folder);

            LilvNodes* required = lilv_world_find_nodes (w.world, lilv_ui_get_uri (ui), w.node (LV2_CORE__requiredFeature), nullptr);
            LILV_FOREACH (nodes, n, required)
                requiredFeatures.insert (lilv_node_as_uri (lilv_nodes_get (required, n)));
            lilv_nodes_free (required);

            if (auto entry = library != nullptr ? (LV2UI_DescriptorFunction) dlsym (library, "lv2ui_descriptor") : nullptr)
                for (uint32_t index = 0; entry (index) != nullptr && descriptor == nullptr; ++index)
                    if (uri == entry (index)->URI)
                        descriptor = entry (index);
            break;
        }
        lilv_uis_free (uis);
    }
};

std::vector<Window> childrenOf (Display* display, Window window)
{
    Window root = 0, above = 0, *list = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree (display, window, &root, &above, &list, &count) != 0)
        result.assign (list, list + count);
    if (list != nullptr)
        XFree (list);
    return result;
}

// One opening of the UI, with the features a host hands over, and the host's side of
// its port protocol: a value the UI writes moves the host's port.
class UiHost
{
public:
    UiHost (Lv2Host& pluginToShow, Display* displayToUse, std::optional<float> scale)
        : plugin (pluginToShow), display (displayToUse), ui (UiLibrary::get())
    {
        // Away from the screen's corner, where the VST3 editor's pictures are taken.
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 24, 16, 64, 64, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        if (scale.has_value())
        {
            scaleFactor = *scale;
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, plugin.urids.map (LV2_UI__scaleFactor), sizeof (float),
                                 plugin.urids.map (LV2_ATOM__Float), &scaleFactor });
        }
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        featureStore = { { LV2_URID__map, &plugin.urids.mapFeature },
                         { LV2_URID__unmap, &plugin.urids.unmapFeature },
                         { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (plugin.instance) },
                         { LV2_UI__parent, reinterpret_cast<void*> (parent) },
                         { LV2_UI__resize, &resize },
                         { LV2_UI__idleInterface, nullptr },
                         { LV2_OPTIONS__options, options.data() } };
        for (auto& f : featureStore)
            features.push_back (&f);
        features.push_back (nullptr);

        if (ui.descriptor == nullptr)
            return;
        handle = ui.descriptor->instantiate (ui.descriptor, Lv2World::uri.toRawUTF8(), ui.bundle.c_str(), write, this,
                                             &widget, features.data());
        idleInterface = static_cast<const LV2UI_Idle_Interface*> (ui.descriptor->extension_data (LV2_UI__idleInterface));
    }

    ~UiHost()
    {
        close();
        XDestroyWindow (display, parent);
        XSync (display, False);
    }

    bool isOpen() const { return handle != nullptr && idleInterface != nullptr; }

    std::vector<std::string> missingFeatures() const
    {
        std::vector<std::string> missing;
        for (const auto& uri : ui.requiredFeatures)
            if (std::none_of (featureStore.begin(), featureStore.end(), [&] (auto& f) { return uri == f.URI; }))
                missing.push_back (uri);
        return missing;
    }

    void close()
    {
        if (handle != nullptr)
            ui.descriptor->cleanup (handle);
        handle = nullptr;
    }

    // Idle calls for a while, each followed by a block of the plug-in unless it is held;
    // false once the UI asks to be closed.
    bool idleFor (int milliseconds, bool runPlugin = true)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        do
        {
            if (idleInterface->idle (handle) != 0)
                return false;
            if (runPlugin)
                plugin.run (256);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        } while (std::chrono::steady_clock::now() < end);
        return true;
    }

    template <typename Condition>
    bool idleUntil (Condition condition, int maxMilliseconds = 5000)
    {
        for (int waited = 0; waited < maxMilliseconds && ! condition(); waited += 10)
            if (! idleFor (10))
                return false;
        return condition();
    }

    // The UI once it has painted and settled, as the parent window shows it.
    bool picture (velmo::x11::Picture& result, std::string& error)
    {
        return velmo::x11::grabSettledWindow (
                   parent, [this] (int attempt) { idleFor (attempt == 0 ? 250 : 100); },
                   [this] { return requestedSize; }, result, error)
               && result.settled;
    }

    juce::Point<int> screenPosition() const
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates (display, parent, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return { x, y };
    }

    Lv2Host& plugin;
    Display* display;
    Window parent = 0;
    LV2UI_Widget widget = nullptr;
    std::pair<int, int> requestedSize { 0, 0 };
    std::map<uint32_t, std::vector<float>> written; // port -> values, in order

private:
    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        auto* host = static_cast<UiHost*> (controller);
        if (protocol != 0 || size != sizeof (float))
            return;
        const float value = *static_cast<const float*> (buffer);
        host->written[port].push_back (value);
        if (port >= velmo::lv2::port::firstParameter && port < velmo::lv2::port::count)
            host->plugin.controls[port - velmo::lv2::port::firstParameter] = value;
    }

    const UiLibrary& ui;
    float scaleFactor = 1.0f;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;
    LV2UI_Resize resize { this, [] (LV2UI_Feature_Handle h, int width, int height)
    {
        auto* host = static_cast<UiHost*> (h);
        host->requestedSize = { width, height };
        XResizeWindow (host->display, host->parent, (unsigned) width, (unsigned) height);
        XSync (host->display, False);
        return 0;
    } };
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
};

struct XConnection
{
    XConnection() : display (XOpenDisplay (nullptr)) {}
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    Display* display;
};

int differingPixels (const velmo::x11::Picture& a, const velmo::x11::Picture& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += a.pixels[(size_t) (y * a.width + x)] != b.pixels[(size_t) (y * b.width + x)];
    return count;
}

void savePng (const juce::Image& image, const juce::String& name)
{
    const auto* dir = std::getenv ("VELMO_RENDER_DIR");
    const auto file = (dir != nullptr ? juce::File (dir) : juce::File::getCurrentWorkingDirectory()).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out))
        std::cout << "[   INFO   ] wrote " << file.getFullPathName() << "\n";
}

int openFileDescriptors()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
}

//==============================================================================
// At the host's scale, or at none, the UI shows what the VST3 editor shows at that
// scale: the same renderer draws the same panel, so every pixel must agree.
TEST (Lv2Editor, ShowsTheVst3EditorsPictureAtEachScale)
{
    if (! velmo::x11::hasDisplay())
        GTEST_SKIP() << "no X display (and no Xvfb to start one)";
    ASSERT_NE (UiLibrary::get().descriptor, nullptr) << "no X11 UI in " << VELMO_LV2_BUNDLE_PATH;
    velmo::x11::installErrorCounter();
    const int errorsBefore = velmo::x11::errorCount();
    XConnection x;
    ASSERT_NE (x.display, nullptr);

    struct Row
    {
        std::optional<float> scale;
        int width, height;
    };
    for (const auto& row : { Row { std::nullopt, 960, 512 }, Row { 2.0f, 1920, 1024 } })
    {
        const float scale = row.scale.value_or (1.0f);
        SCOPED_TRACE ("scale " + std::to_string (scale) + (row.scale ? "" : " (no option)"));

        juce::String error;
        auto vst3 = velmo::loadVst3 (vst3Bundle, 48000.0, 512, error);
        ASSERT_NE (vst3, nullptr) << error;
        const auto expected = velmo::pictureOfEditor (*vst3, scale, error);
        ASSERT_TRUE (expected.isValid()) << error;
        ASSERT_EQ (expected.getWidth(), row.width);
        ASSERT_EQ (expected.getHeight(), row.height);

        Lv2Host plugin;
        ASSERT_TRUE (plugin.open (48000.0, 512));
        UiHost ui (plugin, x.display, row.scale);
        ASSERT_TRUE (ui.isOpen());
        EXPECT_TRUE (ui.missingFeatures().empty()) << "the UI requires " << ui.missingFeatures().front();
        ASSERT_NE (ui.widget, nullptr);
        EXPECT_EQ (childrenOf (x.display, ui.parent), std::vector<Window> { (Window) reinterpret_cast<uintptr_t> (ui.widget) });

        velmo::x11::Picture shown;
        std::string grabError;
        ASSERT_TRUE (ui.picture (shown, grabError)) << grabError << (shown.isUniform() ? " (nothing painted)" : " (never settled)");
        EXPECT_EQ (ui.requestedSize, std::pair (row.width, row.height));

        const auto lv2 = velmo::x11::toImage (shown);
        int differences = -1;
        if (lv2.getBounds() == expected.getBounds())
        {
            differences = 0;
            for (int py = 0; py < row.height; ++py)
                for (int px = 0; px < row.width; ++px)
                    differences += lv2.getPixelAt (px, py) != expected.getPixelAt (px, py);
            std::cout << "[   INFO   ] scale " << scale << ": " << row.width * row.height << " pixels compared, "
                      << differences << " differ\n";
            EXPECT_EQ (differences, 0);
        }

        if (differences != 0 || std::getenv ("VELMO_RENDER_DIR") != nullptr)
        {
            const auto suffix = juce::String (scale, 0) + "x.png";
            savePng (lv2, "lv2-editor-" + suffix);
            savePng (expected, "vst3-editor-" + suffix);
        }
    }
    EXPECT_EQ (velmo::x11::errorCount(), errorsBefore) << velmo::x11::firstErrorDescription();
}

// Every opening takes its first click, which the host then sees as the port's new
// value; every closing leaves no window, X connection or other file behind.
TEST (Lv2Editor, OpensTakesTheFirstClickAndClosesWithoutLeaks)
{
    if (! velmo::x11::hasDisplay())
        GTEST_SKIP() << "no X display (and no Xvfb to start one)";
    ASSERT_NE (UiLibrary::get().descriptor, nullptr) << "no X11 UI in " << VELMO_LV2_BUNDLE_PATH;
    velmo::x11::installErrorCounter();
    const int errorsBefore = velmo::x11::errorCount();
    velmo::x11::Client pointer;
    if (! pointer.canFakeInput())
        GTEST_SKIP() << "the X server has no XTEST (or libxtst6 is missing)";
    XConnection x;
    ASSERT_NE (x.display, nullptr);

    Lv2Host plugin;
    ASSERT_TRUE (plugin.open (48000.0, 512));
    const uint32_t msPort = velmo::lv2::port::firstParameter + velmo::parameter::midSide;
    const juce::Rectangle<int> msFace { 500, 346, 98, 39 };

    const auto root = DefaultRootWindow (x.display);
    int topLevelWindows = -1, files = -1;
    constexpr int openings = 10;
    for (int opening = 0; opening < openings; ++opening)
    {
        SCOPED_TRACE ("opening " + std::to_string (opening));
        {
            UiHost ui (plugin, x.display, std::nullopt);
            ASSERT_TRUE (ui.isOpen());
            EXPECT_EQ (childrenOf (x.display, ui.parent).size(), 1u);

            velmo::x11::Picture before, after;
            std::string error;
            ASSERT_TRUE (ui.picture (before, error)) << error;

            const bool wasOn = plugin.controls[velmo::parameter::midSide] >= 0.5f;
            const auto switchCentre = ui.screenPosition() + msFace.getCentre();
            pointer.moveTo (switchCentre);
            pointer.press();
            pointer.release();
            ASSERT_TRUE (ui.idleUntil ([&] { return ! ui.written[msPort].empty(); })) << "the host never heard of the click";
            EXPECT_EQ (ui.written[msPort], std::vector<float> { wasOn ? 0.0f : 1.0f });

            ASSERT_TRUE (ui.picture (after, error)) << error;
            EXPECT_GT (differingPixels (before, after, msFace), 0) << "the switch did not change its face";
            EXPECT_EQ (differingPixels (before, after, { 0, 0, before.width, before.height }),
                       differingPixels (before, after, msFace)) << "the click changed more than the switch";

            ui.close();
            EXPECT_TRUE (childrenOf (x.display, ui.parent).empty()) << "the UI's window outlived it";
        }

        // The first opening may set up what the library keeps for the process.
        const int windowsNow = (int) childrenOf (x.display, root).size(), filesNow = openFileDescriptors();
        if (opening == 0)
        {
            topLevelWindows = windowsNow;
            files = filesNow;
            std::cout << "[   INFO   ] after the first closing: " << windowsNow << " top-level windows, " << filesNow
                      << " open files\n";
        }
        EXPECT_EQ (windowsNow, topLevelWindows);
        EXPECT_EQ (filesNow, files);
    }
    EXPECT_EQ (plugin.controls[velmo::parameter::midSide], openings % 2 == 0 ? 0.0f : 1.0f);
    EXPECT_EQ (velmo::x11::errorCount(), errorsBefore) << velmo::x11::firstErrorDescription();
}

// A preset loaded with the editor open: the plug-in takes the port values and the
// settings, and hands nothing back, so the host's ports still hold the preset and the
// host sees no change after it (Ardour marked the preset modified when a value came
// back one float step away).
TEST (Lv2Editor, PresetsWithTheEditorOpenHandNothingBack)
{
    if (! velmo::x11::hasDisplay())
        GTEST_SKIP() << "no X display (and no Xvfb to start one)";
    ASSERT_NE (UiLibrary::get().descriptor, nullptr) << "no X11 UI in " << VELMO_LV2_BUNDLE_PATH;
    XConnection x;
    ASSERT_NE (x.display, nullptr);

    Lv2Host plugin;
    ASSERT_TRUE (plugin.open (48000.0, 512));
    UiHost ui (plugin, x.display, std::nullopt);
    ASSERT_TRUE (ui.isOpen());
    ASSERT_TRUE (ui.idleFor (200));
    const auto presets = Lv2World::get().presets();
    ASSERT_GE (presets.size(), 8u);
    // Twice round, so that each preset follows another one.
    for (int round = 0; round < 2; ++round)
        for (const auto& [label, preset] : presets)
        {
            SCOPED_TRACE (label);
            ASSERT_TRUE (plugin.applyPreset (preset));
            const auto ports = plugin.controls;
            ASSERT_TRUE (ui.idleFor (150));
            for (const auto& [port, values] : ui.written)
                EXPECT_TRUE (values.empty()) << "port " << port << " written back " << values.size() << " times, last "
                                             << values.back();
            EXPECT_EQ (plugin.controls, ports);
            ui.written.clear();
        }
}

// A knob dragged while the host runs the plug-in between the UI's idle calls, the
// host putting each value the UI hands on into its port before the next block: the knob
// moves one way only and ends exactly where the same drag ends when the plug-in is
// held, with the port and the plug-in agreeing.
TEST (Lv2Editor, DragAcrossRunsEndsWhereTheGesturePutIt)
{
    if (! velmo::x11::hasDisplay())
        GTEST_SKIP() << "no X display (and no Xvfb to start one)";
    ASSERT_NE (UiLibrary::get().descriptor, nullptr) << "no X11 UI in " << VELMO_LV2_BUNDLE_PATH;
    velmo::x11::Client pointer;
    if (! pointer.canFakeInput())
        GTEST_SKIP() << "the X server has no XTEST (or libxtst6 is missing)";
    XConnection x;
    ASSERT_NE (x.display, nullptr);

    constexpr auto dryWet = velmo::parameter::dryWet;
    const uint32_t dryWetPort = velmo::lv2::port::firstParameter + dryWet;
    const juce::Point<int> knobCentre { 847 + 33, 358 + 33 };

    struct Drag
    {
        float port, kept;
        std::vector<float> written;
    };
    const auto drag = [&] (bool runBetweenSteps)
    {
        Lv2Host plugin;
        EXPECT_TRUE (plugin.open (48000.0, 512));
        UiHost ui (plugin, x.display, std::nullopt);
        EXPECT_TRUE (ui.isOpen());
        std::string error;
        velmo::x11::Picture settled;
        EXPECT_TRUE (ui.picture (settled, error)) << error;
        const auto start = ui.screenPosition() + knobCentre;
        pointer.moveTo (start);
        pointer.press();
        pointer.sync();
        // Downwards a few pixels at a time, a step for each idle call and block: a step
        // then meets the UI handing on the one before.
        for (int step = 1; step <= 30; ++step)
        {
            pointer.moveTo (start + juce::Point<int> (0, 3 * step));
            pointer.sync();
            ui.idleFor (0, runBetweenSteps);
        }
        pointer.release();
        pointer.sync();
        ui.idleFor (100, runBetweenSteps);
        ui.idleFor (400);
        Drag result { plugin.controls[dryWet], 0.0f, ui.written[dryWetPort] };
        ui.close();
        const auto xml = juce::parseXML (plugin.settingsText());
        result.kept = xml != nullptr ? (float) xml->getDoubleAttribute (velmo::parameterTable[dryWet].id, -1.0) : -1.0f;
        return result;
    };

    const auto held = drag (false);
    ASSERT_LT (held.port, 0.9f) << "the drag did not reach the knob";
    const auto running = drag (true);
    EXPECT_EQ (running.port, held.port);
    EXPECT_EQ (running.kept, running.port);
    EXPECT_EQ (held.kept, held.port);
    ASSERT_GE (running.written.size(), 3u) << "the drag reached the host in fewer than three steps";
    EXPECT_TRUE (std::is_sorted (running.written.rbegin(), running.written.rend()))
        << "the knob moved back during the drag: " << ::testing::PrintToString (running.written);
    EXPECT_EQ (running.written.back(), running.port);
}

// Room for the editor at 200 %.
[[maybe_unused]] const bool xServerFirst = velmo::x11::ensureServerBeforeTests (nullptr, "2048x1152");
} // namespace
