/*
 * Tests the compressor's editor. Most tests build a Processor and its editor off screen, stop the
 * editor's timer and call timerCallback by hand, so each test chooses when the editor reads the
 * processor. They then compare the painted pixels with panels composed from the embedded images.
 * Parameter traffic is checked through ParameterListener, whose event strings record begin, value
 * and end for each parameter ID. The EditorWindow fixture shows a live editor in an X11 window,
 * drives the pointer through XTEST or the window's peer, and compares the server's pixels with the
 * editor's own snapshots. The language tests feed the locale and the installed typefaces in
 * through injected values.
 */
#include <gtest/gtest.h>

#include "harness/EdgeSharpness.h"
#include "harness/EditorXServer.h"
#include "harness/MessageLoop.h"
#include "harness/ParameterListener.h"
#include "Editor/PluginEditor.h"
#include "Editor/VelmoImages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Id = velmo::parameter;

using Editor = VelmoCompressorAudioProcessorEditor;
using Processor = VelmoCompressorAudioProcessor;

namespace
{
//==============================================================================
// Images and pixels

struct EmbeddedImage
{
    // Points at bytes compiled into the binary; the struct does not own them.
    const unsigned char* data;
    int size;
};

// Maps resource number n to its embedded PNG: temp1 sits at index 0, so n = 14 reads index 13.
// Callers pass n from 1 to 14; there is no range check.
EmbeddedImage embedded (int n)
{
    using namespace VelmoImages;
    // Built once, on first use. The order of this table is what ties each number to its image.
    static const std::array<EmbeddedImage, 14> all { {
        { temp1, temp1Size }, { temp2, temp2Size },   { temp3, temp3Size },   { temp4, temp4Size },
        { temp5, temp5Size }, { temp6, temp6Size },   { temp7, temp7Size },   { temp8, temp8Size },
        { temp9, temp9Size }, { temp10, temp10Size }, { temp11, temp11Size }, { temp12, temp12Size },
        { temp13, temp13Size }, { temp14, temp14Size },
    } };
    return all[(size_t) (n - 1)];
}

juce::Image image (int n)
{
    const auto e = embedded (n);
    // Decoded through JUCE's image cache, so repeated calls for the same resource share one
    // decoded image instead of decoding the bytes again.
    return juce::ImageCache::getFromMemory (e.data, e.size);
}

// The panel as it should look: grey fill, a background, then whatever else is pasted on.
juce::Image composed (int background, const std::function<void (juce::Graphics&)>& extra = {})
{
    // A cleared ARGB image of the panel's size, 960 x 512, matching the editor's fixed bounds.
    juce::Image result (juce::Image::ARGB, 960, 512, true);
    juce::Graphics g (result);
    // The grey goes down first, so any transparent pixels of the background show it, as the
    // comparisons expect of the editor.
    g.fillAll (juce::Colours::darkgrey);
    g.drawImageAt (image (background), 0, 0);
    // An optional overlay (glyphs, bar strips, lit faces or plates), drawn last in the editor's
    // own coordinates.
    if (extra)
        extra (g);
    return result;
}

// Counts the pixels whose packed ARGB values differ inside area. Both images must cover the area;
// an empty area gives 0.
int countDifferences (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int differences = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                ++differences;
    return differences;
}

int countDifferences (const juce::Image& a, const juce::Image& b)
{
    // Whole-image form: it compares over a's bounds, so b must be at least as large as a.
    return countDifferences (a, b, a.getBounds());
}

// Glyph strip layout: 12 x 22 cells; digits, then minus, then point.
struct Glyph
{
    // The character to draw: a digit, '-' or '.'.
    char c;
    // Left edge of the glyph in panel pixels; the top comes from the display's y.
    int x;
};

// Copies one glyph from strip 12, a column of 22-pixel rows. Digit d starts at row d * 22, so '3'
// starts at y 66. The minus lies below the ten digits at y 220 and the point at y 242, which is
// why the strip is 264 pixels high. The minus is 10 px wide taken from x 2, and the point is 6 px
// wide from x 3. In the display cases, the glyph after a point therefore starts 6 px later, not
// 12.
void drawGlyph (juce::Graphics& g, Glyph glyph, int y)
{
    const auto strip = image (12);
    if (glyph.c == '-')
        g.drawImage (strip, glyph.x, y, 10, 22, 2, 220, 10, 22);
    else if (glyph.c == '.')
        g.drawImage (strip, glyph.x, y, 6, 22, 3, 242, 6, 22);
    else
        g.drawImage (strip, glyph.x, y, 12, 22, 0, (glyph.c - '0') * 22, 12, 22);
}

//==============================================================================
using velmo::test::ParameterListener;
using Events = std::vector<std::string>;

// Builds a left-button mouse event with target as both the event component and the originating
// component. The event and its mouse-down share one time, and pressure, orientation, rotation and
// tilt are all zero. The clicks and dragged arguments tell the slider whether this is a
// double-click or a drag.
juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::Point<float> downPosition,
                             int clicks, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &target, &target, now, downPosition, now, clicks, dragged);
}

// Drags from the knob's centre by (dx, dy) in one movement.
void drag (juce::Slider& knob, float dx, float dy)
{
    // Positions are in the knob's local coordinates and start from its centre.
    const auto start = knob.getLocalBounds().getCentre().toFloat();
    const auto end = start + juce::Point<float> (dx, dy);
    knob.mouseDown (mouseEvent (knob, start, start, 1, false));
    // A single drag event to the end point, so the slider sees the whole distance in one step and
    // no values in between.
    knob.mouseDrag (mouseEvent (knob, end, start, 1, true));
    // The mouseUp at the end point closes the gesture that the mouseDown opened.
    knob.mouseUp (mouseEvent (knob, end, start, 1, true));
}

using velmo::test::pumpFor;
using velmo::test::pumpUntil;

