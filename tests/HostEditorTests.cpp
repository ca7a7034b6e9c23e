// The bundle's editor in a raw VST3 host: the view attached to a window of the host's
// under X, with the host's run loop (Linux::IRunLoop) pumped on the test's main thread,
// which is the host's UI thread, while an audio thread processes. Run under the thread
// sanitizer too (tools/tsan.sh).
#include "harness/EditorXServer.h"
#include "harness/PresetTable.h"
#include "harness/Vst3HostSide.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/gui/iplugview.h>
#pragma GCC diagnostic pop
#include "harness/Vst3MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>

using namespace Steinberg;
using velmo::test::RecordingHandler;
using velmo_test::MemoryStream;

namespace
{
constexpr Vst::ParamID thresholdId = 1221010829, inputId = 1432517100, hpfId = 95343360;

// What the audio thread's automation moves, Input directly and the two filter corners
// through the processor's swap: their values are the automation's, not a preset's.
const juce::StringArray automated { "Input", "HPF", "LPF" };

// The host's frame around the view. Its run loop is the host's UI thread: the handlers
// and timers that the plug-in registers run only inside pump(), on the pumping thread.
class HostFrame final : public IPlugFrame, public Linux::IRunLoop
{
public:
    HostFrame (Display* d, ::Window w) : display (d), window (w) {}

    int registeredFds() const { return (int) handlers.size(); }

    // Runs what falls due within the time: readable descriptors and expired timers.
    void pump (int milliseconds)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
        do
        {
            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back ({ h.fd, POLLIN, 0 });
            poll (fds.data(), fds.size(), 5);
            // A handler may register or unregister others while it runs.
            const auto registered = handlers;
            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && isRegistered (registered[i]))
                    registered[i].handler->onFDIsSet (registered[i].fd);

            const auto now = Clock::now();
            for (auto& t : std::vector<Timer> (timers))
                if (now >= t.due && isRegistered (t.handler))
                {
                    t.handler->onTimer();
                    for (auto& kept : timers)
                        if (kept.handler == t.handler)
                            kept.due = now + kept.interval;
                }
        } while (Clock::now() < end);
    }

    template <typename Condition>
    bool pumpUntil (Condition condition, int maxMilliseconds = 5000)
    {
        for (int waited = 0; waited < maxMilliseconds && ! condition(); waited += 10)
            pump (10);
        return condition();
    }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
    {
        XResizeWindow (display, window, (unsigned) size->getWidth(), (unsigned) size->getHeight());
        XSync (display, False);
        return view->onSize (size);
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [&] (auto& h) { return h.handler == handler; }),
                        handlers.end());
        return kResultTrue;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        timers.push_back ({ handler, std::chrono::milliseconds (ms), Clock::now() + std::chrono::milliseconds (ms) });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [&] (auto& t) { return t.handler == handler; }), timers.end());
        return kResultTrue;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Lives on the test's stack, longer than the view.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    using Clock = std::chrono::steady_clock;
    struct Handler
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
        bool operator== (const Handler& o) const { return handler == o.handler && fd == o.fd; }
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        Clock::duration interval;
        Clock::time_point due;
    };

    bool isRegistered (const Handler& h) const { return std::find (handlers.begin(), handlers.end(), h) != handlers.end(); }
    bool isRegistered (Linux::ITimerHandler* t) const
    {
        return std::any_of (timers.begin(), timers.end(), [t] (auto& kept) { return kept.handler == t; });
    }

    Display* display;
    ::Window window;
    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

// A top-level window of the host's, which the view is embedded in.
struct HostWindow
{
    HostWindow (Display* d, int x, int y) : display (d)
    {
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), x, y, 64, 64, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }
    ~HostWindow()
    {
        XDestroyWindow (display, window);
        XSync (display, False);
    }

    // The embedded view's window, once the server shows it.
    bool showsAChild() const
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        bool viewable = false;
        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes a {};
                viewable = viewable || (XGetWindowAttributes (display, children[i], &a) != 0 && a.map_state == IsViewable);
            }
        if (children != nullptr)
            XFree (children);
        return viewable;
    }

    juce::Point<int> screenPosition() const
    {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return { x, y };
    }

    Display* display;
    ::Window window = 0;
};

// A factory preset as hosts load a .vstpreset: the component's chunk, handed to the
// component and then to the controller.
struct Preset
{
    velmo::test::TablePreset table;
    MemoryStream componentState;
};

