// The editor as a host sees it: the built bundle loaded through JUCE's VST3 hosting,
// its view embedded in a host window under X, driven with pointer events that go
// through the X server, and checked on the pixels that the server shows.
#include "EditorXServer.h"
#include "PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
// Without the "/../.." of the build path: the format recognises a bundle by its name.
const juce::String bundlePath = juce::File (VELMO_BUNDLE_PATH).getFullPathName();

template <typename Condition>
bool pumpUntil (Condition condition, int maxMilliseconds = 5000)
{
    for (int waited = 0; waited < maxMilliseconds && ! condition(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return condition();
}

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

struct HostWindow : juce::DocumentWindow
{
    explicit HostWindow (juce::AudioProcessorEditor* editor)
        : DocumentWindow ("VelmoCompressor (hosted)", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setTopLeftPosition (60, 30);
        setVisible (true);
    }
};

TEST (EditorInHost, OpensTakesClicksAndClosesRepeatedly)
{
    if (std::getenv ("DISPLAY") == nullptr || *std::getenv ("DISPLAY") == 0)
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

        // JUCE learns where an embedded window sits on screen only at a button release, so
        // in a reopened view the first click's release would land "outside" the switch
        // (the library's buttons fire only when released over themselves). A click on
        // bare panel first, as a user's first click often is.
        x.moveTo (origin + juce::Point<int> (250, 20));
        x.press();
        x.release();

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
        pumpUntil ([] { return false; }, 50);
    }
    EXPECT_EQ (velmo::x11::errorCount(), errorsBefore) << velmo::x11::firstErrorDescription();
}

// X has to be there before the library first opens its display.
class XServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (::testing::UnitTest::GetInstance()->test_to_run_count() > 0)
            velmo::x11::ensureServer();
    }
};

[[maybe_unused]] const auto* const xServerEnvironment = ::testing::AddGlobalTestEnvironment (new XServerEnvironment);
} // namespace
