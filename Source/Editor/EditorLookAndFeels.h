#pragma once

#include <JuceHeader.h>

// Look-and-feels. Each control gets its own instance; the panel itself is painted
// by the editor, so most of these only keep the library from drawing.
class CustomLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CustomLookAndFeel() = default;
    ~CustomLookAndFeel() override = default;

    // Written by the editor's timer; the knobs show the lit pointer while it is set.
    bool powerOn = false;
};

class CustomLookAndFeel_RotarySlider : public CustomLookAndFeel
{
public:
    ~CustomLookAndFeel_RotarySlider() override = default;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

class CustomLookAndFeel_EnableBtn : public CustomLookAndFeel
{
public:
    ~CustomLookAndFeel_EnableBtn() override = default;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class CustomLookAndFeel_SideChainBtn : public CustomLookAndFeel
{
public:
    ~CustomLookAndFeel_SideChainBtn() override = default;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class CustomLookAndFeel_MSBtn : public CustomLookAndFeel
{
public:
    ~CustomLookAndFeel_MSBtn() override = default;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class CustomLookAndFeel_AutoReleaseBtn : public CustomLookAndFeel
{
public:
    ~CustomLookAndFeel_AutoReleaseBtn() override = default;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class CustomLookAndFeel_LimitBtn : public CustomLookAndFeel
{
public:
    ~CustomLookAndFeel_LimitBtn() override = default;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class CustomLookAndFeel_NoticationBtn : public CustomLookAndFeel
{
public:
    ~CustomLookAndFeel_NoticationBtn() override = default;
    void drawImageButton (juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;
};

// The logo: an image button that takes its image from the 2x set on HiDPI screens.
class VelmoLogoButton : public juce::ImageButton
{
public:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