std::vector<Preset> factoryPresets()
{
    std::vector<Preset> presets;
    for (const auto& entry : velmo::test::presetTable())
    {
        juce::MemoryBlock file;
        if (! juce::File (VELMO_PRESET_DIR).getChildFile (entry.name + ".vstpreset").loadFileAsData (file))
            continue;
        // The header's last field is the chunk list's offset; each entry is an ID, an
        // offset and a size.
        const auto* bytes = static_cast<const char*> (file.getData());
        const auto size = (int64) file.getSize();
        const auto listAt = size >= 48 ? (int64) juce::ByteOrder::littleEndianInt64 (bytes + 40) : size;
        if (listAt + 8 > size || std::memcmp (bytes + listAt, "List", 4) != 0)
            continue;
        const auto count = (int64) juce::ByteOrder::littleEndianInt (bytes + listAt + 4);
        for (int64 i = 0, at = listAt + 8; i < count && at + 20 <= size; ++i, at += 20)
        {
            const auto offset = (int64) juce::ByteOrder::littleEndianInt64 (bytes + at + 4);
            const auto length = (int64) juce::ByteOrder::littleEndianInt64 (bytes + at + 12);
            if (std::memcmp (bytes + at, "Comp", 4) != 0 || offset < 0 || length <= 0 || offset + length > size)
                continue;
            presets.push_back ({ entry, {} });
            presets.back().componentState.bytes.assign (bytes + offset, bytes + offset + length);
        }
    }
    return presets;
}

// What a host reads back from the controller: every parameter by its title.
std::map<juce::String, double> controllerValues (Vst::IEditController& controller)
{
    std::map<juce::String, double> values;
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        controller.getParameterInfo (i, info);
        values[velmo::test::titleOf (info)] = controller.getParamNormalized (info.id);
    }
    return values;
}

// The preset's values where it names them, the defaults elsewhere.
std::map<juce::String, double> expectedValues (Vst::IEditController& controller, const velmo::test::TablePreset& preset)
{
    std::map<juce::String, double> values;
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        controller.getParameterInfo (i, info);
        const auto title = velmo::test::titleOf (info);
        const auto named = preset.values.find (title);
        values[title] = named != preset.values.end() ? (double) named->second : info.defaultNormalizedValue;
    }
    return values;
}

[[maybe_unused]] const bool xServerFirst = velmo::x11::ensureServerBeforeTests ("BundleEditor");
} // namespace

