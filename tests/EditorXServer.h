#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

// X11 for the editor's window tests: a private Xvfb when the environment has no
// display, and a second client connection that moves the pointer through the XTEST
// extension (so that clicks travel through the server and the library's own event
// handling) and reads back the screen.
namespace velmo::x11
{
// True when DISPLAY names a server: the one already set, or an Xvfb started here,
// which ends with this process.
bool ensureServer();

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