//==============================================================================
// An editor that is not on screen; its timer is stopped so that each test decides
// when a tick happens.
class EditorTest : public ::testing::Test
{
protected:
    // Creates the editor through the processor, as a host would, and keeps it in the fixture.
    void SetUp() override
    {
        editor.reset (dynamic_cast<Editor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        // With the timer stopped it never fires by itself; tick() is the only way processor state
        // reaches the controls.
        editor->stopTimer();
    }

    void TearDown() override { editor.reset(); }

    // Looks up a control by its component name. When none matches, it records a failure and falls
    // back to the editor itself.
    juce::Component& child (const juce::String& name)
    {
        for (auto* c : editor->getChildren())
            if (c->getName() == name)
                return *c;
        ADD_FAILURE() << "no control named " << name;
        return *editor;
    }

    // A reference dynamic_cast throws std::bad_cast if the child has another type, which fails the
    // test.
    juce::Slider& knob (const juce::String& name) { return dynamic_cast<juce::Slider&> (child (name)); }
    juce::Button& toggle (const juce::String& name) { return dynamic_cast<juce::Button&> (child (name)); }

    // Children after the seventeen parameter controls, in the order they are added.
    juce::ImageButton& logoButton() { return imageButton (17); }
    juce::ImageButton& inResetButton() { return imageButton (18); }
    juce::ImageButton& outResetButton() { return imageButton (19); }
    juce::ImageButton& grResetButton() { return imageButton (20); }
    juce::ImageButton& notificationButton() { return imageButton (21); }

    // Children are found by index, so these helpers depend on the order in which the editor adds
    // them; the layout test checks that there are 22.
    juce::ImageButton& imageButton (int index)
    {
        return dynamic_cast<juce::ImageButton&> (*editor->getChildComponent (index));
    }

    // One timer tick, run synchronously on the test thread.
    void tick() { editor->timerCallback(); }

    // The editor's own painting, without its children.
    juce::Image paintPanel()
    {
        // Only the editor's own paint() draws into this image, so knobs, switches and buttons are
        // absent. The result is the panel plus whatever paint() draws itself: readouts, bars, lit
        // faces and plates.
        juce::Image result (juce::Image::ARGB, 960, 512, true);
        juce::Graphics g (result);
        editor->paint (g);
        return result;
    }

    static void set (juce::AudioParameterFloat* parameter, float value)
    {
        // Goes through the processor's own helper, so the change is sent as a notified value.
        Processor::setValueNotifyingHost (*parameter, value);
    }

    // Gives all five meters the same LED count: input and output, left and right, and gain
    // reduction.
    void setMeters (int count)
    {
        for (auto* leds : { &processor.numOfLEDsInL, &processor.numOfLEDsInR, &processor.numOfLEDsOutL,
                            &processor.numOfLEDsOutR, &processor.numOfLEDsGR })
            *leds = count;
    }

    // Declared before the editor, so the processor is built first and destroyed last; TearDown
    // also drops the editor explicitly.
    Processor processor;
    std::unique_ptr<Editor> editor;
};

//==============================================================================
TEST (EditorImages, EmbeddedPngsHaveTheirSizesFormatsAndMatchTheResourceFiles)
{
    struct Expected
    {
        int n, width, height, bitDepth, colourType; // colour type: 2 RGB, 3 palette, 6 RGBA
        bool colourProfile;
    };
    // One row per embedded resource. The two 960 x 512 images, 4 and 5, are the panel backgrounds
    // that composed() uses, and 12 x 264 is the glyph strip.
    const Expected table[] = {
        { 1, 98, 39, 8, 6, false },    { 2, 18, 178, 4, 3, false }, { 3, 18, 178, 4, 3, false },
        { 4, 960, 512, 8, 2, true },   { 5, 960, 512, 8, 2, true }, { 6, 66, 66, 8, 6, false },
        { 7, 66, 66, 8, 6, false },    { 8, 62, 186, 8, 6, false }, { 9, 98, 39, 8, 6, false },
        { 10, 308, 42, 8, 6, false },  { 11, 98, 39, 8, 6, false }, { 12, 12, 264, 8, 6, false },
        { 13, 56, 17, 8, 6, false },   { 14, 98, 39, 8, 6, false },
    };

    for (const auto& e : table)
    {
        SCOPED_TRACE ("temp" + std::to_string (e.n));
        const auto bytes = embedded (e.n);
        // 33 bytes hold the 8-byte signature plus the whole IHDR chunk (4 bytes of length, 4 of
        // type, 13 of data and 4 of CRC), so every read below stays inside the data.
        ASSERT_GT (bytes.size, 33);

        const juce::MemoryBlock block (bytes.data, (size_t) bytes.size);
        juce::MemoryBlock file;
        ASSERT_TRUE (juce::File (VELMO_RESOURCES_DIR).getChildFile ("temp" + juce::String (e.n) + ".png")
                         .loadFileAsData (file));
        // The embedded bytes must equal the resource file byte for byte.
        EXPECT_TRUE (file == block) << "the build embeds a stale copy of the image";

        const auto* d = bytes.data;
        // The PNG signature comes first; the first chunk's type follows at offset 12, after its
        // 4-byte length.
        EXPECT_EQ (0, std::memcmp (d, "\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ (0, std::memcmp (d + 12, "IHDR", 4));
        // Reads a big-endian 32-bit value, as PNG stores it: the width is at offset 16 and the
        // height at 20.
        const auto be32 = [d] (int at) { return (d[at] << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3]; };
        EXPECT_EQ (be32 (16), e.width);
        EXPECT_EQ (be32 (20), e.height);
        // The IHDR fields after width and height: bit depth at 24, colour type at 25, and
        // interlace method at 28, where 0 means not interlaced.
        EXPECT_EQ (d[24], e.bitDepth);
        EXPECT_EQ (d[25], e.colourType);
        EXPECT_EQ (d[28], 0) << "interlaced";

        const char* profileChunk = "iCCP";
        // Searches the whole file for the chunk type text; a match anywhere counts as having a
        // colour profile.
        const bool hasProfile = std::search (d, d + bytes.size, profileChunk, profileChunk + 4) != d + bytes.size;
        EXPECT_EQ (hasProfile, e.colourProfile);

        // Decoding must succeed and give the size that the header states.
        const auto decoded = image (e.n);
        EXPECT_EQ (decoded.getWidth(), e.width);
        EXPECT_EQ (decoded.getHeight(), e.height);
    }
}

//==============================================================================
TEST_F (EditorTest, ControlsAreStackedInParameterOrderAtTheirBounds)
{
    struct Expected
    {
        const char* name;
        juce::Rectangle<int> bounds;
        bool knob;
    };
    // The seventeen parameter controls in child order, each with its name, bounds and kind; a
    // row's index here is the control's index among the editor's children.
    const Expected table[] = {
        { "Enable", { 43, 16, 40, 40 }, false },         { "HPF", { 48, 151, 66, 66 }, true },
        { "LPF", { 148, 151, 66, 66 }, true },           { "CH Link", { 48, 328, 66, 66 }, true },
        { "Peak/RMS", { 148, 328, 66, 66 }, true },      { "Threshold", { 289, 151, 66, 66 }, true },
        { "Ratio", { 389, 151, 66, 66 }, true },         { "Knee", { 489, 151, 66, 66 }, true },
        { "Attack", { 289, 328, 66, 66 }, true },        { "Release", { 389, 328, 66, 66 }, true },
        { "Side Chain", { 500, 304, 98, 39 }, false },   { "M/S", { 500, 346, 98, 39 }, false },
        { "Auto Release", { 500, 388, 98, 39 }, false }, { "Limit", { 500, 431, 98, 39 }, false },
        { "Input", { 649, 358, 66, 66 }, true },         { "Output", { 748, 358, 66, 66 }, true },
        { "Dry/Wet", { 847, 358, 66, 66 }, true },
    };

    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 512);
    EXPECT_FALSE (editor->isResizable());
    // The 17 parameter controls plus the logo, three reset buttons and the notification button.
    ASSERT_EQ (editor->getNumChildComponents(), 22);

    std::set<juce::LookAndFeel*> lookAndFeels;
    for (int i = 0; i < 17; ++i)
    {
        SCOPED_TRACE (table[i].name);
        auto* c = editor->getChildComponent (i);
        EXPECT_EQ (c->getName(), table[i].name);
        EXPECT_EQ (c->getBounds(), table[i].bounds);
        EXPECT_TRUE (c->isVisible());
        // Collects each control's look-and-feel by address; 17 distinct addresses mean no two
        // controls share one.
        lookAndFeels.insert (&c->getLookAndFeel());

        if (table[i].knob)
        {
            auto* k = dynamic_cast<juce::Slider*> (c);
            ASSERT_NE (k, nullptr);
            EXPECT_NE (dynamic_cast<CustomLookAndFeel_RotarySlider*> (&k->getLookAndFeel()), nullptr);
            // Rotary knobs use combined horizontal and vertical drag, with no text box and no
            // velocity mode, which the drag-distance test relies on.
            EXPECT_EQ (k->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
            EXPECT_EQ (k->getTextBoxPosition(), juce::Slider::NoTextBox);
            EXPECT_FALSE (k->getVelocityBasedMode());
        }
        else
        {
            auto* t = dynamic_cast<juce::ToggleButton*> (c);
            ASSERT_NE (t, nullptr);
            EXPECT_TRUE (t->getButtonText().isEmpty());
            EXPECT_TRUE (t->getToggleState()) << "switches start on until the first tick";
            EXPECT_EQ (t->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        }
    }
    EXPECT_EQ (lookAndFeels.size(), 17u) << "look-and-feels are never shared";

    EXPECT_NE (dynamic_cast<CustomLookAndFeel_EnableBtn*> (&toggle ("Enable").getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeel_SideChainBtn*> (&toggle ("Side Chain").getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeel_MSBtn*> (&toggle ("M/S").getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeel_AutoReleaseBtn*> (&toggle ("Auto Release").getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<CustomLookAndFeel_LimitBtn*> (&toggle ("Limit").getLookAndFeel()), nullptr);

    // The five image buttons with their bounds, found at child indices 17 to 21.
    const std::pair<juce::ImageButton*, juce::Rectangle<int>> buttons[] = {
        { &logoButton(), { 630, 6, 308, 42 } },    { &inResetButton(), { 643, 305, 60, 20 } },
        { &outResetButton(), { 743, 305, 60, 20 } }, { &grResetButton(), { 843, 305, 60, 20 } },
        { &notificationButton(), { 930, 6, 24, 24 } },
    };
    for (auto& [button, bounds] : buttons)
    {
        EXPECT_EQ (button->getBounds(), bounds);
        EXPECT_EQ (button->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    }
    EXPECT_TRUE (logoButton().isVisible());
    // The notification badge starts hidden with its toggle on; the window test later makes it show
    // by setting updateAvailable.
    EXPECT_FALSE (notificationButton().isVisible());
    EXPECT_TRUE (notificationButton().getToggleState());
    EXPECT_NE (dynamic_cast<CustomLookAndFeel_NoticationBtn*> (&notificationButton().getLookAndFeel()), nullptr);
    // The reset buttons have no normal image; their pressed plate comes from the panel's paint(),
    // as PressedResetShowsThePressedPlate checks.
    EXPECT_TRUE (inResetButton().getNormalImage().isNull());
    EXPECT_FALSE (editor->updateAvailable.load());
}

// Every knob over its own drag distance, starting from 0: half the distance reaches the
// value at mid-rotation (the skew), the whole distance the top of the range.
TEST_F (EditorTest, KnobDragDistancesAndSkews)
{
    struct Expected
    {
        const char* name;
        juce::AudioParameterFloat* parameter;
        // distance is the vertical drag in pixels across the whole range, and valueAtHalf is where
        // half of it lands. For THRESHOLD, 150 of its 300 px reach 0.5; for RATIO, 100 of 200 px
        // reach 0.25.
        float distance, valueAtHalf;
    };
    auto& p = processor;
    const Expected table[] = {
        { "HPF", p.knob (Id::hpf), 200, 0.1f },         { "LPF", p.knob (Id::lpf), 200, 0.2f },
        { "CH Link", p.knob (Id::chLink), 200, 0.5f }, { "Peak/RMS", p.knob (Id::peakRms), 200, 0.5f },
        { "Threshold", p.knob (Id::threshold), 300, 0.5f }, { "Ratio", p.knob (Id::ratio), 200, 0.25f },
        { "Knee", p.knob (Id::knee), 200, 0.2f },       { "Attack", p.knob (Id::attack), 300, 0.25f },
        { "Release", p.knob (Id::release), 300, 0.15f }, { "Input", p.knob (Id::input), 200, 0.5f },
        { "Output", p.knob (Id::output), 200, 0.5f },   { "Dry/Wet", p.knob (Id::dryWet), 200, 0.5f },
    };

    for (const auto& e : table)
    {
        SCOPED_TRACE (e.name);
        auto& k = knob (e.name);

        set (e.parameter, 0.0f);
        // The tick after each set brings the knob to the parameter, so each drag starts from 0.
        tick();
        drag (k, 0.0f, -e.distance / 2); // upwards turns clockwise
        EXPECT_NEAR (e.parameter->get(), e.valueAtHalf, 0.0006f);

        set (e.parameter, 0.0f);
        tick();
        // A quarter of the distance to the right plus a quarter up counts as half up: for
        // THRESHOLD, 75 + 75 px gives the same 0.5 as 150 px up.
        drag (k, e.distance / 4, -e.distance / 4); // right counts as much as up
        EXPECT_NEAR (e.parameter->get(), e.valueAtHalf, 0.0006f);

        set (e.parameter, 0.0f);
        tick();
        // Stopping 10 px short of the full distance must stay below the top, so the distance is
        // not shorter than stated.
        drag (k, 0.0f, -(e.distance - 10));
        EXPECT_LT (e.parameter->get(), 0.999f);

        set (e.parameter, 0.0f);
        tick();
        drag (k, 0.0f, -e.distance);
        // The full distance reaches exactly 1, clamped at the end.
        EXPECT_EQ (e.parameter->get(), 1.0f);
    }
}

TEST_F (EditorTest, KnobDragIsOneGestureAroundItsChanges)
{
    // Starts mid-range so a 30 px drag has room: at 300 px per range it adds 0.1 and ends at 0.6.
    set (processor.knob (Id::threshold), 0.5f);
    tick();
    // Attached after the tick, so only the drag's events are recorded.
    ParameterListener host (processor);

    auto& k = knob ("Threshold");
    const auto start = k.getLocalBounds().getCentre().toFloat();
    k.mouseDown (mouseEvent (k, start, start, 1, false));
    // Four moves, the third repeating the second position.
    for (float dy : { -10.0f, -20.0f, -20.0f, -30.0f })
        k.mouseDrag (mouseEvent (k, start + juce::Point<float> (0, dy), start, 1, true));
    k.mouseUp (mouseEvent (k, start + juce::Point<float> (0, -30), start, 1, true));

    // The repeated position changes nothing, so it sends nothing.
    EXPECT_EQ (host.events(), (Events { "begin dbThreshold", "value dbThreshold", "value dbThreshold",
                                      "value dbThreshold", "end dbThreshold" }));
    EXPECT_NEAR (processor.knob (Id::threshold)->get(), 0.6f, 1e-6f);

    // Turning against the end stop sends a gesture but no value.
    set (processor.knob (Id::threshold), 1.0f);
    tick();
    host.clear();
    // Already at 1, so dragging up can only clamp and no value is sent.
    drag (k, 0.0f, -40.0f);
    EXPECT_EQ (host.events(), (Events { "begin dbThreshold", "end dbThreshold" }));
}

TEST_F (EditorTest, DoubleClickReturnsEachKnobToItsDefaultInsideOneGesture)
{
    struct Expected
    {
        const char* name;
        juce::AudioParameterFloat* parameter;
        // The expected default, as a normalised value.
        float value;
    };
    auto& p = processor;
    const Expected table[] = {
        { "HPF", p.knob (Id::hpf), 0.0f },         { "LPF", p.knob (Id::lpf), 1.0f },           { "CH Link", p.knob (Id::chLink), 0.7f },
        { "Peak/RMS", p.knob (Id::peakRms), 0.205f }, { "Threshold", p.knob (Id::threshold), 0.879f }, { "Ratio", p.knob (Id::ratio), 0.178f },
        { "Knee", p.knob (Id::knee), 0.066f }, // 0.0659 on the 0.001 grid
        { "Attack", p.knob (Id::attack), 0.01f },  { "Release", p.knob (Id::release), 0.067f },
        { "Input", p.knob (Id::input), 0.5f },     { "Output", p.knob (Id::output), 0.5f },     { "Dry/Wet", p.knob (Id::dryWet), 1.0f },
    };

    for (const auto& e : table)
    {
        SCOPED_TRACE (e.name);
        const auto id = e.parameter->getParameterID().toStdString();
        auto& k = knob (e.name);
        const auto centre = k.getLocalBounds().getCentre().toFloat();

        // Moves the parameter away from its default first, to 0.42, so the double-click has a
        // change to send.
        set (e.parameter, 0.42f);
        tick();
        // A fresh listener for each knob, so the recorded events start empty.
        ParameterListener host (processor);
        // The double-click must send its value between exactly one begin and one end.
        k.mouseDoubleClick (mouseEvent (k, centre, centre, 2, false));
        EXPECT_EQ (host.events(), (Events { "begin " + id, "value " + id, "end " + id }));
        EXPECT_NEAR (e.parameter->get(), e.value, 2e-6f);

        // The tick brings the knob to the default first, so the second double-click has nothing
        // left to change.
        tick();
        host.clear();
        k.mouseDoubleClick (mouseEvent (k, centre, centre, 2, false));
        EXPECT_EQ (host.events(), (Events { "begin " + id, "end " + id })) << "already there: no value";
    }
}

TEST_F (EditorTest, TimerFollowsTheParametersWithoutWritingThem)
{
    // Defaults off the knobs' 0.001 grid (KNEE 0.0659) would come back rounded if a
    // tick ever notified the knobs' listeners.
    struct Counter : juce::Slider::Listener
    {
        // Counts every sliderValueChanged the knobs send; ticks must leave it at 0.
        int changes = 0;
        void sliderValueChanged (juce::Slider*) override { ++changes; }
    } counter;
    for (auto* c : editor->getChildren())
        if (auto* k = dynamic_cast<juce::Slider*> (c))
            k->addListener (&counter);
    {
        ParameterListener host (processor);
        tick();
        EXPECT_TRUE (host.events().empty());
        EXPECT_EQ (counter.changes, 0);
        // The parameter keeps the off-grid 0.0659 exactly while the knob shows 0.066. So the tick
        // did not write the knob's rounded value back.
        EXPECT_EQ (processor.knob (Id::knee)->get(), 0.0659f);
        EXPECT_NEAR (knob ("Knee").getValue(), 0.066, 1e-9);
    }

    // As host automation or a restored state would leave them.
    const float values[] = { 0.25f, 0.75f, 0.33f, 0.9f, 0.1f, 0.6f, 0.45f, 0.05f, 0.8f, 0.3f, 0.7f, 0.55f };
    // In the same order as values; knob() finds each knob by its parameter's name.
    juce::AudioParameterFloat* floats[] = { processor.knob (Id::hpf),     processor.knob (Id::lpf),     processor.knob (Id::chLink),
                                            processor.knob (Id::peakRms), processor.knob (Id::threshold), processor.knob (Id::ratio),
                                            processor.knob (Id::knee),    processor.knob (Id::attack),  processor.knob (Id::release),
                                            processor.knob (Id::input),   processor.knob (Id::output),  processor.knob (Id::dryWet) };
    for (size_t i = 0; i < 12; ++i)
        set (floats[i], values[i]);
    *processor.toggle (Id::midSide) = true;
    *processor.toggle (Id::limit) = true;
    *processor.toggle (Id::enable) = false;

    ParameterListener host (processor);
    // This tick copies all of the new state into the controls and must send nothing back.
    tick();
    EXPECT_TRUE (host.events().empty());

    for (size_t i = 0; i < 12; ++i)
    {
        auto& k = knob (floats[i]->getName (100));
        EXPECT_NEAR (k.getValue(), (double) floats[i]->get(), 1e-7) << k.getName(); // the knob's own 0.001 grid
        // With Enable off, every knob's look-and-feel must show the unlit pointer.
        EXPECT_FALSE (dynamic_cast<CustomLookAndFeel&> (k.getLookAndFeel()).powerOn);
    }
    EXPECT_FALSE (toggle ("Enable").getToggleState());
    // Side Chain and Auto Release stay off, since only M/S and Limit were set.
    EXPECT_FALSE (toggle ("Side Chain").getToggleState());
    EXPECT_TRUE (toggle ("M/S").getToggleState());
    EXPECT_FALSE (toggle ("Auto Release").getToggleState());
    EXPECT_TRUE (toggle ("Limit").getToggleState());

    *processor.toggle (Id::enable) = true;
    host.clear();
    // Power back on: the tick lights the knobs' pointers again, still without events or slider
    // notifications.
    tick();
    EXPECT_TRUE (host.events().empty());
    EXPECT_EQ (counter.changes, 0);
    EXPECT_TRUE (dynamic_cast<CustomLookAndFeel&> (knob ("Attack").getLookAndFeel()).powerOn);

    // The counter is a local, so it must come off the knobs before it goes out of scope.
    for (auto* c : editor->getChildren())
        if (auto* k = dynamic_cast<juce::Slider*> (c))
            k->removeListener (&counter);
}

// Automation that flips the power while a tick runs: every tick must leave the knobs'
// pointers lit exactly when the power switch it shows is on, whichever value it saw.
TEST_F (EditorTest, KnobPointersFollowThePowerSwitchTheTickShows)
{
    std::atomic<bool> stop { false };
    std::atomic<long> flips { 0 };
    auto* enable = processor.toggle (Id::enable);
    // A second thread flips Enable as fast as it can, racing the ticks that run on the test
    // thread.
    std::thread automation ([&]
    {
        for (bool on = false; ! stop.load(); on = ! on)
        {
            // setValue, reached through the base-class pointer, writes the value without notifying
            // the host or listeners.
            static_cast<juce::AudioProcessorParameter*> (enable)->setValue (on ? 1.0f : 0.0f);
            ++flips;
        }
    });

    // Waits until the automation is clearly running before the first tick.
    while (flips.load() < 100)
        std::this_thread::yield();
    // Counts the ticks that showed the switch on and off, and every knob whose pointer disagreed
    // with it.
    int mismatches = 0, ticksOn = 0, ticksOff = 0;
    // at least 3000 ticks, and on until both states were seen (the machine may be busy)
    for (int t = 0; (t < 3000 || ticksOn == 0 || ticksOff == 0) && t < 300000 && mismatches == 0; ++t)
    {
        // Yields every 16 ticks so the automation thread gets time on a busy machine.
        if (t % 16 == 0)
            std::this_thread::yield();
        tick();
        // Reads what this tick put on the switch; the parameter itself may already have changed
        // again.
        const bool shownOn = toggle ("Enable").getToggleState();
        (shownOn ? ticksOn : ticksOff)++;
        // Every slider's look-and-feel must agree with that shown switch.
        for (auto* c : editor->getChildren())
            if (auto* k = dynamic_cast<juce::Slider*> (c))
                if (dynamic_cast<CustomLookAndFeel&> (k->getLookAndFeel()).powerOn != shownOn)
                    ++mismatches;
    }
    stop = true;
    // Stops and joins the thread before the processor it writes to is destroyed.
    automation.join();
    EXPECT_EQ (mismatches, 0);
    // the switch really moved under the ticks
    EXPECT_GT (ticksOn, 0);
    EXPECT_GT (ticksOff, 0);
}

//==============================================================================
// Clicks go through the library's own click handling (which flips a toggle first).
class EditorButtons : public EditorTest
{
protected:
    void click (juce::Button& button)
    {
        bool clicked = false;
        // A local listener that sets the flag when the button reports a click.
        struct Watcher : juce::Button::Listener
        {
            bool& flag;
            explicit Watcher (bool& f) : flag (f) {}
            void buttonClicked (juce::Button*) override { flag = true; }
        } watcher (clicked);

        button.addListener (&watcher);
        // triggerClick delivers the click through the message queue, so the flag is set only once
        // the loop has been pumped.
        button.triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return clicked; }));
        // Removed before the watcher and its flag go out of scope.
        button.removeListener (&watcher);
    }
};

TEST_F (EditorButtons, SwitchesWriteTheirParameterInAGestureOnlyWhilePowered)
{
    // This tick brings the switches to the parameters first, so the first click turns M/S on.
    tick();
    ParameterListener host (processor);

    click (toggle ("M/S"));
    EXPECT_TRUE (processor.toggle (Id::midSide)->get());
    click (toggle ("M/S"));
    EXPECT_FALSE (processor.toggle (Id::midSide)->get());
    // Each click is a gesture of its own, around one value.
    EXPECT_EQ (host.events(), (Events { "begin dbMS", "value dbMS", "end dbMS", "begin dbMS", "value dbMS",
                                      "end dbMS" }));

    host.clear();
    click (toggle ("Enable"));
    EXPECT_FALSE (processor.toggle (Id::enable)->get());
    EXPECT_EQ (host.events(), (Events { "begin dbEnable", "value dbEnable", "end dbEnable" }));
    // This tick shows the power-off state that the click caused.
    tick();

    // Power off: the modes are frozen, and the next tick undoes the toggle's flip.
    host.clear();
    for (auto* name : { "Side Chain", "M/S", "Auto Release", "Limit" })
    {
        SCOPED_TRACE (name);
        click (toggle (name));
        // The button's own handling has flipped the toggle on screen...
        EXPECT_TRUE (toggle (name).getToggleState());
        tick();
        // ...and the tick puts it back to the parameter, which stayed off.
        EXPECT_FALSE (toggle (name).getToggleState());
    }
    // Nothing reached the host while the power was off.
    EXPECT_TRUE (host.events().empty());
    EXPECT_FALSE (processor.toggle (Id::sideChain)->get() || processor.toggle (Id::midSide)->get() || processor.toggle (Id::autoRelease)->get()
                  || processor.toggle (Id::limit)->get());

    click (toggle ("Enable"));
    EXPECT_TRUE (processor.toggle (Id::enable)->get());
    EXPECT_EQ (host.events(), (Events { "begin dbEnable", "value dbEnable", "end dbEnable" }));
}

TEST_F (EditorButtons, ResetButtonsClearThePeakHoldsAndNothingElse)
{
    // Different holds, so each reset can be told apart from the others.
    processor.peakHoldIn = 0.8;
    processor.peakHoldOut = 0.6;
    processor.peakHoldGR = 0.25;
    ParameterListener host (processor);

    click (inResetButton());
    // The input and output resets set their hold to 1e-7, and the gain-reduction reset sets its
    // hold to 1.0; each click leaves the other holds as they were.
    EXPECT_EQ (processor.peakHoldIn.load(), 1e-7);
    EXPECT_EQ (processor.peakHoldOut.load(), 0.6);

    click (outResetButton());
    EXPECT_EQ (processor.peakHoldOut.load(), 1e-7);
    EXPECT_EQ (processor.peakHoldGR.load(), 0.25);

    click (grResetButton());
    EXPECT_EQ (processor.peakHoldGR.load(), 1.0);

    click (logoButton());
    // The logo click changes no parameter.
    EXPECT_TRUE (host.events().empty());
}

//==============================================================================
// Numbers: the painted display must hold exactly the glyphs at the given pixels, on the
// lit background, and nothing else.
TEST_F (EditorTest, DisplaysDrawTheirGlyphsAtTheComputedPixels)
{
    struct Case
    {
        const char* what;
        std::function<void (Processor&)> setUp;
        juce::Rectangle<int> display; // the display's cells, plus 10 px for a sign
        std::vector<Glyph> glyphs;
    };

    // The default cases expect the display to show -6.05 as -6.0, 3.97 as 4.0 and 69.99 as 69.
    // Glyphs sit right-aligned in 12 px cells, so HPF 0 lands at 99, the last cell of 51 to 111.
    // In '-6.0' from 298, the 10 px minus is followed by the '6' at 320, the point at 332 and the
    // '0' at 338.
    const Case cases[] = {
        { "threshold default -6.05 dB", {}, { 298, 229, 58, 22 }, { { '-', 298 }, { '6', 320 }, { '.', 332 }, { '0', 338 } } },
        { "ratio default 3.97", {}, { 405, 229, 48, 22 }, { { '4', 417 }, { '.', 429 }, { '0', 435 } } },
        { "knee default 2.97 dB", {}, { 507, 229, 48, 22 }, { { '3', 519 }, { '.', 531 }, { '0', 537 } } },
        { "ch link default 69.99 %", {}, { 63, 405, 36, 22 }, { { '6', 75 }, { '9', 87 } } },
        { "peak/rms default 20.5 %", {}, { 162, 405, 36, 22 }, { { '2', 174 }, { '0', 186 } } },
        { "attack default 0.5 ms", {}, { 290, 405, 60, 22 }, { { '0', 314 }, { '.', 326 }, { '5', 332 } } },
        { "release default 100.5 ms", {}, { 385, 405, 60, 22 }, { { '1', 409 }, { '0', 421 }, { '0', 433 } } },
        { "hpf 0 Hz in the last cell", {}, { 51, 229, 60, 22 }, { { '0', 99 } } },
        { "lpf 20000 Hz fills all cells", {}, { 150, 229, 60, 22 },
          { { '2', 150 }, { '0', 162 }, { '0', 174 }, { '0', 186 }, { '0', 198 } } },
        { "dry/wet 100 % behind an empty sign", {}, { 852, 435, 46, 22 }, { { '1', 862 }, { '0', 874 }, { '0', 886 } } },
        { "input 0 dB without sign", {}, { 655, 435, 58, 22 }, { { '0', 677 }, { '.', 689 }, { '0', 695 } } },
        { "input -10 dB", [] (Processor& p) { set (p.knob (Id::input), 0.25f); }, { 655, 435, 58, 22 },
          { { '-', 655 }, { '1', 665 }, { '0', 677 }, { '.', 689 }, { '0', 695 } } },
        { "input -0.04 dB keeps its sign", [] (Processor& p) { set (p.knob (Id::input), 0.499f); }, { 655, 435, 58, 22 },
          { { '-', 655 }, { '0', 677 }, { '.', 689 }, { '0', 695 } } },
        { "output +20 dB", [] (Processor& p) { set (p.knob (Id::output), 1.0f); }, { 755, 435, 58, 22 },
          { { '2', 765 }, { '0', 777 }, { '.', 789 }, { '0', 795 } } },
        { "peak in at its floor is blank", [] (Processor& p) { p.peakInDb = -99.9; }, { 655, 280, 58, 22 }, {} },
        { "peak out -3.5 dB", [] (Processor& p) { p.peakOutDb = -3.5; }, { 755, 280, 58, 22 },
          { { '-', 755 }, { '3', 777 }, { '.', 789 }, { '5', 795 } } },
        { "peak out infinite is blank", [] (Processor& p) { p.peakOutDb = std::numeric_limits<double>::infinity(); },
          { 755, 280, 58, 22 }, {} },
        { "peak gr too long is cut to its cells", [] (Processor& p) { p.peakGRDb = 12345.6; }, { 860, 280, 48, 22 },
          { { '1', 860 }, { '2', 872 }, { '3', 884 }, { '4', 896 } } },
    };

    // The plain lit panel, used to prove that a case's glyphs are actually visible.
    const auto blank = composed (5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh processor and editor for each case, so no state from an earlier case reaches the
        // display.
        Processor fresh;
        Editor view (fresh);
        view.stopTimer();
        if (c.setUp)
            c.setUp (fresh);
        // One tick copies the processor's values into what the editor paints.
        view.timerCallback();

        juce::Image painted (juce::Image::ARGB, 960, 512, true);
        {
            juce::Graphics g (painted);
            view.paint (g);
        }

        const auto expected = composed (5, [&] (juce::Graphics& g) {
            for (auto glyph : c.glyphs)
                drawGlyph (g, glyph, c.display.getY());
        });

        // Only the display's rectangle is compared; the rest of the panel may differ.
        EXPECT_EQ (countDifferences (painted, expected, c.display), 0);
        if (! c.glyphs.empty())
        {
            EXPECT_GT (countDifferences (blank, expected, c.display), 0) << "glyphs indistinguishable from the window";
        }
    }
}

//==============================================================================
// The bars move one step per tick; a paint only shows them.
TEST_F (EditorTest, LedBarsRiseQuicklyAndFallSlowly)
{
    // Ticks n times and records the input-left bar height after each tick.
    const auto ticks = [this] (int n) {
        std::vector<int> heights;
        for (int i = 0; i < n; ++i)
        {
            tick();
            heights.push_back (editor->getBarHeight (Editor::barInL));
        }
        return heights;
    };

    // Opened during silence: nothing shows, even the lowest LED.
    EXPECT_EQ (ticks (3), (std::vector<int> { 0, 0, 0 }));

    // Eleven LEDs: the first tick gives 160, and each later tick adds a pixel until the bar stays
    // at 169.
    processor.numOfLEDsInL = 11;
    auto up = ticks (60);
    EXPECT_EQ (std::vector<int> (up.begin(), up.begin() + 4), (std::vector<int> { 160, 161, 162, 163 }));
    EXPECT_EQ (up.back(), 169);
    EXPECT_EQ (*std::max_element (up.begin(), up.end()), 169);

    // Silence: the bar falls in shrinking steps, 152, 137, 123 then 111, and ends at 5.
    processor.numOfLEDsInL = 0;
    auto down = ticks (40);
    EXPECT_EQ (std::vector<int> (down.begin(), down.begin() + 4), (std::vector<int> { 152, 137, 123, 111 }));
    EXPECT_GT (down[31], 5);
    EXPECT_EQ (down[32], 5) << "the 33rd tick";
    EXPECT_EQ (down.back(), 5);

    // From above a bar lands exactly on its target; one LED from silence stops 3 short.
    processor.numOfLEDsInL = 11;
    ticks (60);
    processor.numOfLEDsInL = 5;
    // From the settled eleven-LED height down to five LEDs, the bar lands on exactly 85.
    EXPECT_EQ (ticks (80).back(), 85);
    // One LED from silence on the right channel gives 18 on the first tick and stays there.
    processor.numOfLEDsInR = 1;
    tick();
    EXPECT_EQ (editor->getBarHeight (Editor::barInR), 18);
    tick();
    EXPECT_EQ (editor->getBarHeight (Editor::barInR), 18);

    // Painting, at any scale, leaves them where they are: a window system may paint as
    // often as it likes.
    processor.numOfLEDsInL = 11;
    // The heights before painting, to show that painting moves nothing.
    const int before[] = { editor->getBarHeight (Editor::barInL), editor->getBarHeight (Editor::barInR) };
    const auto first = paintPanel();
    for (int i = 0; i < 5; ++i)
        editor->createComponentSnapshot (editor->getLocalBounds(), true, i % 2 == 0 ? 1.0f : 2.0f);
    // The panel painted afterwards matches the one painted before, pixel for pixel.
    EXPECT_EQ (countDifferences (paintPanel(), first), 0);
    EXPECT_EQ (editor->getBarHeight (Editor::barInL), before[0]);
    EXPECT_EQ (editor->getBarHeight (Editor::barInR), before[1]);
}

TEST_F (EditorTest, GainReductionBarGrowsDownwardAndEmpties)
{
    // A silent tick first, so the bar starts empty.
    tick();
    std::vector<int> heights;
    processor.numOfLEDsGR = 11;
    for (int i = 0; i < 60; ++i)
    {
        tick();
        heights.push_back (editor->getBarHeight (Editor::barGR));
    }
    // For eleven LEDs, the gain-reduction bar starts at 166, gains a pixel per tick and settles at
    // 176.
    EXPECT_EQ (std::vector<int> (heights.begin(), heights.begin() + 3), (std::vector<int> { 166, 167, 168 }));
    EXPECT_EQ (heights.back(), 176);

    processor.numOfLEDsGR = 0;
    heights.clear();
    for (int i = 0; i < 40; ++i)
    {
        tick();
        heights.push_back (editor->getBarHeight (Editor::barGR));
    }
    // It falls in shrinking steps from 158, 142 and 127 down to zero.
    EXPECT_EQ (std::vector<int> (heights.begin(), heights.begin() + 3), (std::vector<int> { 158, 142, 127 }));
    EXPECT_GT (heights[31], 0);
    EXPECT_EQ (heights[32], 0) << "gone at the 33rd tick";
}

TEST_F (EditorTest, LedBarsAreCutFromTheirStripsAtTheirColumns)
{
    // A silent tick first, so the next tick starts every bar from empty.
    tick();
    setMeters (11);
    tick();
    const auto first = paintPanel(); // in/out 160 rows, gain reduction 166

    const auto expected = composed (5, [] (juce::Graphics& g) {
        // The input and output bars, left and right, show the bottom 160 rows of the 178-row
        // strip, placed so the bar ends at y 269: the top is at 109 and the source rows start at
        // 18.
        for (int x : { 645, 701, 745, 800 })
            g.drawImage (image (2), x, 269 - 160, 18, 160, 0, 178 - 160, 18, 160);
        // The gain-reduction strip hangs down from y 93 and shows its top 166 rows.
        g.drawImage (image (3), 871, 93, 18, 166, 0, 0, 18, 166);
    });
    for (int x : { 645, 701, 745, 800, 871 })
    {
        SCOPED_TRACE (x);
        // One pixel wider than the 18 px bar on each side, so a bar drawn a pixel off shows up.
        const juce::Rectangle<int> column (x - 1, 80, 20, 200);
        EXPECT_EQ (countDifferences (first, expected, column), 0);
        // The bar must change more than 1800 pixels of the plain panel, so the match is not just
        // two blank columns.
        EXPECT_GT (countDifferences (first, composed (5), column), 18 * 100);
    }

    // Settled: the gain-reduction bar shows 176 rows of its strip.
    for (int i = 0; i < 61; ++i)
        tick();
    const auto settled = paintPanel();
    const auto expectedSettled = composed (5, [] (juce::Graphics& g) {
        g.drawImage (image (3), 871, 93, 18, 176, 0, 0, 18, 176);
    });
    EXPECT_EQ (countDifferences (settled, expectedSettled, { 870, 80, 20, 200 }), 0);
}

//==============================================================================
TEST_F (EditorTest, PowerOffShowsTheDarkPanelOnlyAndFreezesTheMeters)
{
    *processor.toggle (Id::enable) = false;
    for (auto* mode : { processor.toggle (Id::sideChain), processor.toggle (Id::midSide), processor.toggle (Id::autoRelease), processor.toggle (Id::limit) })
        *mode = true;
    // Meters, modes and a peak that would all show on the lit panel.
    setMeters (11);
    processor.peakInDb = -1.0;
    tick();

    // The panel is the dark background 4 with nothing over it, so no readouts, bars or lit faces
    // appear; painting it a second time changes nothing.
    EXPECT_EQ (countDifferences (paintPanel(), composed (4)), 0);
    EXPECT_EQ (countDifferences (paintPanel(), composed (4)), 0);
    // Every bar reads zero while the power is off.
    for (int bar = 0; bar < Editor::numBars; ++bar)
        EXPECT_EQ (editor->getBarHeight (bar), 0);

    // With the children: only the knobs and the logo cover the panel; switches and
    // reset areas draw nothing of their own.
    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds());
    const auto panel = composed (4);
    // Starts from the whole editor and removes the knobs' and the logo's bounds; what remains must
    // be the bare dark panel.
    juce::RectangleList<int> visible (editor->getLocalBounds());
    for (auto* c : editor->getChildren())
        if (dynamic_cast<juce::Slider*> (c) != nullptr || c == &logoButton())
            visible.subtract (c->getBounds());
    int differences = 0;
    for (auto& r : visible)
        differences += countDifferences (shot, panel, r);
    EXPECT_EQ (differences, 0);

    // Back on: the bars start from where they were.
    *processor.toggle (Id::enable) = true;
    // On again, the first tick gives the input bar 160, the same height the rising test sees on
    // its first tick with eleven LEDs.
    tick();
    // A paint in between, which must not move the bars.
    paintPanel();
    EXPECT_EQ (editor->getBarHeight (Editor::barInL), 160);
}

TEST_F (EditorTest, LitModeFacesFollowTheirSwitches)
{
    struct Face
    {
        juce::AudioParameterBool* parameter;
        int image;
        juce::Rectangle<int> area;
    };
    // Each mode switch with its lit face image and the area that face covers.
    const Face faces[] = {
        { processor.toggle (Id::sideChain), 14, { 500, 304, 98, 39 } },
        { processor.toggle (Id::midSide), 11, { 500, 346, 98, 39 } },
        { processor.toggle (Id::autoRelease), 1, { 500, 388, 98, 39 } },
        { processor.toggle (Id::limit), 9, { 500, 431, 98, 39 } },
    };

    for (const auto& lit : faces)
    {
        // Turns on exactly one mode per round, writing the parameters directly.
        for (const auto& f : faces)
            *f.parameter = (&f == &lit);
        tick();
        const auto painted = paintPanel();

        for (const auto& f : faces)
        {
            SCOPED_TRACE (f.parameter->getParameterID());
            const bool on = &f == &lit;
            const auto expected = composed (5, [&] (juce::Graphics& g) {
                if (on)
                    g.drawImageAt (image (f.image), f.area.getX(), f.area.getY());
            });
            // Each face is compared on its own area: the lit one must show its image, the others
            // the bare panel.
            EXPECT_EQ (countDifferences (painted, expected, f.area), 0);
            if (on)
            {
                // The lit face must actually differ from the panel.
                EXPECT_GT (countDifferences (painted, composed (5), f.area), 0);
            }
        }
    }
}

TEST_F (EditorTest, PressedResetShowsThePressedPlate)
{
    tick();
    struct Plate
    {
        juce::ImageButton* button;
        juce::Point<int> at;
    };
    const Plate plates[] = {
        { &inResetButton(), { 645, 306 } },
        { &outResetButton(), { 744, 306 } },
        { &grResetButton(), { 842, 306 } },
    };
    for (const auto& down : plates)
    {
        // Holds one button down only while the panel is painted; the plate comes from paint(),
        // since the buttons themselves are not drawn into this image.
        down.button->setState (juce::Button::buttonDown);
        const auto painted = paintPanel();
        down.button->setState (juce::Button::buttonNormal);

        for (const auto& plate : plates)
        {
            const bool pressed = &plate == &down;
            const auto expected = composed (5, [&] (juce::Graphics& g) {
                if (pressed)
                    g.drawImageAt (image (13), plate.at.x, plate.at.y);
            });
            // Plate image 13 is 56 x 17, drawn at the plate position only while that button is
            // down.
            EXPECT_EQ (countDifferences (painted, expected, { plate.at.x, plate.at.y, 56, 17 }), 0)
                << plate.at.x << " while " << down.at.x << " is down";
            if (pressed)
            {
                EXPECT_GT (countDifferences (painted, composed (5), { plate.at.x, plate.at.y, 56, 17 }), 0);
            }
        }
    }
}

//==============================================================================
// The cap frame from the whole degrees of the angle, the pointer turned by the angle.
TEST (EditorKnobLook, CapFrameAndPointerFollowTheAngle)
{
    struct Case
    {
        float position;
        int frame;
    };
    // Turns an angle into a slider position over the 270-degree sweep: at (0) is 0.5, and at (-90)
    // is 45 / 270, about 0.167.
    const auto at = [] (float degrees) { return (degrees + 135.0f) / 270.0f; };
    // The cap frame each angle should use, out of image 8's three frames; both ends and straight
    // up use frame 0.
    const Case cases[] = {
        { 0.0f, 0 },        // -135
        { 1.0f, 0 },        // +135
        { 0.5f, 0 },        // 0, straight up
        { at (1.7f), 1 },   { at (2.5f), 2 }, { at (3.5f), 0 },
        { at (-1.7f), 2 },  { at (-2.5f), 2 }, { at (-3.9f), 0 }, { at (-100.2f), 2 },
    };

    // The reference draws a cap frame from image 8's 62 px rows at (2, 2), then the pointer image
    // rotated by the knob's angle, in radians, about the centre (33, 33) of the 66 x 66 area.
    const auto reference = [] (float position, int frame, int pointerImage) {
        juce::Image result (juce::Image::ARGB, 66, 66, true);
        juce::Graphics g (result);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (image (8), 2, 2, 62, 62, 0, frame * 62, 62, 62);
        const float degrees = position * 270.0f - 135.0f;
        g.drawImageTransformed (image (pointerImage),
                                juce::AffineTransform::rotation (degrees * 3.1415927f / 180.0f, 33.0f, 33.0f));
        return result;
    };

    CustomLookAndFeel_RotarySlider look;
    juce::Slider slider;
    // Unlit knobs use pointer image 6, lit ones image 7.
    for (const bool power : { false, true })
    {
        look.powerOn = power;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.position * 270.0f - 135.0f) + (power ? " lit" : " unlit"));
            juce::Image drawn (juce::Image::ARGB, 66, 66, true);
            {
                juce::Graphics g (drawn);
                look.drawRotarySlider (g, 0, 0, 66, 66, c.position, 0.0f, 1.0f, slider);
            }
            // The drawing must match the expected frame exactly and differ from both other frames.
            for (int frame = 0; frame < 3; ++frame)
            {
                const int differences = countDifferences (drawn, reference (c.position, frame, power ? 7 : 6));
                if (frame == c.frame)
                {
                    EXPECT_EQ (differences, 0);
                }
                else
                {
                    EXPECT_GT (differences, 0) << "frame " << frame;
                }
            }
            // Drawing with the other power state's pointer must give a different image, so the
            // pointer image follows powerOn.
            EXPECT_GT (countDifferences (drawn, reference (c.position, c.frame, power ? 6 : 7)), 0) << "pointer";
        }
    }

    // The pointer turns: a quarter turn apart, the knob looks different.
    juce::Image left (juce::Image::ARGB, 66, 66, true), up (juce::Image::ARGB, 66, 66, true);
    {
        juce::Graphics g (left);
        look.drawRotarySlider (g, 0, 0, 66, 66, at (-90.0f), 0.0f, 1.0f, slider);
    }
    {
        juce::Graphics g (up);
        look.drawRotarySlider (g, 0, 0, 66, 66, at (0.0f), 0.0f, 1.0f, slider);
    }
    // More than 20 differing pixels between -90 and 0 degrees show that the pointer really turns.
    EXPECT_GT (countDifferences (left, up), 20);
}

TEST (EditorBadgeLook, BadgeIsTheSameInEveryState)
{
    CustomLookAndFeel_NoticationBtn look;
    juce::ImageButton button;
    button.setLookAndFeel (&look);
    const auto logo = image (10);
    // The same image for normal, over and down, so any difference between the shots comes from the
    // look-and-feel.
    button.setImages (false, false, true, logo, 1.0f, {}, logo, 1.0f, {}, logo, 1.0f, {});
    button.setBounds (0, 0, 24, 24);

    std::vector<juce::Image> shots;
    for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        button.setState (state);
        shots.push_back (button.createComponentSnapshot (button.getLocalBounds()));
    }
    // Detached before the local look-and-feel is destroyed.
    button.setLookAndFeel (nullptr);

    const auto& badge = shots[0];
    // Samples at 24 x 24: the white bar and dot on the centre column, red between them and at the
    // disc's left, and transparent in the corner outside the disc.
    EXPECT_EQ (badge.getPixelAt (12, 8).getARGB(), 0xffffffffu) << "exclamation bar";
    EXPECT_EQ (badge.getPixelAt (12, 19).getARGB(), 0xffffffffu) << "dot";
    EXPECT_EQ (badge.getPixelAt (12, 15).getARGB(), 0xffff0000u) << "gap";
    EXPECT_EQ (badge.getPixelAt (4, 12).getARGB(), 0xffff0000u) << "disc";
    EXPECT_EQ (badge.getPixelAt (0, 0).getAlpha(), 0) << "outside the disc";
    // Over and down draw exactly as normal does.
    EXPECT_EQ (countDifferences (shots[0], shots[1]), 0);
    EXPECT_EQ (countDifferences (shots[0], shots[2]), 0);
}

//==============================================================================
TEST (EditorLanguage, ReadsTheLocaleVariablesInOrder)
{
    struct Case
    {
        std::map<std::string, std::string> environment;
        const char* language;
    };
    // The cases expect this order: LANGUAGE, then LC_ALL, LC_MESSAGES and LANG, skipping empty
    // ones. LANGUAGE gives its first non-empty colon-separated entry. The encoding and modifier
    // are dropped and the underscore becomes a hyphen, so fr_FR@euro gives fr-FR and C.UTF-8 gives
    // C. With no variables at all the result is empty.
    const Case cases[] = {
        { { { "LANGUAGE", "ja_JP:en_US" }, { "LANG", "de_DE.UTF-8" } }, "ja-JP" },
        { { { "LANGUAGE", "" }, { "LC_ALL", "" }, { "LC_MESSAGES", "zh_CN.UTF-8" }, { "LANG", "en_US.UTF-8" } }, "zh-CN" },
        { { { "LANG", "ja_JP.UTF-8" } }, "ja-JP" },
        { { { "LC_ALL", "fr_FR@euro" }, { "LC_MESSAGES", "ja_JP" }, { "LANG", "ja_JP" } }, "fr-FR" },
        { { { "LANGUAGE", ":zh_TW" } }, "zh-TW" },
        { { { "LANGUAGE", "de" }, { "LC_ALL", "ja_JP.UTF-8" } }, "de" },
        { { { "LANG", "C.UTF-8" } }, "C" },
        { {}, "" },
    };

    for (const auto& c : cases)
    {
        // The environment is passed in as a lookup, so the test never touches the real one; a name
        // missing from the map reads as an empty string.
        const auto language = velmo::preferredLanguage ([&] (const char* name) {
            const auto found = c.environment.find (name);
            return found != c.environment.end() ? juce::String (found->second) : juce::String();
        });
        EXPECT_EQ (language, c.language);
    }
}

TEST (EditorLanguage, ChineseAndJapaneseGetAnInstalledCjkTypeface)
{
    const juce::StringArray installed { "DejaVu Sans", "Droid Sans Fallback", "IPAGothic" };
    struct Case
    {
        const char* language;
        juce::StringArray installed;
        const char* typeface;
    };
    // The cases expect IPAGothic first for Japanese and Droid Sans Fallback otherwise, and Droid
    // Sans Fallback for every Chinese tag. The result is empty when neither fitting typeface is
    // installed. The language match is case-sensitive, so JA-jp gets nothing.
    const Case cases[] = {
        { "ja-JP", installed, "IPAGothic" },
        { "ja", installed, "IPAGothic" },
        { "ja-JP", { "DejaVu Sans", "Droid Sans Fallback" }, "Droid Sans Fallback" },
        { "zh-Hans", installed, "Droid Sans Fallback" },
        { "zh-TW", { "DejaVu Sans", "Droid Sans Fallback" }, "Droid Sans Fallback" },
        { "ja-JP", { "DejaVu Sans" }, "" },
        { "zh-CN", { "DejaVu Sans", "IPAGothic" }, "" },
        { "JA-jp", installed, "" },
        { "en-US", installed, "" },
        { "de", installed, "" },
        { "", installed, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (velmo::typefaceForLanguage (c.language, c.installed), c.typeface) << c.language;
}

// A Japanese user gets a default typeface with real Japanese glyphs: two different
// characters that are both missing would draw the same empty box.
TEST (EditorLanguage, JapaneseTextRendersWithTheEditorsTypeface)
{
    const auto expected = velmo::typefaceForLanguage ("ja-JP", juce::Font::findAllTypefaceNames());
    // The expected name comes from the typefaces actually installed; with no fitting one, the test
    // cannot run.
    if (expected.isEmpty())
        GTEST_SKIP() << "no Japanese typeface installed (fonts-droid-fallback has one)";

    // Restores LANGUAGE and the default sans-serif typeface name however the test ends, so later
    // tests see them as before.
    struct Restore
    {
        const char* previous = std::getenv ("LANGUAGE");
        std::string saved = previous != nullptr ? previous : "";
        bool wasSet = previous != nullptr;
        ~Restore()
        {
            if (wasSet)
                setenv ("LANGUAGE", saved.c_str(), 1);
            else
                unsetenv ("LANGUAGE");
            juce::Desktop::getInstance().getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({});
        }
    } restore;

    setenv ("LANGUAGE", "ja_JP.UTF-8", 1);
    // The editor is created and destroyed with LANGUAGE set; the test expects the default typeface
    // it leaves behind to be the Japanese one.
    Processor processor;
    { Editor editor (processor); }

    // A font with no name uses the default typeface.
    const juce::Font font (24.0f);
    EXPECT_EQ (font.getTypefacePtr()->getName(), expected);

    // Lays out the text in that font and returns the outline of its glyphs.
    const auto outline = [&font] (const juce::String& text) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        juce::Path path;
        glyphs.createPath (path);
        return path;
    };
    const auto sun = outline (juce::String (juce::CharPointer_UTF8 ("\xe6\x97\xa5")));  // 日
    const auto book = outline (juce::String (juce::CharPointer_UTF8 ("\xe6\x9c\xac"))); // 本
    EXPECT_FALSE (sun.isEmpty());
    EXPECT_FALSE (book.isEmpty());
    // Different outlines show real glyphs rather than one shared fallback box.
    EXPECT_NE (sun.toString(), book.toString());
}

//==============================================================================
// The editor in a real window: the library's X11 peer, input that comes through the
// X server, and the pixels the server ends up showing.
class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! velmo::x11::hasDisplay())
            GTEST_SKIP() << "no X display (and no Xvfb to start one)";
        // From here on X errors are counted; the tests compare velmo::x11::errorCount() before and
        // after their run.
        velmo::x11::installErrorCounter();
    }

    // Moves the pointer through the X server (XTEST) where the server allows it, else
    // hands the same events to the window's peer, as the library's X11 layer would.
    class Pointer
    {
    public:
        // Holds references, so the client and the window must outlive the pointer.
        Pointer (velmo::x11::Client& client, juce::Component& w) : x (client), window (w) {}

        void moveTo (juce::Point<int> screen)
        {
            position = screen;
            // Both branches are void expressions; the position is stored first, so inject() sends
            // it.
            x.canFakeInput() ? x.moveTo (screen) : inject();
        }

        void press()
        {
            down = true;
            // Without XTEST, a press resends the last position with the left button held, and a
            // release resends it without.
            x.canFakeInput() ? x.press() : inject();
        }

        void release()
        {
            down = false;
            x.canFakeInput() ? x.release() : inject();
        }

    private:
        void inject()
        {
            // Nothing is sent until the window has a peer.
            if (auto* peer = window.getPeer())
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                        peer->globalToLocal (position.toFloat()),
                                        down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)
                                             : juce::ModifierKeys(),
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation,
                                        juce::Time::currentTimeMillis());
        }

        velmo::x11::Client& x;
        juce::Component& window;
        juce::Point<int> position;
        bool down = false;
    };

    Processor processor;
};

