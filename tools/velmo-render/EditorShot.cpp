/*
 * Takes a picture of a plug-in's editor on X11. wantsEditor spots --editor on the command line.
 * ensureDisplay either prepares Xlib for an existing DISPLAY or re-runs the whole program under
 * xvfb-run with the same arguments, marking the child with an environment variable so it never
 * re-executes again. snapshotEditor opens the editor, runs the message loop until two grabs in a
 * row agree and are not a single colour, then copies the pixels into an RGB image.
 */
#include "EditorShot.h"

#include "XGrab.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

namespace velmo::render
{
bool wantsEditor (int argc, char** argv)
{
    // Every argument is scanned, wherever --editor stands.
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]) == "--editor")
            return true;
    return false;
}

void ensureDisplay (int argc, char** argv)
{
    const char* display = std::getenv ("DISPLAY");
    if (display != nullptr && *display != '\0')
    {
        x11::prepareXlib();
        return;
    }
    // This variable is set just before execv. A child that still has no DISPLAY fails here instead
    // of starting xvfb-run again.
    if (std::getenv ("VELMO_RENDER_UNDER_XVFB") != nullptr)
        fail ("--editor needs an X display, and xvfb-run provided none");

    const auto xvfbRun = juce::File ("/usr/bin/xvfb-run");
    if (! xvfbRun.existsAsFile())
        fail ("--editor needs an X display: set DISPLAY, or install xvfb so that velmo-render can use xvfb-run");

    char self[4096] = {};
    // readlink does not NUL-terminate; the zeroed buffer and the size - 1 limit leave a terminator
    // after the path.
    const auto length = ::readlink ("/proc/self/exe", self, sizeof (self) - 1);
    if (length <= 0)
        fail ("--editor needs an X display: cannot find this program to run it under xvfb-run");

    // Room for the editor at --scale 4.
    std::vector<std::string> args { "xvfb-run", "-a", "-s", "-screen 0 3840x2160x24", self };
    for (int i = 1; i < argc; ++i)
        args.emplace_back (argv[i]);
    std::vector<char*> raw;
    for (auto& a : args)
        raw.push_back (a.data());
    raw.push_back (nullptr);
    ::setenv ("VELMO_RENDER_UNDER_XVFB", "1", 1);
    ::execv (xvfbRun.getFullPathName().toRawUTF8(), raw.data());
    // execv returns only when it could not start xvfb-run.
    fail ("--editor needs an X display, and xvfb-run could not be started");
}

namespace
{
// An empty grab also counts as uniform, since the loop never runs.
bool isUniform (const std::vector<uint32_t>& pixels)
{
    for (auto p : pixels)
        if (p != pixels.front())
            return false;
    return true;
}
} // namespace

juce::Image snapshotEditor (juce::AudioPluginInstance& plugin, double scale)
{
    if (const auto problem = x11::checkDisplay(); ! problem.empty())
        fail ("--editor needs an X display: " + juce::String (problem));

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
        fail (plugin.getName() + " has no editor");

    // The unscaled size is kept to tell afterwards whether the scale took effect.
    const auto unscaled = editor->getBounds();
    if (scale != 1.0)
        editor->setScaleFactor ((float) scale);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->toFront (false);

    // The plug-in paints from its own timers, which run on our message loop; give it
    // time to show its first frames, then wait for two grabs that agree.
    // The window takes its scaled size once the plug-in's view is attached.
    std::vector<uint32_t> pixels, previous;
    std::string error;
    int width = 0, height = 0;
    bool stable = false;
    for (int attempt = 0; attempt < 20 && ! stable; ++attempt)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (attempt == 0 ? 1000 : 250);
        // After a resize, previous is dropped so that grabs of different sizes never count as
        // agreeing.
        if (editor->getWidth() != width || editor->getHeight() != height)
            previous.clear();
        width = editor->getWidth();
        height = editor->getHeight();
        auto* peer = editor->getPeer();
        if (peer == nullptr)
            fail ("the editor window could not be opened");
        if (! x11::grabWindow ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), width, height, pixels, error))
            fail ("cannot read the editor's pixels: " + juce::String (error));
        // Ends the loop once a grab has content and matches the one before. At most 20 attempts
        // are made: 1 s, then 19 × 0.25 s, about 5.75 s in all.
        stable = ! isUniform (pixels) && pixels == previous;
        previous = pixels;
    }
    if (isUniform (pixels))
        fail ("the editor of " + plugin.getName() + " showed nothing");
    if (scale != 1.0 && width == unscaled.getWidth() && height == unscaled.getHeight())
        note (plugin.getName() + "'s editor did not take the scale of " + juce::String (scale) + "; the picture is at its own size");

    editor->removeFromDesktop();
    editor.reset();

    juce::Image image (juce::Image::RGB, width, height, false);
    juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bits.setPixelColour (x, y, juce::Colour (pixels[(size_t) y * (size_t) width + (size_t) x]));
    return image;
}
} // namespace velmo::render
