#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

// X11 for the editor's window tests: a private Xvfb when the environment has no
// display, a window to show an editor in, and a second client connection that moves
// the pointer through the XTEST extension (so that clicks travel through the server
// and the library's own event handling) and reads back the screen.
namespace velmo::x11
{
// True when DISPLAY names a server.
bool hasDisplay();

// True when DISPLAY names a server: the one already set, or an Xvfb started here with
// a screen of the given size, which ends with this process.
bool ensureServer (const char* screen = "1280x800");

// Calls ensureServer before the first test when a test of the named suite is to run
// (any test, without a suite). X has to be there before anything in the process
// touches the display: the library opens its connection once, at first use. Returns
// true, for use as a static initialiser.
bool ensureServerBeforeTests (const char* suite = nullptr, const char* screen = "1280x800");

// A top-level window with the server's own title bar, owning what it shows.
class DesktopWindow : public juce::DocumentWindow
{
public:
    explicit DesktopWindow (juce::Component* content, const juce::String& title = "VelmoCompressor",
                           juce::Point<int> topLeft = { 40, 40 });
};

// Counts X protocol errors of every connection in the process, instead of Xlib's
// default of ending it.
void installErrorCounter();
int errorCount();
std::string firstErrorDescription(); // error code and request (major.minor) of the first error

class Client
{
public:
    Client();
    ~Client();

    bool isOpen() const noexcept { return display != nullptr; }
    bool canFakeInput() const noexcept { return fakeMotion != nullptr && fakeButton != nullptr; }

    void moveTo (juce::Point<int> screenPosition);
    void press();
    void release();
    // Returns once the server has handled everything sent so far.
    void sync();

    // The screen's pixels as the server holds them.
    juce::Image grab (juce::Rectangle<int> screenArea);

private:
    void* display = nullptr;
    void* x11 = nullptr;
    void* xtst = nullptr;
    int (*fakeMotion) (void*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton) (void*, unsigned int, int, unsigned long) = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Client)
};
} // namespace velmo::x11
