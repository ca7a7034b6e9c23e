#pragma once

#include <JuceHeader.h>

#include <functional>
#include <memory>

// The about box and the question whether to fetch a new version.
namespace velmo
{
struct DialogTexts
{
    juce::String aboutTitle, aboutMessage, updateTitle, updateMessage, yes, no;
};

// The texts in the language given as a tag ("ja-JP"): Japanese, else English.
DialogTexts dialogTexts (const juce::String& language);

// Each puts a new window in place of the one slot holds and shows it, modal but without
// blocking. The owner of slot closes a window by releasing it.
void showAboutBox (std::unique_ptr<juce::AlertWindow>& slot, const juce::String& title, const juce::String& message);

// answered gets true for "yes", false for "no" or any other way out (Escape); it is not
// called once the window has been released.
void showUpdateQuestion (std::unique_ptr<juce::AlertWindow>& slot, const DialogTexts&,
                         std::function<void (bool yes)> answered);
} // namespace velmo
