#include "PluginEditor.h"

#include "EditorArt.h"
#include "EditorLayout.h"
#include "VelmoImages.h"

#include <array>
#include <utility>

using namespace velmo::layout;
using namespace velmo::panel;
using namespace VelmoImages;

namespace
{
bool isOn (const juce::AudioProcessorParameter& p) { return velmo::isOn (p.getValue()); }
} // namespace

//==============================================================================
VelmoCompressorAudioProcessorEditor::VelmoCompressorAudioProcessorEditor (VelmoCompressorAudioProcessor& p)
    : VelmoCompressorAudioProcessorEditor (p, velmo::update::Settings())
{
}

VelmoCompressorAudioProcessorEditor::VelmoCompressorAudioProcessorEditor (VelmoCompressorAudioProcessor& p,
                                                                          velmo::update::Settings update)
    : AudioProcessorEditor (p), audioProcessor (p), openInBrowser (std::move (update.openInBrowser))
{
    velmo::applyDefaultTypeface();

    // Added in the host's order of the parameters: the controls' order among the children.
    std::size_t nextKnob = 0, nextSwitch = 0;
    for (int i = 0; i < P::count; ++i)
    {
        const auto index = static_cast<P::Index> (i);
        const auto& about = velmo::info (index);

        if (about.kind == velmo::ParameterKind::knob)
        {
            const auto& place = knobPlaces[nextKnob];
            auto& entry = knobs[nextKnob++];
            entry.index = index;
            entry.parameter = audioProcessor.knob (index);

            auto knob = std::make_unique<juce::Slider> (about.name);
            addAndMakeVisible (*knob);
            knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            knob->addListener (this);
            knob->setRange (0.0, 1.0, velmo::valueStep);
            knob->setMouseDragSensitivity (place.dragDistance);
            knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            knob->setDoubleClickReturnValue (true, (double) about.defaultValue);
            knob->setSliderSnapsToMousePosition (false);
            if (place.midPoint > 0.0 && place.midPoint != 0.5)
                knob->setSkewFactorFromMidPoint (place.midPoint);
            else if (place.skew != 1.0)
                knob->setSkewFactor (place.skew);

            auto knobLook = std::make_unique<CustomLookAndFeel_RotarySlider>();
            knob->setLookAndFeel (knobLook.get());
            lookAndFeels.push_back (std::move (knobLook));
            entry.slider = std::move (knob);
        }
        else
        {
            const auto& place = switchPlaces[nextSwitch];
            auto& entry = switches[nextSwitch++];
            entry.index = index;
            entry.parameter = audioProcessor.toggle (index);

            // No button text: ToggleButton's name constructor would also set the text.
            auto toggle = std::make_unique<juce::ToggleButton>();
            toggle->setName (about.name);
            addAndMakeVisible (*toggle);
            toggle->setToggleState (true, juce::dontSendNotification);
            toggle->setMouseCursor (juce::MouseCursor::PointingHandCursor);
            // A focused toggle would draw the library's focus frame over the panel.
            toggle->setMouseClickGrabsKeyboardFocus (false);
            toggle->addListener (this);
            auto switchLook = place.look();
            toggle->setLookAndFeel (switchLook.get());
            lookAndFeels.push_back (std::move (switchLook));
            entry.button = std::move (toggle);
        }
    }

    const auto logo = image (temp10, temp10Size);
    const auto setLogoImages = [&logo] (juce::ImageButton& button)
    {
        button.setImages (false, false, true,
                          logo, 1.0f, juce::Colour(),
                          logo, 1.0f, juce::Colour(),
                          logo, 1.0f, juce::Colour(), 0.0f);
    };

    addAndMakeVisible (logoButton);
    logoButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    logoButton.setToggleState (true, juce::dontSendNotification);
    logoButton.addListener (this);
    setLogoImages (logoButton);

    for (auto* reset : { &inResetButton, &outResetButton, &grResetButton })
    {
        addAndMakeVisible (*reset);
        reset->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        reset->addListener (this);
    }

    addAndMakeVisible (notificationButton);
    auto badge = std::make_unique<CustomLookAndFeel_NoticationBtn>();
    notificationButton.setLookAndFeel (badge.get());
    lookAndFeels.push_back (std::move (badge));
    notificationButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    notificationButton.setToggleState (true, juce::dontSendNotification);
    notificationButton.addListener (this);
    notificationButton.setVisible (false);
    setLogoImages (notificationButton);

    setSize (panelWidth, panelHeight);

    for (int bar = 0; bar < numBars; ++bar)
    {
        barHeight[bar] = 0.0;
        lastLedCount[bar] = 0;
    }

    startTimer (50);

    velmo::update::start (update.checkUrl, updateAnswer);
}

VelmoCompressorAudioProcessorEditor::~VelmoCompressorAudioProcessorEditor()
{
    stopTimer();

    // An open dialog goes too; the callback the library may still deliver for it finds
    // neither the window nor the editor.
    updateWindow.reset();
    aboutWindow.reset();

    // Controls go first and let go of their look-and-feels before those are released.
    for (int i = getNumChildComponents(); --i >= 0;)
        getChildComponent (i)->setLookAndFeel (nullptr);
    removeAllChildren();

    for (auto& knob : knobs)
        knob.slider.reset();
    for (auto& toggle : switches)
        toggle.button.reset();

    lookAndFeels.clear();
}

