#include "EditorLookAndFeels.h"

#include "EditorArt.h"
#include "VelmoImages.h"

using namespace velmo::panel;
using namespace VelmoImages;

void CustomLookAndFeel_RotarySlider::drawRotarySlider (juce::Graphics& g, int, int, int, int,
                                                       float sliderPosProportional, float, float, juce::Slider&)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const bool hiRes = drawsHiRes (g);

    const float angle = sliderPosProportional * 270.0f - 135.0f;

    // The cap never turns; its highlight steps through three frames with the whole degrees
    // of travel. C++'s remainder keeps the sign, so negative angles cycle 0, 2, 2.
    const auto caps = image (temp8, temp8Size);
    const int frameHeight = caps.getHeight() / 3;
    const int remainder = static_cast<int> (angle) % 3;
    const int frame = remainder == 0 ? 0 : (remainder == 1 ? 1 : 2);
    drawPart (g, hiRes, art (8), 2, 2, caps.getWidth(), frameHeight, 0, frame * frameHeight);

    const auto pointer = powerOn ? art (7) : art (6);
    const float radians = angle * 3.1415927f / 180.0f;
    const auto rotation = juce::AffineTransform::rotation (radians, 33.0f, 33.0f);
    if (! hiRes)
        g.drawImageTransformed (image (pointer.data, pointer.size), rotation);
    else
        g.drawImageTransformed (image (pointer.data2x, pointer.size2x), juce::AffineTransform::scale (0.5f).followedBy (rotation));
}

// The switches are click areas over the painted panel: nothing of their own shows.
void CustomLookAndFeel_EnableBtn::drawTickBox (juce::Graphics&, juce::Component&, float, float, float, float,
                                               bool, bool, bool, bool)
{
}

void CustomLookAndFeel_SideChainBtn::drawTickBox (juce::Graphics& g, juce::Component&, float, float, float, float,
                                                  bool, bool, bool, bool)
{
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
}

void CustomLookAndFeel_MSBtn::drawTickBox (juce::Graphics&, juce::Component&, float, float, float, float,
                                           bool, bool, bool, bool)
{
}

void CustomLookAndFeel_AutoReleaseBtn::drawTickBox (juce::Graphics&, juce::Component&, float, float, float, float,
                                                    bool, bool, bool, bool)
{
}

void CustomLookAndFeel_LimitBtn::drawTickBox (juce::Graphics&, juce::Component&, float, float, float, float,
                                              bool, bool, bool, bool)
{
}

void VelmoLogoButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The same logo in every state at full opacity, so the 2x one needs none of the
    // library's state handling.
    if (! drawsHiRes (g))
        juce::ImageButton::paintButton (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    else
        drawAt (g, true, art (10), 0, 0);
}

// The button carries images only because ImageButton skips its look-and-feel without
// one; the badge ignores them.
void CustomLookAndFeel_NoticationBtn::drawImageButton (juce::Graphics& g, juce::Image*, int, int, int, int,
                                                       const juce::Colour&, float, juce::ImageButton&)
{
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    g.setColour (juce::Colours::red);
    g.fillEllipse (0.0f, 0.0f, 24.0f, 24.0f);

    juce::Path mark;
    mark.addRectangle (10.0f, 4.0f, 4.0f, 10.0f);
    mark.addRectangle (10.0f, 17.0f, 4.0f, 4.0f);
    g.setColour (juce::Colours::white);
    g.fillPath (mark);
}