TEST_F (EditorWindow, OpensTakesClicksAndClosesRepeatedly)
{
    velmo::x11::Client client;
    ASSERT_TRUE (client.isOpen()) << "cannot connect to " << std::getenv ("DISPLAY");
    if (! client.canFakeInput())
        std::cout << "[   INFO   ] no XTEST (libxtst6): input goes straight to the window's peer\n";

    const int errorsBefore = velmo::x11::errorCount();
    // Four openings in a row on the same processor.
    for (int opening = 0; opening < 4; ++opening)
    {
        SCOPED_TRACE ("opening " + std::to_string (opening));
        // After window.reset() the processor must report no active editor, which the end of each
        // round checks.
        auto* editor = dynamic_cast<Editor*> (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<velmo::x11::DesktopWindow> (editor);

        ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing() && editor->getPeer() != nullptr; }));
        // The first tick brings the knobs to the parameters.
        auto& threshold = dynamic_cast<juce::Slider&> (*editor->getChildComponent (5));
        // 0.879 is THRESHOLD's default. The timer runs here, so the pump waits for its first tick.
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (threshold.getValue() - 0.879) < 1e-9; }));

        if (opening == 0)
        {
            Pointer x (client, *window);
            ParameterListener host (processor);
            // The centre of a child in screen coordinates, optionally shifted by offset.
            const auto screen = [editor] (juce::Component& c, juce::Point<int> offset = {}) {
                return editor->localPointToGlobal (c.getBounds().getCentre() + offset);
            };

            // A drag on the THRESHOLD knob, 30 px up in three moves.
            const float before = processor.knob (Id::threshold)->get();
            x.moveTo (screen (threshold));
            // Gives the knob a while to see the pointer before the press.
            pumpUntil ([&] { return threshold.isMouseOver(); }, 1000);
            x.press();
            for (int dy : { -10, -20, -30 })
            {
                x.moveTo (screen (threshold, { 0, dy }));
                // Each 10 px up adds about 0.0333, a tenth of the range over 30 px. Waiting after
                // each move keeps the moves as separate drag events.
                pumpUntil ([&] { return processor.knob (Id::threshold)->get() >= before + 0.0333f * (float) -dy / 10 - 0.001f; }, 1000);
            }
            x.release();
            // Waits for the gesture's end, so the checks below see the whole drag.
            ASSERT_TRUE (pumpUntil ([&] { return ! host.events().empty() && host.events().back() == "end dbThreshold"; }));
            EXPECT_NEAR (processor.knob (Id::threshold)->get(), before + 0.1f, 0.0015f);
            EXPECT_EQ (host.events().front(), "begin dbThreshold");
            const auto events = host.events();
            // Three moves give three values.
            EXPECT_EQ (std::count (events.begin(), events.end(), "value dbThreshold"), 3);

            // A click on M/S turns it on, and the panel shows the lit face.
            auto& ms = dynamic_cast<juce::Button&> (*editor->getChildComponent (11));
            x.moveTo (screen (ms));
            x.press();
            x.release();
            // The click writes the M/S parameter.
            ASSERT_TRUE (pumpUntil ([&] { return processor.toggle (Id::midSide)->get(); }));

            // Holding the input RESET shows the pressed plate; letting go clears the hold.
            processor.peakHoldIn = 0.5;
            auto& reset = *editor->getChildComponent (18);
            x.moveTo (screen (reset));
            x.press();
            ASSERT_TRUE (pumpUntil ([&] { return dynamic_cast<juce::Button&> (reset).isDown(); }));
            // Taken while the button is still down, so the pressed plate is in it.
            const auto pressed = editor->createComponentSnapshot (editor->getLocalBounds());
            x.release();
            // Letting go clears the hold to 1e-7, as in the reset-button test.
            ASSERT_TRUE (pumpUntil ([&] { return processor.peakHoldIn.load() == 1e-7; }));
            const auto plate = composed (5, [] (juce::Graphics& g) { g.drawImageAt (image (13), 645, 306); });
            EXPECT_EQ (countDifferences (pressed, plate, { 645, 306, 56, 17 }), 0);

            // A double-click on the moved knob returns it to its default.
            x.moveTo (screen (threshold));
            // Two quick clicks at the same spot make the double-click.
            for (int i = 0; i < 2; ++i)
            {
                x.press();
                x.release();
            }
            ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor.knob (Id::threshold)->get() - 0.879f) < 1e-6f; }));

            // What the server shows is what the editor paints, pixel for pixel (given the
            // time for a tick and its repaint to reach the screen).
            juce::Image onScreen;
            // Each try runs the loop for a tick and its repaint, grabs the server's pixels and
            // compares them with a fresh snapshot; the second argument bounds the whole wait.
            EXPECT_TRUE (pumpUntil ([&] {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (120);
                onScreen = client.grab (editor->getScreenBounds());
                const auto painted = editor->createComponentSnapshot (editor->getLocalBounds());
                return onScreen.isValid() && countDifferences (onScreen, painted) == 0;
            }, 300));
            // On screen, the M/S face at its bounds must show lit image 11.
            const auto lit = composed (5, [] (juce::Graphics& g) { g.drawImageAt (image (11), 500, 346); });
            EXPECT_EQ (countDifferences (onScreen, lit, { 500, 346, 98, 39 }), 0) << "lit M/S face on screen";

            if (auto* dir = std::getenv ("VELMO_RENDER_DIR"))
            {
                // Overwrites any earlier file: the stream would start at the file's end, so it is
                // moved to 0 and truncated.
                juce::FileOutputStream out (juce::File (dir).getChildFile ("editor-window.png"));
                out.setPosition (0);
                out.truncate();
                juce::PNGImageFormat().writeImageToStream (onScreen, out);
            }

            // The update badge shows once the check has found something.
            editor->updateAvailable = true;
            ASSERT_TRUE (pumpUntil ([&] { return editor->getChildComponent (21)->isVisible(); }));
        }

        window.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        // Lets the close settle before the next opening.
        pumpFor (50);
    }
    // No X error may come from any of the openings.
    EXPECT_EQ (velmo::x11::errorCount(), errorsBefore) << velmo::x11::firstErrorDescription();
}

