/*
 * Builds the texts of the about box and the update question, and shows them in alert windows owned
 * through a caller's slot. dialogTexts picks Japanese texts when the tag starts with "ja" and
 * English otherwise. showAboutBox and showUpdateQuestion each replace the window held in slot and
 * enter a modal state that does not block. Their callbacks reach the window through a SafePointer,
 * so a window already released is skipped.
 */
#include "EditorDialogs.h"

#include <utility>

namespace velmo
{
DialogTexts dialogTexts (const juce::String& language)
{
    const juce::String product = JucePlugin_Name;
    const juce::String version = JucePlugin_VersionString;
    const auto text = [] (const char* utf8) { return juce::String::fromUTF8 (utf8); };
    const auto rights = text ("Copyright (C) 2026 OMBAR-AUDIO / Kanade Sound Trading. All rights reserved.");

    // "ja-JP" gives "ja" and the Japanese set; an empty tag gives English.
    if (language.substring (0, 2) == "ja")
        return { product + text (u8"について"),
                 juce::StringArray { "Version:" + version, "",
                                     text (u8"サウンドデザイン : 如月 陽翔"),
                                     text (u8"UIデザイン : スタジオ紬"),
                                     text (u8"開発 : OMBAR-AUDIO（オンバーオーディオ）"),
                                     text (u8"販売 : 奏サウンドトレーディング"),
                                     "", rights }
                     .joinIntoString ("\n"),
                 text (u8"新しいバージョンの") + product + text (u8"がリリースされています"),
                 text (u8"Webサイトから新しいバージョンを入手しますか？ "),
                 text (u8"はい"),
                 text (u8"いいえ") };

    return { "About " + product,
             juce::StringArray { "Version:" + version, "",
                                 "Sound design : Haruto Kisaragi",
                                 "UI Design : Studio Tsumugi",
                                 "Development : OMBAR-AUDIO",
                                 "Distribute : Kanade Sound Trading",
                                 "", rights }
                 .joinIntoString ("\n"),
             "New " + product + " is released",
             "Do you want to get the new version ? ",
             "Yes, open the webpage",
             "No, check later" };
}

void showAboutBox (std::unique_ptr<juce::AlertWindow>& slot, const juce::String& title, const juce::String& message)
{
    // Assigning to slot destroys any window it held before, so one slot shows at most one window.
    slot = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, nullptr);
    slot->addButton ("  OK  ", 1);

    juce::Component::SafePointer<juce::AlertWindow> window (slot.get());
    // The last argument leaves deletion to slot's owner rather than to dismissal.
    slot->enterModalState (
        true,
        juce::ModalCallbackFunction::create ([window] (int result)
        {
            if (window == nullptr)
                return;
            window->exitModalState (result);
            // Dismissal only hides the window; slot still owns it until it is replaced or
            // released.
            window->setVisible (false);
        }),
        false);
    slot->grabKeyboardFocus();
}

void showUpdateQuestion (std::unique_ptr<juce::AlertWindow>& slot, const DialogTexts& texts,
                         std::function<void (bool yes)> answered)
{
    slot = std::make_unique<juce::AlertWindow> (texts.updateTitle, texts.updateMessage,
                                                juce::MessageBoxIconType::WarningIcon, nullptr);
    slot->addButton (texts.yes, 1);
    // "yes" returns 1 and "no" returns 2. Any other result, including a dismissal without a
    // button, counts as "no" below.
    slot->addButton (texts.no, 2);

    // Goes null when the owner (or a newer question) has released the window; the
    // library may still deliver the callback after that.
    juce::Component::SafePointer<juce::AlertWindow> window (slot.get());
    slot->enterModalState (
        true,
        juce::ModalCallbackFunction::create ([window, answered = std::move (answered)] (int result)
        {
            if (window == nullptr)
                return;

            window->exitModalState (result);
            window->setVisible (false);
            // The answer comes last, after the window is hidden, so the handler can open another
            // window.
            answered (result == 1);
        }),
        false);
    slot->grabKeyboardFocus();
}
} // namespace velmo