// The host loads presets (the component's state, then the controller's) on its UI
// thread while the user holds the mouse button on THRESHOLD and drags, and an audio
// thread processes with automation (the filter swap among it, which reaches the
// controller from that thread). Once the host has attached the view with its run loop,
// the library's message thread is the host's: the gesture reaches the host from that
// thread, between the loads, and nothing waits for anything else.
//
// After each load the controller reports the preset's values, Threshold's among them,
// although the knob is held. The drag goes on from the value the knob had when it was
// pressed (the library's knobs measure a drag from there), so each step sends that value
// plus the distance, and the last step, after the last load, is what the host keeps.
// Ardour's VST3 host is told of each load by the answer and is never asked to restart;
// another host is asked once per load, inside the call, and at no other time.
TEST (BundleEditor, PresetsLoadWhileTheThresholdKnobIsDragged)
{
    if (! velmo::x11::hasDisplay())
        GTEST_SKIP() << "no X display (and no Xvfb to start one)";
    velmo::x11::Client x;
    ASSERT_TRUE (x.isOpen());
    if (! x.canFakeInput())
        GTEST_SKIP() << "the X server has no XTEST (or libxtst6 is missing)";
    const std::unique_ptr<Display, int (*) (Display*)> connection (XOpenDisplay (nullptr), XCloseDisplay);
    ASSERT_NE (connection, nullptr);
    Display* const display = connection.get();

    const auto presets = factoryPresets();
    ASSERT_GE (presets.size(), 8u);

    velmo::test::NamedHost ardour { "Ardour", true }, other { "Another Host", false };
    struct Row { const char* what; Vst::IHostApplication* host; bool ardours; };
    for (const Row row : { Row { "Ardour", &ardour, true }, Row { "another host", &other, false } })
    {
        SCOPED_TRACE (row.what);
        velmo::test::ControllerRig rig;
        ASSERT_TRUE (rig.startProcessing());
        auto* controller = rig.newController (row.host);
        ASSERT_NE (controller, nullptr);
        RecordingHandler host;
        ASSERT_EQ (controller->setComponentHandler (&host), kResultTrue);

        int loads = 0;
        const auto load = [&] (const Preset& preset) {
            SCOPED_TRACE (preset.table.name);
            auto state = preset.componentState;
            EXPECT_EQ (rig.component->setState (&state), kResultTrue);
            state.position = 0;
            const int restartsBefore = host.restarts;
            host.locked = row.ardours;
            EXPECT_EQ (controller->setComponentState (&state), row.ardours ? kResultOk : kNotImplemented);
            host.locked = false;
            EXPECT_EQ (host.restarts - restartsBefore, row.ardours ? 0 : 1);
            ++loads;

            auto got = controllerValues (*controller);
            for (const auto& [title, value] : expectedValues (*controller, preset.table))
                if (! automated.contains (title))
                {
                    EXPECT_NEAR (got[title], value, 1e-6) << title;
                }
        };

        // The editor opens on the first preset.
        load (presets[0]);
        velmo::test::AudioThread audio (*rig.processor, [] (velmo::ParameterChanges& changes, int b) {
            changes.add (inputId, 0, 0.4 + 0.05 * (b % 4));
            changes.add (inputId, 300, 0.5);
            changes.add (hpfId, 256, b % 2 == 0 ? 0.9 : 0.1);   // above LPF every other block: swapped
        });

        HostWindow window (display, 60, 30);
        HostFrame frame (display, window.window);
        // Handed back as hosts hand it back, however the row ends.
        const auto closeView = [] (IPlugView* v) {
            v->removed();
            v->setFrame (nullptr);
            v->release();
        };
        std::unique_ptr<IPlugView, decltype (closeView)> view (controller->createView (Vst::ViewType::kEditor), closeView);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->setFrame (&frame), kResultTrue);
        ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        ViewRect size;
        ASSERT_EQ (view->getSize (&size), kResultTrue);
        EXPECT_EQ (size.getWidth(), 960);
        EXPECT_EQ (size.getHeight(), 512);
        XResizeWindow (display, window.window, (unsigned) size.getWidth(), (unsigned) size.getHeight());
        XSync (display, False);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (window.window), kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_GT (frame.registeredFds(), 0) << "the plug-in did not take the host's run loop";

        ASSERT_TRUE (frame.pumpUntil ([&] { return window.showsAChild(); })) << "the view never showed";
        // Twenty ticks of the editor's timer, which copies the parameters into the knobs:
        // one is enough, the rest is margin for a loaded machine (and the sanitizer).
        frame.pump (1000);
        const double start = presets[0].table.values.at ("Threshold");

        const auto knob = window.screenPosition() + juce::Point<int> (322, 184);
        const auto editsOf = [&host] (RecordingHandler::Call call) {
            const auto all = host.edits();
            return (int) std::count_if (all.begin(), all.end(), [call] (auto& e) { return e.call == call; });
        };
        x.moveTo (knob);
        x.press();
        ASSERT_TRUE (frame.pumpUntil ([&] { return editsOf (RecordingHandler::Call::begin) == 1; })) << "the press never began a gesture";
        const int blocksAtPress = audio.blocks();

        const int steps[] = { 10, 20, 30 };
        for (int s = 0; s < 3; ++s)
        {
            for (int i = 0; i < 3; ++i)
                load (presets[(size_t) (loads % (int) presets.size())]);
            x.moveTo (knob - juce::Point<int> (0, steps[s]));
            EXPECT_TRUE (frame.pumpUntil ([&] { return editsOf (RecordingHandler::Call::perform) == s + 1; }))
                << "no edit for a drag of " << steps[s] << " px";
        }
        x.release();
        EXPECT_TRUE (frame.pumpUntil ([&] { return editsOf (RecordingHandler::Call::end) == 1; })) << "the gesture never ended";
        frame.pump (100);   // anything late would show up here
        EXPECT_GT (audio.blocks(), blocksAtPress) << "the audio thread stood still during the gesture";
        audio.stop();

        // The gesture, as the host got it: on its own UI thread, Threshold only, in order,
        // each step the pressed value plus the distance (30 px a tenth of the range).
        const auto edits = host.edits();
        ASSERT_EQ (edits.size(), 5u);
        EXPECT_EQ (edits.front().call, RecordingHandler::Call::begin);
        EXPECT_EQ (edits.back().call, RecordingHandler::Call::end);
        for (size_t i = 0; i < edits.size(); ++i)
        {
            EXPECT_EQ (edits[i].id, thresholdId);
            EXPECT_EQ (edits[i].thread, std::this_thread::get_id()) << "an edit from a thread other than the host's";
            if (i > 0 && i < 4)
            {
                EXPECT_EQ (edits[i].call, RecordingHandler::Call::perform);
                EXPECT_NEAR (edits[i].value, start + steps[i - 1] / 300.0, 0.0015) << "step " << i;
            }
        }

        // What the host sees afterwards: the last preset, with the drag's Threshold.
        auto expected = expectedValues (*controller, presets[(size_t) ((loads - 1) % (int) presets.size())].table);
        expected["Threshold"] = edits[3].value;
        auto got = controllerValues (*controller);
        for (const auto& [title, value] : expected)
            if (! automated.contains (title))
            {
                EXPECT_NEAR (got[title], value, 1e-6) << title;
            }

        EXPECT_EQ (host.froze, 0);
        EXPECT_EQ (host.restarts, row.ardours ? 0 : loads);
        if (! row.ardours)
        {
            EXPECT_EQ (host.lastFlags, Vst::kParamValuesChanged);
        }

        view.reset();
        frame.pump (50);
        EXPECT_EQ (frame.registeredFds(), 0) << "the plug-in kept handlers in a run loop it was detached from";
        rig.close (controller);
    }
}
