// The editor as a host sees it: the built bundle loaded through JUCE's VST3 hosting,
// its view embedded in a host window under X, driven with pointer events that go
// through the X server, and checked on the pixels that the server shows.
#include "harness/EditorXServer.h"
#include "harness/HungLookup.h"
#include "harness/Loopback.h"
#include "harness/MessageLoop.h"
#include "PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace
{
// Without the "/../.." of the build path: the format recognises a bundle by its name.
const juce::String bundlePath = juce::File (VELMO_BUNDLE_PATH).getFullPathName();

using velmo::test::pumpFor;
using velmo::test::pumpUntil;

juce::Image resource (int n)
{
    return juce::ImageFileFormat::loadFrom (
        juce::File (VELMO_RESOURCES_DIR).getChildFile ("temp" + juce::String (n) + ".png"));
}

// An area of the lit panel, optionally with an image pasted over it.
juce::Image panelArea (juce::Rectangle<int> area, int pasted = 0)
{
    juce::Image result (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (result);
    g.fillAll (juce::Colours::darkgrey);
    g.drawImageAt (resource (5), -area.getX(), -area.getY());
    if (pasted != 0)
        g.drawImageAt (resource (pasted), 0, 0);
    return result;
}

int countDifferences (const juce::Image& a, const juce::Image& b)
{
    int differences = 0;
    for (int y = 0; y < b.getHeight(); ++y)
        for (int x = 0; x < b.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                ++differences;
    return differences;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

struct HostWindow : velmo::x11::DesktopWindow
{
    explicit HostWindow (juce::AudioProcessorEditor* editor) : DesktopWindow (editor, "VelmoCompressor (hosted)", { 60, 30 }) {}
};

TEST (EditorInHost, OpensTakesClicksAndClosesRepeatedly)
{
    if (! velmo::x11::hasDisplay())
        GTEST_SKIP() << "no X display (and no Xvfb to start one)";
    velmo::x11::installErrorCounter();

    velmo::x11::Client x;
    ASSERT_TRUE (x.isOpen());
    if (! x.canFakeInput())
        GTEST_SKIP() << "the X server has no XTEST (or libxtst6 is missing)";

    juce::String error;
    auto instance = velmo::loadVst3 (bundlePath, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    auto* ms = parameterNamed (*instance, "M/S");
    auto* threshold = parameterNamed (*instance, "Threshold");
    ASSERT_NE (ms, nullptr);
    ASSERT_NE (threshold, nullptr);

    const auto litFace = panelArea ({ 500, 346, 98, 39 }, 11);
    const auto unlitFace = panelArea ({ 500, 346, 98, 39 });
    ASSERT_GT (countDifferences (litFace, unlitFace), 0);

    const int errorsBefore = velmo::x11::errorCount();
    for (int opening = 0; opening < 3; ++opening)
    {
        SCOPED_TRACE ("opening " + std::to_string (opening));
        auto* editor = instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostWindow> (editor);

        ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing() && editor->getWidth() == 960 && editor->getHeight() == 512; }))
            << editor->getWidth() << " x " << editor->getHeight();

        const auto origin = editor->getScreenPosition();
        const auto msFace = [&] { return x.grab ({ origin.x + 500, origin.y + 346, 98, 39 }); };

        // The plug-in paints its own panel into the embedded view; M/S shows its parameter.
        const bool wasOn = ms->getValue() >= 0.5f;
        ASSERT_TRUE (pumpUntil ([&] { return countDifferences (msFace(), wasOn ? litFace : unlitFace) == 0; }))
            << "the hosted view never showed the panel";

        // The first click of every opening lands on a switch, also after an opening that
        // closed before the release of its last drag had reached the plug-in.
        x.moveTo (origin + juce::Point<int> (549, 365));
        x.press();
        x.release();
        ASSERT_TRUE (pumpUntil ([&] { return (ms->getValue() >= 0.5f) != wasOn; }));
        EXPECT_TRUE (pumpUntil ([&] { return countDifferences (msFace(), wasOn ? unlitFace : litFace) == 0; }));

        if (opening == 0)
        {
            // Dragging THRESHOLD 30 px up moves it by a tenth of its range.
            const float before = threshold->getValue();
            const auto knob = origin + juce::Point<int> (322, 184);
            x.moveTo (knob);
            x.press();
            for (int dy : { 10, 20, 30 })
            {
                x.moveTo (knob - juce::Point<int> (0, dy));
                pumpUntil ([&] { return threshold->getValue() >= before + 0.0333f * (float) dy / 10 - 0.001f; }, 1000);
            }
            x.release();
            EXPECT_TRUE (pumpUntil ([&] { return std::abs (threshold->getValue() - (before + 0.1f)) < 0.0015f; }))
                << threshold->getValue();
        }

        window.reset();
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
        pumpFor (50);
    }
    EXPECT_EQ (velmo::x11::errorCount(), errorsBefore) << velmo::x11::firstErrorDescription();
}

// A loopback HTTP proxy that never answers; it notes when the client hung up.
class SilentProxy
{
public:
    using Clock = loopback::Connection::Clock;

    std::string url() const { return server.url (""); }
    bool isRunning() const { return server.isRunning(); }
    bool connected() const { return ! server.requests().empty(); }
    bool clientHungUp() const { return hungUp.load(); }
    Clock::time_point hungUpAt() const { return hangUp; } // once hung up

private:
    std::atomic<bool> hungUp { false };
    Clock::time_point hangUp {}; // published by hungUp
    loopback::HttpServer server { [this] (const loopback::Request&, loopback::Connection& c)
    {
        if (c.waitForHangUp (60000))
        {
            hangUp = Clock::now();
            hungUp = true;
        }
    } };
};

int threadsNamed (const juce::String& name)
{
    int count = 0;
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                           juce::File::findDirectories))
        if (task.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            ++count;
    return count;
}

struct ScopedEnvironment
{
    ScopedEnvironment (const char* nameToSet, const std::string& value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        hadOne = previous.has_value();
        setenv (name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (hadOne)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

    const char* name;
    std::optional<std::string> previous;
    bool hadOne = false;
};

using Clock = SilentProxy::Clock;
constexpr auto closingLimit = std::chrono::seconds (1);

long long ms (Clock::duration d)
{
    return (long long) std::chrono::duration_cast<std::chrono::milliseconds> (d).count();
}

struct Closing
{
    Clock::time_point began;
    Clock::duration took {};
};

// Opens the editor, whose update request must reach the point that `hanging` tells,
// then closes the last instance: it returns within closingLimit, and no thread of
// the check is left.
Closing closeTheLastInstanceWhile (const std::function<bool()>& hanging)
{
    juce::String error;
    auto instance = velmo::loadVst3 (bundlePath, 48000.0, 512, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << error;
        return {};
    }
    auto window = std::make_unique<HostWindow> (instance->createEditorIfNeeded());

    EXPECT_TRUE (pumpUntil (hanging, 10000)) << "the update request never got that far";
    EXPECT_EQ (threadsNamed ("update check"), 1);

    window.reset();
    Closing closing { Clock::now() };
    instance.reset(); // the last instance: the plug-in's library shuts down
    closing.took = Clock::now() - closing.began;

    EXPECT_LT (ms (closing.took), ms (closingLimit)) << "closing waited for the request";
    EXPECT_EQ (threadsNamed ("update check"), 0) << "a check's thread outlived the last instance";
    return closing;
}

// The last instance goes while its editor's update request waits on a network that
// never answers: the request is cancelled, so the host is not held up and no thread
// of the plug-in runs on (the module could be unloaded at once). With the request's
// own 3 s time-out, a hang-up within a second of closing is the cancel's.
TEST (EditorInHost, ClosingTheLastInstanceCancelsAPendingUpdateCheck)
{
    if (! velmo::x11::hasDisplay())
        GTEST_SKIP() << "no X display (and no Xvfb to start one)";

    SilentProxy proxy;
    ASSERT_TRUE (proxy.isRunning());
    // The editor asks the vendor over HTTPS, so through this proxy.
    const ScopedEnvironment httpsProxy ("https_proxy", proxy.url());

    const auto closing = closeTheLastInstanceWhile ([&] { return proxy.connected(); });
    ASSERT_TRUE (pumpUntil ([&] { return proxy.clientHungUp(); }, 10000));
    EXPECT_GE (ms (proxy.hungUpAt() - closing.began), 0) << "the request ended by itself before closing";
    EXPECT_LT (ms (proxy.hungUpAt() - closing.began), ms (closingLimit)) << "the request was not cancelled";

    std::cout << "[   INFO   ] closing the last instance took " << ms (closing.took) << " ms; the proxy saw the hang-up "
              << ms (proxy.hungUpAt() - closing.began) << " ms after closing began\n";
}

// The same while the name lookup of the proxy never answers.
TEST (EditorInHost, ClosingTheLastInstanceDuringAHungNameLookup)
{
    if (! velmo::x11::hasDisplay())
        GTEST_SKIP() << "no X display (and no Xvfb to start one)";
    namespace lookup = velmo::test::lookup;
    ASSERT_TRUE (lookup::interposed()) << "the hung name would reach a name server";

    const ScopedEnvironment httpsProxy ("https_proxy", std::string ("http://") + lookup::hungHost + ":3128");
    const auto closing = closeTheLastInstanceWhile ([] { return lookup::started() == 1; });
    std::cout << "[   INFO   ] closing the last instance during the lookup took " << ms (closing.took) << " ms\n";
    lookup::release();
}

[[maybe_unused]] const bool xServerFirst = velmo::x11::ensureServerBeforeTests();
} // namespace
