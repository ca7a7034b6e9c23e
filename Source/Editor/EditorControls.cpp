#include "PluginEditor.h"

// What the panel's controls do when used: knobs and switches edit their parameters as
// a host expects, the RESET buttons restart the holds, the logo and badge open dialogs.

juce::AudioParameterFloat* VelmoCompressorAudioProcessorEditor::getParameterForSlider (juce::Slider* slider)
{
    // Looked up by name every time: the knobs carry their parameter's name.
    const auto parameters = audioProcessor.getParameters();
    for (auto* parameter : parameters)
        if (parameter->getName (100) == slider->getName())
            return dynamic_cast<juce::AudioParameterFloat*> (parameter);
    return nullptr;
}

void VelmoCompressorAudioProcessorEditor::sliderDragStarted (juce::Slider* slider)
{
    if (auto* parameter = getParameterForSlider (slider))
        parameter->beginChangeGesture();
}

void VelmoCompressorAudioProcessorEditor::sliderDragEnded (juce::Slider* slider)
{
    if (auto* parameter = getParameterForSlider (slider))
        parameter->endChangeGesture();
}

void VelmoCompressorAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    auto* parameter = getParameterForSlider (slider);
    if (parameter == nullptr)
        return;

    bool isKnob = false;
    for (auto& knob : knobs)
        isKnob = isKnob || knob.slider.get() == slider;
    if (! isKnob)
        return;

    // The knob's range is the parameter's own 0..1 range: no conversion.
    VelmoCompressorAudioProcessor::setValueNotifyingHost (*parameter, static_cast<float> (slider->getValue()));
}

void VelmoCompressorAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &logoButton || button == &notificationButton)
    {
        showAboutDialog();
        return;
    }

    // Below every readout's floor, so the holds restart from the next block's peak.
    if (button == &inResetButton)  { audioProcessor.peakHoldIn = 1e-7; return; }
    if (button == &outResetButton) { audioProcessor.peakHoldOut = 1e-7; return; }
    if (button == &grResetButton)  { audioProcessor.peakHoldGR = 1.0; return; }

    juce::AudioProcessorParameter* found = nullptr;
    const auto parameters = audioProcessor.getParameters();
    for (auto* parameter : parameters)
    {
        if (parameter->getName (100) == button->getName())
        {
            found = parameter;
            break;
        }
    }

    auto* parameter = dynamic_cast<juce::AudioParameterBool*> (found);
    if (parameter == nullptr)
        return;

    bool isSwitch = false;
    for (auto& toggle : switches)
        isSwitch = isSwitch || toggle.button.get() == button;
    if (! isSwitch)
        return;

    // With the power off the modes are frozen; the next tick flips the toggle back.
    if (button != powerSwitch() && ! powerSwitch()->getToggleState())
        return;

    parameter->beginChangeGesture();
    *parameter = button->getToggleState();
    parameter->endChangeGesture();
}

void VelmoCompressorAudioProcessorEditor::showAboutDialog()
{
    // Without a screen (a host rendering offscreen) a dialog has nowhere to go.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;

    const auto texts = velmo::dialogTexts (velmo::preferredLanguage());

    if (! updateAvailable.load())
    {
        velmo::showAboutBox (aboutWindow, texts.aboutTitle, texts.aboutMessage);
        return;
    }

    // Null when the editor has gone; it releases the question first.
    juce::Component::SafePointer<VelmoCompressorAudioProcessorEditor> editor (this);
    velmo::showUpdateQuestion (updateWindow, texts,
                               [editor, title = texts.aboutTitle, message = texts.aboutMessage] (bool yes)
    {
        if (editor == nullptr)
            return;

        if (yes)
        {
            if (editor->openInBrowser)
                editor->openInBrowser (juce::URL (velmo::update::siteUrl));
            return;
        }

        // "No" and any other way out (Escape) lead to the about box.
        velmo::showAboutBox (editor->aboutWindow, title, message);
    });
}