// Lies over the whole panel, draws nothing and notes which 8 x 8 cells of it each
// paint covers.
struct PaintProbe : juce::Component
{
    static constexpr int cell = 8;

    // Lets every click through to the controls underneath.
    PaintProbe() { setInterceptsMouseClicks (false, false); }

    void paint (juce::Graphics& g) override
    {
        // Counts each paint and records every 8 x 8 cell that its clip touches; a 960 x 512 panel
        // has 120 x 64 cells.
        ++paints;
        for (int y = 0; y < getHeight(); y += cell)
            for (int x = 0; x < getWidth(); x += cell)
                if (g.clipRegionIntersects ({ x, y, cell, cell }))
                    covered.insert ({ x, y });
    }

    int paints = 0;
    // The top-left corners of the covered cells.
    std::set<std::pair<int, int>> covered;
};

// A run of ticks through everything a tick can change: after each, the screen holds
// exactly what a repaint of the whole panel gives (an editor off screen painted whole
// once per tick). A tick that changes nothing repaints nothing, and one that changes a
// number repaints about that number.
TEST_F (EditorWindow, TicksRepaintOnlyWhatChangedAndTheScreenStaysAsWithWholeRepaints)
{
    velmo::x11::Client client;
    ASSERT_TRUE (client.isOpen()) << "cannot connect to " << std::getenv ("DISPLAY");

    auto* editor = dynamic_cast<Editor*> (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<velmo::x11::DesktopWindow> (editor);
    ASSERT_TRUE (pumpUntil ([&] { return editor->isShowing() && editor->getPeer() != nullptr; }));
    // The shown editor's timer stops once it has appeared, so from here only tickBoth ticks it.
    editor->stopTimer();

    // A second editor on the same processor that is never shown. Its snapshot always paints the
    // whole panel, and the screen must equal that.
    Editor whole (processor);
    whole.stopTimer();

    PaintProbe probe;
    // Added last, so it lies above every control and sees every repaint of the panel.
    editor->addAndMakeVisible (probe);
    probe.setBounds (editor->getLocalBounds());

    // Four rounds of the message loop, each followed by forcing the pending repaints, then an X
    // sync so the server has drawn them before a grab.
    const auto settle = [&]
    {
        for (int i = 0; i < 4; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (25);
            editor->getPeer()->performAnyPendingRepaintsNow();
        }
        client.sync();
    };
    // The window's first exposures are painted before the run starts.
    for (int paints = -1; paints != probe.paints;)
    {
        paints = probe.paints;
        settle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }

    int step = 0;
    const auto tickBoth = [&] (const std::string& what)
    {
        SCOPED_TRACE (what + ", tick " + std::to_string (++step));
        // Both editors tick on the same processor state: one repaints only what changed, the other
        // is painted whole.
        editor->timerCallback();
        whole.timerCallback();
        settle();
        const auto expected = whole.createComponentSnapshot (whole.getLocalBounds());
        const auto onScreen = client.grab (editor->getScreenBounds());
        ASSERT_TRUE (onScreen.isValid());
        // The screen and the whole repaint must match exactly, and so must every bar height.
        EXPECT_EQ (countDifferences (onScreen, expected), 0);
        for (int bar = 0; bar < Editor::numBars; ++bar)
            EXPECT_EQ (editor->getBarHeight (bar), whole.getBarHeight (bar)) << "bar " << bar;
    };
    const auto setMeters = [&] (int count)
    {
        for (auto* leds : { &processor.numOfLEDsInL, &processor.numOfLEDsInR, &processor.numOfLEDsOutL,
                            &processor.numOfLEDsOutR, &processor.numOfLEDsGR })
            *leds = count;
    };
    // Unlike the fixture's set, this takes any parameter, bools included, and notifies the host
    // itself.
    const auto set = [] (juce::AudioProcessorParameter* parameter, float value)
    {
        parameter->setValueNotifyingHost (value);
    };

    tickBoth ("silence");
    tickBoth ("silence");

    // Mixed meter levels with the right input at 4 LEDs, plus three peaks, then 14 ticks while the
    // bars rise and settle.
    setMeters (11);
    processor.numOfLEDsInR = 4;
    processor.peakInDb = -3.2;
    processor.peakOutDb = -0.4;
    processor.peakGRDb = 6.5;
    for (int i = 0; i < 14; ++i)
        tickBoth ("bars rising and settling");

    const int paintsBefore = probe.paints;
    for (int i = 0; i < 3; ++i)
        tickBoth ("nothing changes");
    EXPECT_EQ (probe.paints, paintsBefore) << "a tick that changed nothing repainted";

    // One number: the cells painted lie on that display (and the corner pixel).
    probe.covered.clear();
    processor.peakOutDb = -1.5;
    tickBoth ("one readout changes");
    const juce::Rectangle<int> readout (755, 280, 58, 22);
    int elsewhere = 0;
    // Cells outside the output readout count as painted elsewhere, except the corner cell at (0,
    // 0).
    for (auto [x, y] : probe.covered)
        if (! readout.intersects (juce::Rectangle<int> (x, y, PaintProbe::cell, PaintProbe::cell)) && (x != 0 || y != 0))
            ++elsewhere;
    EXPECT_EQ (elsewhere, 0) << "cells painted away from the readout";
    // The change must have repainted something.
    EXPECT_FALSE (probe.covered.empty());

    set (processor.knob (Id::threshold), 0.3f);
    set (processor.toggle (Id::midSide), 1.0f);
    set (processor.knob (Id::ratio), 0.9f);
    processor.numOfLEDsGR = 3;
    // Two ticks, so bars still moving on the second one are compared too.
    tickBoth ("knobs, a mode and a bar");
    tickBoth ("knobs, a mode and a bar");

    for (auto state : { juce::Button::buttonDown, juce::Button::buttonNormal })
    {
        // Puts the same button state on both editors, so the whole repaint shows the plate as
        // well.
        for (auto* e : { editor, &whole })
            dynamic_cast<juce::Button&> (*e->getChildComponent (20)).setState (state); // gain-reduction RESET
        tickBoth (state == juce::Button::buttonDown ? "reset held" : "reset let go");
    }

    // A knob turned between ticks draws itself at once, which leaves the bars where they
    // are; the tick then shows all of it as a whole repaint would.
    const int paintsBeforeTurn = probe.paints;
    // Child 5 is THRESHOLD; it is turned on the shown editor alone, with its notification sent
    // synchronously.
    dynamic_cast<juce::Slider&> (*editor->getChildComponent (5)).setValue (0.62, juce::sendNotificationSync);
    settle();
    // The knob repainted itself before any tick.
    EXPECT_GT (probe.paints, paintsBeforeTurn);
    tickBoth ("knob turned between ticks");

    // 36 ticks cover the 33 that the falling tests need to reach the floor.
    setMeters (0);
    for (int i = 0; i < 36; ++i)
        tickBoth ("bars falling");

    // Power off, together with a meter change that must not appear.
    set (processor.toggle (Id::enable), 0.0f);
    processor.numOfLEDsOutL = 7;
    tickBoth ("power off");
    tickBoth ("power off");
    set (processor.toggle (Id::enable), 1.0f);
    for (int i = 0; i < 3; ++i)
        tickBoth ("power back on");

    // The probe is a local, so it leaves the editor before the window goes.
    editor->removeChildComponent (&probe);
    window.reset();
}

//==============================================================================
// A HiDPI screen or a host's content scale: the panel keeps its layout and draws its
// edges from the 2x images, one device pixel wide at 200 %.
TEST_F (EditorTest, HiDpiPanelIsSharpAndInPlace)
{
    // Two modes on and uneven meters, so lit faces and several bar edges are in the picture.
    for (auto* mode : { processor.toggle (Id::sideChain), processor.toggle (Id::limit) })
        *mode = true;
    processor.peakInDb = -3.2;
    processor.numOfLEDsInL = 7;
    processor.numOfLEDsInR = 5;
    processor.numOfLEDsOutL = 4;
    processor.numOfLEDsOutR = 3;
    processor.numOfLEDsGR = 4;
    for (int i = 0; i < 80; ++i)   // the bars settle
        tick();

    const auto normal = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    const auto twice = editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f);
    // Scale 2 doubles each side, giving 1920 x 1024.
    ASSERT_EQ (twice.getWidth(), 1920);
    ASSERT_EQ (twice.getHeight(), 1024);

    // The 1x picture is the panel as ever; the existing pixel tests hold it in detail.
    EXPECT_EQ (countDifferences (normal, editor->createComponentSnapshot (editor->getLocalBounds())), 0);

    // The tops of the four input and output bars, which grow up to y 269, and the bottom of the
    // gain-reduction bar, which grows down from 93; these edges are where the sharpness is
    // measured.
    const int barX[] = { 645, 701, 745, 800 };
    std::vector<juce::Point<int>> barEdges;
    for (int bar = 0; bar < 4; ++bar)
        barEdges.push_back ({ barX[bar], 269 - editor->getBarHeight (bar) });
    barEdges.push_back ({ 871, 93 + editor->getBarHeight (Editor::barGR) });

    // Sharpness of the 2x picture against the 1x picture stretched to the same size; the 2x
    // picture must be more than 1.4 times as sharp on knob rims and on LED edges.
    const auto sharp = velmo::test::sharpness (twice, barEdges);
    const auto soft = velmo::test::sharpness (velmo::test::stretchedTwice (normal), barEdges);
    std::cout << "[   INFO   ] acutance at 200 %: knob rims " << sharp.knobRims << " (1x stretched " << soft.knobRims
              << "), LED edges " << sharp.ledEdges << " (1x stretched " << soft.ledEdges << ")\n";
    EXPECT_GT (sharp.knobRims, 1.4 * soft.knobRims);
    EXPECT_GT (sharp.ledEdges, 1.4 * soft.ledEdges);

    // Drawn from the 1x images, each panel pixel would fill a uniform 2 x 2 block (the
    // panel picks nearest pixels); the 2x images have detail inside nearly all of them.
    int detailed = 0;
    // Counts the 2 x 2 blocks whose four pixels are not all equal; more than three quarters of the
    // 491,520 blocks must have such detail.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 960; ++x)
        {
            const auto first = twice.getPixelAt (2 * x, 2 * y);
            detailed += first != twice.getPixelAt (2 * x + 1, 2 * y) || first != twice.getPixelAt (2 * x, 2 * y + 1)
                        || first != twice.getPixelAt (2 * x + 1, 2 * y + 1);
        }
    std::cout << "[   INFO   ] panel pixels with detail inside at 200 %: " << 100.0 * detailed / (960 * 512) << " %\n";
    EXPECT_GT (detailed, 960 * 512 * 3 / 4);

    // Shrunk back down, the 2x picture must stay close to the 1x one, block by block.
    const auto difference = velmo::test::largestBlockDifference (normal, twice);
    std::cout << "[   INFO   ] largest 8 x 8 block difference between the 1x and the shrunk 2x picture: " << difference << "\n";
    EXPECT_LT (difference, 25.0);

    // Between 1x and 2x the same images are drawn down: in place as well.
    const auto between = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.5f);
    ASSERT_EQ (between.getWidth(), 1440);
    double total = 0;
    int samples = 0;
    // Samples every other pixel. Pixel x at 1x lands at (3x + 1) / 2 at 1.5x, so x 10 maps to 15
    // and x 2 to 3.
    for (int y = 0; y < 512; y += 2)
        for (int x = 0; x < 960; x += 2, ++samples)
            total += std::abs (velmo::test::luminance (normal.getPixelAt (x, y))
                               - velmo::test::luminance (between.getPixelAt ((3 * x + 1) / 2, (3 * y + 1) / 2)));
    std::cout << "[   INFO   ] mean difference between the 1x picture and the one at 150 %: " << total / samples << "\n";
    // A mean luminance difference below 6 shows that the 150 % picture stays in place.
    EXPECT_LT (total / samples, 6.0);
}

