#include "EditorPicture.h"
#include "XGrabImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmo
{
juce::Image pictureOfEditor (juce::AudioPluginInstance& plugin, double scale, juce::String& error, bool* tookScale)
{
    if (const auto problem = x11::checkDisplay(); ! problem.empty())
    {
        error = problem;
        return {};
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
    {
        error = plugin.getName() + " has no editor";
        return {};
    }

    const auto unscaled = editor->getBounds();
    if (scale != 1.0)
        editor->setScaleFactor ((float) scale);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->toFront (false);

    auto* peer = editor->getPeer();
    if (peer == nullptr)
    {
        error = "the editor window could not be opened";
        return {};
    }

    // The plug-in paints from its own timers, which run on our message loop; give it
    // time to show its first frames. The window takes its scaled size once the
    // plug-in's view is attached.
    x11::Picture picture;
    std::string grabError;
    const bool grabbed = x11::grabSettledWindow (
        (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(),
        [] (int attempt) { juce::MessageManager::getInstance()->runDispatchLoopUntil (attempt == 0 ? 1000 : 250); },
        [&] { return std::pair { editor->getWidth(), editor->getHeight() }; }, picture, grabError);

    // The plug-in's view goes first, while the window it lives in is still there.
    editor.reset();

    if (! grabbed)
    {
        error = "cannot read the editor's pixels: " + juce::String (grabError);
        return {};
    }
    if (picture.isUniform())
    {
        error = "the editor of " + plugin.getName() + " showed nothing";
        return {};
    }
    if (tookScale != nullptr)
        *tookScale = scale == 1.0 || picture.width != unscaled.getWidth() || picture.height != unscaled.getHeight();
    return x11::toImage (picture);
}
} // namespace velmo
