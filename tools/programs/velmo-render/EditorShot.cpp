/*
 * Makes editor pictures possible: it checks the arguments for an editor request, finds or provides
 * an X display, and returns the captured image.
 */
#include "EditorShot.h"

#include "EditorPicture.h"
#include "XGrab.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

namespace velmo::render
{
bool wantsEditor (int argc, char** argv)
{
    // Checks for an exact --editor argument before options are parsed, so a display can be
    // arranged first.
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
    // The marker is set before exec, so a relaunch that still has no display fails instead of
    // looping through xvfb-run.
    if (std::getenv ("VELMO_RENDER_UNDER_XVFB") != nullptr)
        fail ("--editor needs an X display, and xvfb-run provided none");

    const auto xvfbRun = juce::File ("/usr/bin/xvfb-run");
    if (! xvfbRun.existsAsFile())
        fail ("--editor needs an X display: set DISPLAY, or install xvfb so that velmo-render can use xvfb-run");

    char self[4096] = {};
    // readlink does not terminate the string; the zeroed buffer and the size minus one leave room
    // for the terminator.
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

juce::Image snapshotEditor (juce::AudioPluginInstance& plugin, double scale)
{
    if (const auto problem = x11::checkDisplay(); ! problem.empty())
        fail ("--editor needs an X display: " + juce::String (problem));

    juce::String error;
    // Starts true, so the note below is printed only if pictureOfEditor clears it.
    bool tookScale = true;
    auto picture = pictureOfEditor (plugin, scale, error, &tookScale);
    if (! picture.isValid())
        fail (error);
    if (! tookScale)
        note (plugin.getName() + "'s editor did not take the scale of " + juce::String (scale) + "; the picture is at its own size");
    return picture;
}
} // namespace velmo::render