const juce::ToggleButton* VelmoCompressorAudioProcessorEditor::powerSwitch() const noexcept
{
    return switches[powerSwitchPlace].button.get();
}

//==============================================================================
void VelmoCompressorAudioProcessorEditor::resized()
{
    for (std::size_t i = 0; i < numSwitches; ++i)
        switches[i].button->setBounds (switchPlaces[i].area());
    for (std::size_t i = 0; i < numKnobs; ++i)
        knobs[i].slider->setBounds (knobPlaces[i].x, knobPlaces[i].y, knobSize, knobSize);
    for (int i = 0; i < 3; ++i)
        resetButtons()[i]->setBounds (resetButtonAreas[i]);

    const auto logo = image (temp10, temp10Size);
    logoButton.setBounds (logoPosition.x, logoPosition.y, logo.getWidth(), logo.getHeight());
    notificationButton.setBounds (badgeArea);
}

// The library keeps one pointer-button state for all of the plug-in's windows. A release
// that never reached it (the editor closed before it was handled, or a grab was broken)
// leaves it believing a button is still held, and it then takes the next press in a
// new editor for part of that old drag: the first click would do nothing. So when the
// editor comes on screen, a button that the pointer no longer holds is released.
void VelmoCompressorAudioProcessorEditor::parentHierarchyChanged()
{
    auto* peer = getPeer();
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    if (peer == nullptr || ! mouse.isDragging())
        return;

    const auto pointer = juce::ModifierKeys::getCurrentModifiersRealtime();
    if (pointer.isAnyMouseButtonDown())
        return;

    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                            peer->globalToLocal (mouse.getScreenPosition()), pointer,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
}

//==============================================================================
void VelmoCompressorAudioProcessorEditor::timerCallback()
{
    auto& p = audioProcessor;

    // Each switch read once: automation that flips the power between two reads would
    // leave the knobs' pointers lit differently from the switch until another repaint.
    // Without notification, so that host automation never comes back as an edit.
    for (auto& toggle : switches)
        toggle.button->setToggleState (isOn (*toggle.parameter), juce::dontSendNotification);
    const bool lit = powerSwitch()->getToggleState();
    for (auto& knob : knobs)
        if (auto* knobLook = dynamic_cast<CustomLookAndFeel*> (&knob.slider->getLookAndFeel()))
            knobLook->powerOn = lit;
    for (auto& knob : knobs)
    {
        const auto value = knob.parameter->get();
        knob.slider->setValue ((double) value, juce::dontSendNotification);
        readouts[knob.index] = velmo::info (knob.index).shown ((double) value);
    }

    readouts[peakInReadout] = p.peakInDb.load();
    readouts[peakOutReadout] = p.peakOutDb.load();
    readouts[peakGRReadout] = p.peakGRDb.load();

    // With the power off the meters stand still.
    if (powerSwitch()->getToggleState())
        stepBars();

    if (isShowing())
    {
        notificationButton.setVisible (updateAvailable.load());
        repaintChangedAreas();
    }
    else
    {
        shown.valid = false;
    }
}

// The screen after the repaint is the same as after a repaint of the whole panel: what
// the tick or anything since the last tick has changed is repainted, and a tick that
// changes nothing repaints nothing.
void VelmoCompressorAudioProcessorEditor::repaintChangedAreas()
{
    Shown now;
    now.valid = true;
    now.powerOn = powerSwitch()->getToggleState();
    for (std::size_t i = 0; i < numSwitches; ++i)
        now.switchesOn[i] = switches[i].button->getToggleState();
    for (int i = 0; i < 3; ++i)
        now.resetsDown[i] = resetButtons()[i]->isDown();
    now.badge = notificationButton.isVisible();
    const auto displays = displayValues();
    std::copy (displays.begin(), displays.end(), now.displays);
    for (std::size_t i = 0; i < numKnobs; ++i)
        now.knobs[i] = knobs[i].slider->getValue();
    for (int bar = 0; bar < numBars; ++bar)
        now.bars[bar] = getBarHeight (bar);

    bool repainting = false;
    const auto repaintArea = [this, &repainting] (juce::Rectangle<int> area)
    {
        repaint (area);
        repainting = true;
    };

    if (! shown.valid || now.powerOn != shown.powerOn)
    {
        repaint();
        shown = now;
        return;
    }

    // A knob or the badge that changed has drawn itself already, but perhaps from
    // another corner (see below).
    for (std::size_t i = 0; i < numKnobs; ++i)
        if (! (now.knobs[i] == shown.knobs[i]))
            repaintArea (knobs[i].slider->getBounds());
    if (now.badge != shown.badge)
        repaintArea (notificationButton.getBounds());

    if (now.powerOn) // with the power off the panel is the dark background and nothing else
    {
        for (std::size_t i = 0; i < numSwitches; ++i)
            if (switchPlaces[i].litFace != 0 && now.switchesOn[i] != shown.switchesOn[i])
                repaintArea (switchPlaces[i].area());
        for (int i = 0; i < 3; ++i)
            if (now.resetsDown[i] != shown.resetsDown[i])
                repaintArea (resetPlateAreas[i]);
        for (std::size_t i = 0; i < numDisplays; ++i)
            if (! (now.displays[i] == shown.displays[i]))
                repaintArea (displayPlaces[i].area());
        for (int bar = 0; bar < numBars; ++bar)
            if (now.bars[bar] != shown.bars[bar])
                repaintArea (barColumns[bar]);
    }

    // The library renders a repaint into a buffer that starts at the top-left of the
    // repainted areas, and a knob's turned pointer comes out a shade different from
    // different starts. One pixel at the panel's corner makes every repaint start where
    // a whole-panel repaint starts, so the knobs look exactly as they always have.
    if (repainting)
        repaint (0, 0, 1, 1);

    shown = now;
}