//==============================================================================
// Renders the panel in the states worth looking at, when VELMO_RENDER_DIR names a folder.
TEST_F (EditorTest, RendersReviewImagesOnRequest)
{
    const auto* dir = std::getenv ("VELMO_RENDER_DIR");
    if (dir == nullptr)
        GTEST_SKIP() << "set VELMO_RENDER_DIR to write the review images";

    // Writes a snapshot as PNG, replacing any earlier file, then reads it back and checks that the
    // file matches the snapshot.
    const auto write = [&] (const char* name) {
        const auto shot = editor->createComponentSnapshot (editor->getLocalBounds());
        const auto file = juce::File (dir).getChildFile (name);
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            // The stream closes at the end of the block, before the file is read back.
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
        }
        const auto back = juce::ImageFileFormat::loadFrom (file);
        EXPECT_EQ (countDifferences (back, shot), 0) << name;
    };

    tick();
    write ("editor-default.png");
    {
        const auto file = juce::File (dir).getChildFile ("editor-default@2x.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        // The 2x snapshot is written without the read-back check.
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (
            editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f), out));
    }

    for (auto* mode : { processor.toggle (Id::sideChain), processor.toggle (Id::midSide), processor.toggle (Id::autoRelease), processor.toggle (Id::limit) })
        *mode = true;
    tick();
    write ("editor-modes.png");

    setMeters (11);
    processor.peakInDb = 2.5;
    processor.peakOutDb = -0.3;
    processor.peakGRDb = 12.4;
    // Enough ticks for every bar, gain reduction included, to settle.
    for (int i = 0; i < 61; ++i)
        tick();
    write ("editor-meters.png");

    *processor.toggle (Id::enable) = false;
    tick();
    write ("editor-power-off.png");
}

//==============================================================================
[[maybe_unused]] const bool xServerFirst = velmo::x11::ensureServerBeforeTests ("EditorWindow");
} // namespace
