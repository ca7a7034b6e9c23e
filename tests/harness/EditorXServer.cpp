#include "EditorXServer.h"
#include "XGrabImage.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmo::x11
{
namespace
{
pid_t serverPid = 0;
std::atomic<int> errors { 0 };

void stopServer()
{
    if (serverPid > 0)
    {
        kill (serverPid, SIGTERM);
        waitpid (serverPid, nullptr, 0);
        serverPid = 0;
    }
}

template <typename Function>
Function symbol (void* library, const char* name)
{
    return library != nullptr ? reinterpret_cast<Function> (dlsym (library, name)) : nullptr;
}

void* openX11() { return dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL); }

std::atomic<int> firstError { 0 }; // error code << 16 | request << 8 | minor request

int countError (Display*, XErrorEvent* e)
{
    int expected = 0;
    firstError.compare_exchange_strong (expected, (e->error_code << 16) | (e->request_code << 8) | (e->minor_code & 0xff));
    ++errors;
    return 0;
}

// A bare server lacks the atoms that a desktop session's window manager creates, and the
// library, which looks them up without creating them, then asks for properties named by
// no atom (BadAtom). Creating them makes the server look like any desktop. The
// connection stays open: a server that is not told -noreset forgets its atoms when
// its last client leaves.
void internSessionAtoms()
{
    static void* library = openX11();
    static Display* keeper = nullptr;
    auto open = symbol<Display* (*) (const char*)> (library, "XOpenDisplay");
    auto intern = symbol<Atom (*) (Display*, const char*, Bool)> (library, "XInternAtom");
    if (keeper != nullptr || open == nullptr || intern == nullptr || (keeper = open (nullptr)) == nullptr)
        return;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                        "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                        "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
                        "_MOTIF_WM_HINTS" })
        intern (keeper, name, False);
}

// Display :0 and its neighbours are where an X client without DISPLAY looks first, so
// test processes running in parallel without a window of their own would attach to a
// private server there and die when it stops. Private servers live far away instead.
bool startServerOn (int displayNumber, const std::string& screen)
{

    int fds[2];
    if (pipe (fds) != 0)
        return false;

    // Everything the child needs is prepared before the fork.
    const std::string fdText = std::to_string (fds[1]), mode = screen + "x24";
    const pid_t pid = fork();
    if (pid < 0)
        return false;

    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        close (fds[0]);
        const int devNull = open ("/dev/null", O_WRONLY);
        dup2 (devNull, 1);
        dup2 (devNull, 2);
        // -noreset: otherwise the server forgets its atoms whenever its last client leaves.
        const std::string displayText = ":" + std::to_string (displayNumber);
        execlp ("Xvfb", "Xvfb", displayText.c_str(), "-displayfd", fdText.c_str(), "-screen", "0", mode.c_str(), "-nolisten", "tcp", "-noreset",
                static_cast<char*> (nullptr));
        _exit (127);
    }

    // Xvfb writes its display number once it accepts clients.
    close (fds[1]);
    std::string number;
    char c = 0;
    while (read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close (fds[0]);

    if (number.empty())
    {
        waitpid (pid, nullptr, 0);
        return false;
    }

    serverPid = pid;
    setenv ("DISPLAY", (":" + number).c_str(), 1);
    // After main has returned, so the library has closed its connection first.
    std::atexit (stopServer);
    return true;
}

bool startServer (const std::string& screen)
{
    const int first = 300 + (int) (getpid() % 1000) * 7 % 3000;
    for (int attempt = 0; attempt < 20; ++attempt)
        if (startServerOn (first + attempt, screen))
            return true;
    return false;
}
} // namespace

bool hasDisplay()
{
    const auto* name = std::getenv ("DISPLAY");
    return name != nullptr && *name != 0;
}

bool ensureServer (const char* screen)
{
    if (! hasDisplay() && ! startServer (screen))
        return false;

    internSessionAtoms();
    return true;
}

bool ensureServerBeforeTests (const char* suite, const char* screen)
{
    struct Environment : ::testing::Environment
    {
        Environment (const char* suiteName, const char* screenSize) : name (suiteName), screen (screenSize) {}

        void SetUp() override
        {
            const auto* unitTest = ::testing::UnitTest::GetInstance();
            if (name == nullptr)
            {
                if (unitTest->test_to_run_count() > 0)
                    ensureServer (screen);
                return;
            }
            for (int i = 0; i < unitTest->total_test_suite_count(); ++i)
                if (std::string (unitTest->GetTestSuite (i)->name()) == name && unitTest->GetTestSuite (i)->should_run())
                {
                    ensureServer (screen);
                    return;
                }
        }

        const char* name;
        const char* screen;
    };

    ::testing::AddGlobalTestEnvironment (new Environment (suite, screen));
    return true;
}

DesktopWindow::DesktopWindow (juce::Component* content, const juce::String& title, juce::Point<int> topLeft)
    : DocumentWindow (title, juce::Colours::black, 0, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (content, true);
    setTopLeftPosition (topLeft);
    setVisible (true);
}

void installErrorCounter()
{
    static void* library = openX11();
    if (auto setHandler = symbol<XErrorHandler (*) (XErrorHandler)> (library, "XSetErrorHandler"))
        setHandler (countError);
}

int errorCount() { return errors.load(); }

std::string firstErrorDescription()
{
    const int e = firstError.load();
    return "error " + std::to_string (e >> 16) + " on request " + std::to_string ((e >> 8) & 0xff) + "."
         + std::to_string (e & 0xff);
}

Client::Client()
{
    x11 = openX11();
    xtst = dlopen ("libXtst.so.6", RTLD_NOW);

    if (auto open = symbol<Display* (*) (const char*)> (x11, "XOpenDisplay"))
        display = open (nullptr);

    fakeMotion = symbol<decltype (fakeMotion)> (xtst, "XTestFakeMotionEvent");
    fakeButton = symbol<decltype (fakeButton)> (xtst, "XTestFakeButtonEvent");

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    auto query = symbol<int (*) (void*, int*, int*, int*, int*)> (xtst, "XTestQueryExtension");
    if (display == nullptr || query == nullptr || ! query (display, &eventBase, &errorBase, &major, &minor))
        fakeMotion = nullptr, fakeButton = nullptr;
}

Client::~Client()
{
    if (display != nullptr)
        if (auto close = symbol<int (*) (Display*)> (x11, "XCloseDisplay"))
            close (static_cast<Display*> (display));
    if (xtst != nullptr)
        dlclose (xtst);
    if (x11 != nullptr)
        dlclose (x11);
}

void Client::moveTo (juce::Point<int> p)
{
    if (canFakeInput())
        fakeMotion (display, -1, p.x, p.y, 0);
    sync();
}

void Client::press()
{
    if (canFakeInput())
        fakeButton (display, 1, True, 0);
    sync();
}

void Client::release()
{
    if (canFakeInput())
        fakeButton (display, 1, False, 0);
    sync();
}

void Client::sync()
{
    if (auto syncDisplay = symbol<int (*) (Display*, Bool)> (x11, "XSync"); syncDisplay != nullptr && display != nullptr)
        syncDisplay (static_cast<Display*> (display), False);
}

juce::Image Client::grab (juce::Rectangle<int> area)
{
    Picture picture;
    std::string error;
    return grabScreenArea (area.getX(), area.getY(), area.getWidth(), area.getHeight(), picture, error) ? toImage (picture)
                                                                                                       : juce::Image();
}
} // namespace velmo::x11