std::array<double, VelmoCompressorAudioProcessorEditor::numDisplays>
    VelmoCompressorAudioProcessorEditor::displayValues() const
{
    std::array<double, numDisplays> values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = readouts[displayPlaces[i].shows];
    return values;
}

int VelmoCompressorAudioProcessorEditor::ledCount (int bar) const
{
    auto& p = audioProcessor;
    switch (bar)
    {
        case barInL:  return p.numOfLEDsInL.load();
        case barInR:  return p.numOfLEDsInR.load();
        case barOutL: return p.numOfLEDsOutL.load();
        case barOutR: return p.numOfLEDsOutR.load();
        default:      return p.numOfLEDsGR.load();
    }
}

void VelmoCompressorAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.fillAll (juce::Colours::darkgrey);
    g.setOpacity (1.0f);

    // Between 1x and 2x the 2x images are drawn down, which picking the nearest pixel
    // would break up; at exactly 2x they are copied whatever the quality.
    const bool hiRes = drawsHiRes (g);
    if (hiRes)
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);

    if (! powerSwitch()->getToggleState())
    {
        drawAt (g, hiRes, art (4), 0, 0);
        return;
    }

    drawAt (g, hiRes, art (5), 0, 0);

    for (std::size_t i = 0; i < numSwitches; ++i)
        if (switchPlaces[i].litFace != 0 && switches[i].button->getToggleState())
            drawAt (g, hiRes, art (switchPlaces[i].litFace), switchPlaces[i].x, switchPlaces[i].y);

    for (int i = 0; i < 3; ++i)
        if (resetButtons()[i]->isDown())
            drawAt (g, hiRes, art (13), resetPlateAreas[i].getX(), resetPlateAreas[i].getY());

    const auto displays = displayValues();
    for (std::size_t i = 0; i < numDisplays; ++i)
    {
        const auto& d = displayPlaces[i];
        setNumberDisplay (g, d.x, d.y, d.integerFormat, d.cells, displays[i], d.signedDisplay);
    }

    for (int bar = 0; bar < numBars; ++bar)
        paintBar (g, bar);
}

int VelmoCompressorAudioProcessorEditor::nextBarHeight (int bar, int ledCount) const
{
    double target;
    if (bar == barGR)
        target = ledCount <= 0 ? 0.0 : (ledCount <= 10 ? 16.0 * ledCount - 5.0 : 185.0);
    else
        target = ledCount <= 0 ? 5.0 : (ledCount <= 10 ? 16.0 * ledCount + 5.0 : 178.0);

    // Quick to rise, slow to fall.
    const double next = ledCount > lastLedCount[bar] ? 0.9 * target + (1.0 - 0.9) * barHeight[bar]
                                                     : 0.1 * target + 0.9 * barHeight[bar];
    return static_cast<int> (next);
}

void VelmoCompressorAudioProcessorEditor::stepBars()
{
    for (int bar = 0; bar < numBars; ++bar)
    {
        const int count = ledCount (bar);
        barHeight[bar] = nextBarHeight (bar, count);
        lastLedCount[bar] = count;
    }
}

void VelmoCompressorAudioProcessorEditor::paintBar (juce::Graphics& g, int bar) const
{
    const bool gainReduction = bar == barGR;
    const auto stripArt = gainReduction ? art (3) : art (2);
    const auto strip = image (stripArt.data, stripArt.size);
    const int rows = juce::jmin (getBarHeight (bar), strip.getHeight());
    if (rows <= 0)
        return;

    const bool hiRes = drawsHiRes (g);
    const auto& column = barColumns[bar];
    if (gainReduction)
        drawPart (g, hiRes, stripArt, column.getX(), column.getY(), strip.getWidth(), rows, 0, 0);
    else
        drawPart (g, hiRes, stripArt, column.getX(), column.getBottom() - rows, strip.getWidth(), rows, 0,
                  strip.getHeight() - rows);
}

void VelmoCompressorAudioProcessorEditor::setNumberDisplay (juce::Graphics& g, int x, int y, bool integerFormat,
                                                            int cells, double value, bool signedDisplay)
{
    drawNumber (g, x, y, integerFormat, cells, value, signedDisplay);
}
