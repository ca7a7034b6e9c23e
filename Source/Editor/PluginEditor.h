#pragma once

#include "EditorDialogs.h"
#include "EditorLanguage.h"
#include "EditorLookAndFeels.h"
#include "Parameters/ParameterTable.h"
#include "Plugin/PluginProcessor.h"
#include "UpdateCheck/UpdateCheck.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmo
{
// How many of the parameters the panel shows as knobs, or as switches.
constexpr std::size_t countOf (ParameterKind kind) noexcept
{
    std::size_t n = 0;
    for (auto& p : parameterTable)
        n += p.kind == kind ? 1 : 0;
    return n;
}
} // namespace velmo

//==============================================================================
class VelmoCompressorAudioProcessorEditor : public juce::AudioProcessorEditor,
                                            public juce::Slider::Listener,
                                            public juce::Timer,
                                            public juce::Button::Listener
{
public:
    explicit VelmoCompressorAudioProcessorEditor (VelmoCompressorAudioProcessor&);
    // Tests point the update check at their own server and catch the browser.
    VelmoCompressorAudioProcessorEditor (VelmoCompressorAudioProcessor&, velmo::update::Settings);
    ~VelmoCompressorAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void timerCallback() override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;

    juce::AudioParameterFloat* getParameterForSlider (juce::Slider*);
    void setNumberDisplay (juce::Graphics& g, int x, int y, bool integerFormat, int cells, double value,
                           bool signedDisplay);
    void showAboutDialog();

    // The LED bars in paint order: input L/R, output L/R, gain reduction.
    enum Bar { barInL, barInR, barOutL, barOutR, barGR, numBars };
    int getBarHeight (int bar) const noexcept { return (int) barHeight[bar]; }

    // What the numeric displays can show: each knob's value in the panel's unit, by its
    // parameter's index (velmo::parameter::Index), and after them the peak levels.
    enum Readout { peakInReadout = velmo::parameter::count, peakOutReadout, peakGRReadout, numReadouts };

    // The numeric displays on the panel (velmo::layout::displayPlaces).
    static constexpr std::size_t numDisplays = 15;

private:
    // Owned together with the update check, so that an answer arriving after the editor
    // has closed lands in memory that still exists (and is dropped with it).
    const std::shared_ptr<std::atomic<bool>> updateAnswer = std::make_shared<std::atomic<bool>> (false);

public:
    std::atomic<bool>& updateAvailable = *updateAnswer;

private:
    VelmoCompressorAudioProcessor& audioProcessor;

    // The knobs in the host's order of their parameters, which is also the panel's.
    struct Knob
    {
        velmo::parameter::Index index = velmo::parameter::count;
        juce::AudioParameterFloat* parameter = nullptr;
        std::unique_ptr<juce::Slider> slider;
    };
    static constexpr std::size_t numKnobs = velmo::countOf (velmo::ParameterKind::knob);
    std::array<Knob, numKnobs> knobs;

    // The switches the same way: the power switch and the modes.
    struct Switch
    {
        velmo::parameter::Index index = velmo::parameter::count;
        juce::AudioParameterBool* parameter = nullptr;
        std::unique_ptr<juce::ToggleButton> button;
    };
    static constexpr std::size_t numSwitches = velmo::countOf (velmo::ParameterKind::toggle);
    std::array<Switch, numSwitches> switches;
    // With it off the panel is dark and the modes are frozen.
    const juce::ToggleButton* powerSwitch() const noexcept;

    VelmoLogoButton logoButton;
    juce::ImageButton inResetButton, outResetButton, grResetButton;
    std::array<juce::ImageButton*, 3> resetButtons() noexcept { return { &inResetButton, &outResetButton, &grResetButton }; }

    // Taken at each tick, so that a paint shows what the tick's repaint was for.
    double readouts[numReadouts] {};

    double barHeight[numBars] {};
    std::int32_t lastLedCount[numBars] {};

    // What the screen held after the last tick's repaint, so that a tick repaints only
    // what has changed since.
    struct Shown
    {
        bool valid = false;
        bool powerOn = false;
        bool switchesOn[numSwitches] {};
        bool resetsDown[3] {};
        bool badge = false;
        double displays[numDisplays] {};
        double knobs[numKnobs] {};
        int bars[numBars] {};
    } shown;

    juce::ImageButton notificationButton;

    std::unique_ptr<juce::AlertWindow> updateWindow, aboutWindow;
    std::function<void (const juce::URL&)> openInBrowser;

    // One per control, released only after the controls (see the destructor).
    std::vector<std::unique_ptr<CustomLookAndFeel>> lookAndFeels;

    void paintBar (juce::Graphics&, int bar) const;
    int nextBarHeight (int bar, int ledCount) const;
    void stepBars();
    int ledCount (int bar) const;
    std::array<double, numDisplays> displayValues() const;
    void repaintChangedAreas();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoCompressorAudioProcessorEditor)
};
