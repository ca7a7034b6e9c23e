// The update check against HTTP servers that the tests run on 127.0.0.1, and the update
// question and about box in real windows under X.
#include <gtest/gtest.h>

#include "harness/EditorXServer.h"
#include "harness/HungLookup.h"
#include "harness/Loopback.h"
#include "harness/MessageLoop.h"
#include "Editor/PluginEditor.h"
#include "UpdateCheck/KeepLoaded.h"
#include "UpdateCheck/LibCurl.h"
#include "UpdateCheck/UpdateCheck.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using Editor = VelmoCompressorAudioProcessorEditor;
using Processor = VelmoCompressorAudioProcessor;

namespace
{
using loopback::Connection;
using loopback::HttpServer;
using loopback::Request;
using loopback::heldUntilReleased;
using loopback::readHead;
using loopback::reason;
using loopback::response;
using loopback::sendAll;
using loopback::silent;
using loopback::updateTarget;

// Writes a picture for people to look at into VELMO_RENDER_DIR, when that names a folder.
void saveForReview (const juce::Image& picture, const juce::String& fileName)
{
    if (auto* dir = std::getenv ("VELMO_RENDER_DIR"))
    {
        const auto file = juce::File (dir).getChildFile (fileName);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }
}

//==============================================================================
// Nothing leaves the machine. Every editor starts a check, and those built the way a
// host builds them ask the real endpoint. curl sends HTTPS through https_proxy, so here
// it goes to a loopback port that refuses (until a test listens on it) and never even
// looks the vendor's host up.
struct OfflineProxy
{
    OfflineProxy()
    {
        fd = loopback::boundSocket();
        const auto proxy = "http://127.0.0.1:" + std::to_string (fd >= 0 ? loopback::portOf (fd) : 1);
        for (auto* name : { "https_proxy", "HTTPS_PROXY" })
            setenv (name, proxy.c_str(), 1);
        for (auto* name : { "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" })
            unsetenv (name);
        for (auto* name : { "no_proxy", "NO_PROXY" })
            setenv (name, "127.0.0.1,localhost", 1);
    }

    ~OfflineProxy()
    {
        if (fd >= 0)
            close (fd);
    }

    int fd = -1;
};

OfflineProxy& offlineProxy()
{
    static OfflineProxy proxy;
    return proxy;
}

[[maybe_unused]] const bool offlineBeforeMain = (offlineProxy(), true);

// Handlers

HttpServer::Handler answer (int status)
{
    return [status] (const Request&, Connection& c) { c.send (response (status)); };
}

// Announces a body far longer than it will ever send, and trickles it until the
// client goes: a client that read the body would never finish.
HttpServer::Handler endlessBody (int status)
{
    return [status] (const Request&, Connection& c)
    {
        std::string head = "HTTP/1.1 " + std::to_string (status) + " " + reason (status)
                         + "\r\nContent-Length: 1000000000\r\nContent-Type: text/plain\r\n\r\n";
        if (! c.send (head))
            return;
        const std::string chunk (256, 'x');
        while (! c.stopRequested() && ! c.clientHungUp (20))
        {
            if (! c.send (chunk))
            {
                c.noteHangUp();
                return;
            }
        }
    };
}

// The status line, then nothing more until the client goes.
HttpServer::Handler stallAfterStatusLine (int status)
{
    return [status] (const Request&, Connection& c)
    {
        if (c.send ("HTTP/1.1 " + std::to_string (status) + " " + reason (status) + "\r\n"))
            c.waitForHangUp (60000);
    };
}

// The status line and half a header, then the connection closes.
HttpServer::Handler headersCutOff (int status)
{
    return [status] (const Request&, Connection& c)
    { c.send ("HTTP/1.1 " + std::to_string (status) + " " + reason (status) + "\r\nContent-Le"); };
}

// hops redirects (/hop/1 ... /hop/hops), then the final status.
HttpServer::Handler redirects (int hops, int finalStatus)
{
    return [hops, finalStatus] (const Request& r, Connection& c)
    {
        int hop = 0;
        if (r.target.rfind ("/hop/", 0) == 0)
            hop = std::stoi (r.target.substr (5));
        if (hop < hops)
            c.send (response (302, "Location: /hop/" + std::to_string (hop + 1) + "\r\n"));
        else
            c.send (response (finalStatus));
    };
}

//==============================================================================
using velmo::test::pumpFor;
using velmo::test::pumpUntil;

// How long these tests wait for an answer, a window or a hang-up to come through the
// message loop.
constexpr int waitMs = 10000;

// Checks end by themselves; the bound only turns a hang into a failure.
bool allChecksEnd (int maxMilliseconds = 20000)
{
    return pumpUntil ([] { return velmo::update::checksInFlight() == 0; }, maxMilliseconds);
}

struct BrowserSpy
{
    std::vector<std::string> opened;

    velmo::update::Settings settings (const std::string& checkUrl)
    {
        velmo::update::Settings s;
        s.checkUrl = checkUrl;
        s.openInBrowser = [this] (const juce::URL& url) { opened.push_back (url.toString (true).toStdString()); };
        return s;
    }
};

void expectPlainGet (const Request& r)
{
    SCOPED_TRACE (r.head);
    EXPECT_EQ (r.method, "GET");
    EXPECT_EQ (r.protocol, "HTTP/1.1");
    // Only what the HTTP client sends on its own; nothing of ours, no body.
    const std::set<std::string> clientOwn { "host", "user-agent", "accept" };
    for (auto& name : r.headerNames)
        EXPECT_EQ (clientOwn.count (name), 1u) << "header " << name;
    EXPECT_EQ (std::count (r.headerNames.begin(), r.headerNames.end(), "host"), 1);
}

//==============================================================================
// The status alone decides, after at most five redirects; the body is never read. A
// status whose transfer then fails is no answer.
TEST (UpdateCheck, StatusAndRedirectsDecideTheAnswer)
{
    struct Case
    {
        const char* what;
        HttpServer::Handler handler;
        bool newerVersion;
        size_t requests;
        bool clientLeavesTheBodyUnread;
    };

    const Case cases[] = {
        { "202", answer (202), true, 1, false },
        { "202 with a body that never ends", endlessBody (202), true, 1, true },
        { "200", answer (200), false, 1, false },
        { "200 with a body that never ends", endlessBody (200), false, 1, true },
        { "404", answer (404), false, 1, false },
        { "500", answer (500), false, 1, false },
        { "5 redirects, then 202", redirects (5, 202), true, 6, false },
        { "5 redirects, then 200", redirects (5, 200), false, 6, false },
        { "6 redirects are one too many", redirects (6, 202), false, 6, false },
        { "202, then a stall until the time-out", stallAfterStatusLine (202), false, 1, true },
        { "202 with its headers cut off", headersCutOff (202), false, 1, false },
    };

    Processor processor;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HttpServer server (c.handler);
        ASSERT_TRUE (server.isRunning());

        BrowserSpy browser;
        auto editor = std::make_unique<Editor> (processor, browser.settings (server.url()));
        ASSERT_TRUE (server.waitForRequests (c.requests));
        ASSERT_TRUE (allChecksEnd());

        EXPECT_EQ (editor->updateAvailable.load(), c.newerVersion);
        const auto requests = server.requests();
        ASSERT_EQ (requests.size(), c.requests);
        EXPECT_EQ (requests[0].target, updateTarget);
        for (size_t i = 1; i < requests.size(); ++i)
            EXPECT_EQ (requests[i].target, "/hop/" + std::to_string (i));
        for (auto& r : requests)
            expectPlainGet (r);
        if (c.clientLeavesTheBodyUnread)
        {
            EXPECT_TRUE (pumpUntil ([&] { return server.hangUps() == 1; }, waitMs));
        }
        EXPECT_TRUE (browser.opened.empty());
    }
}

// No reply at all: the flag stays down, the editor was there at once and the check
// gives up by itself.
TEST (UpdateCheck, WithoutAReplyTheFlagStaysDown)
{
    ASSERT_TRUE (allChecksEnd());
    Processor processor;
    BrowserSpy browser;

    {
        SCOPED_TRACE ("connection refused");
        const int reserved = loopback::boundSocket();
        ASSERT_GE (reserved, 0);
        auto editor = std::make_unique<Editor> (processor,
                                                browser.settings ("http://127.0.0.1:" + std::to_string (loopback::portOf (reserved))
                                                                  + updateTarget));
        ASSERT_TRUE (allChecksEnd());
        EXPECT_FALSE (editor->updateAvailable.load());
        close (reserved);
    }

    {
        SCOPED_TRACE ("a server that never answers");
        HttpServer server (silent());

        const auto started = std::chrono::steady_clock::now();
        auto editor = std::make_unique<Editor> (processor, browser.settings (server.url()));
        // The constructor has returned and the editor works while the request hangs.
        ASSERT_TRUE (server.waitForRequests (1));
        EXPECT_EQ (velmo::update::checksInFlight(), 1);
        editor->timerCallback();
        EXPECT_FALSE (editor->updateAvailable.load());

        ASSERT_TRUE (allChecksEnd()) << "the check never timed out";
        EXPECT_TRUE (pumpUntil ([&] { return server.hangUps() == 1; }, waitMs)) << "the client did not hang up";
        EXPECT_FALSE (editor->updateAvailable.load());
        std::cout << "[   INFO   ] the check gave up after "
                  << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count()
                  << " ms\n";
    }
    EXPECT_TRUE (browser.opened.empty());
}

// One request per opening; closing never waits for it; an answer that arrives after
// its editor has gone changes nothing, not even the next editor.
TEST (UpdateCheck, OneRequestPerOpeningAndLateAnswersAreDropped)
{
    ASSERT_TRUE (allChecksEnd());
    std::atomic<int> released { 0 }, answered { 0 };
    HttpServer server (heldUntilReleased (202, released, answered));

    Processor processor;
    BrowserSpy browser;

    // Opened, answered while open.
    auto editor = std::make_unique<Editor> (processor, browser.settings (server.url()));
    ASSERT_TRUE (server.waitForRequests (1));
    EXPECT_FALSE (editor->updateAvailable.load());
    released = 1;
    ASSERT_TRUE (pumpUntil ([&] { return editor->updateAvailable.load(); }, waitMs));
    editor.reset();
    ASSERT_TRUE (allChecksEnd());

    // Opened and closed before the answer: the editor goes while its request is held.
    editor = std::make_unique<Editor> (processor, browser.settings (server.url()));
    ASSERT_TRUE (server.waitForRequests (2));
    editor.reset();
    EXPECT_EQ (velmo::update::checksInFlight(), 1) << "closing waited for the request";
    EXPECT_EQ (answered.load(), 1);
    released = 2;
    ASSERT_TRUE (pumpUntil ([&] { return answered.load() == 2; }, waitMs));
    ASSERT_TRUE (allChecksEnd());
    EXPECT_TRUE (pumpUntil ([&] { return server.hangUps() == 2; }, waitMs)) << "the late answer was not taken";

    // The next editor starts without a newer version and asks again.
    editor = std::make_unique<Editor> (processor, browser.settings (server.url()));
    ASSERT_TRUE (server.waitForRequests (3));
    editor->timerCallback();
    EXPECT_FALSE (editor->updateAvailable.load());
    released = 3;
    ASSERT_TRUE (pumpUntil ([&] { return editor->updateAvailable.load(); }, waitMs));
    editor.reset();
    ASSERT_TRUE (allChecksEnd());

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 3u);
    for (auto& r : requests)
    {
        EXPECT_EQ (r.target, updateTarget);
        expectPlainGet (r);
    }
}

// Editors built the way a host builds them ask the vendor's own host over HTTPS, once
// per opening. Here the proxy of OfflineProxy listens and turns every tunnel down.
TEST (UpdateCheck, HostBuiltEditorsAskTheVendorHostOncePerOpening)
{
    EXPECT_EQ (velmo::update::requestUrl().toStdString(), std::string ("https://www.ombar-audio.com") + updateTarget);

    const int proxy = offlineProxy().fd;
    ASSERT_GE (proxy, 0);
    ASSERT_TRUE (allChecksEnd());
    ASSERT_EQ (listen (proxy, 8), 0);
    const std::atomic<bool> stopping { false };

    Processor processor;
    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE ("opening " + std::to_string (opening));
        std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);

        pollfd p { proxy, POLLIN, 0 };
        ASSERT_EQ (poll (&p, 1, 10000), 1) << "no request";
        const int fd = accept4 (proxy, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE (fd, 0);
        const auto head = readHead (fd, stopping);
        EXPECT_EQ (head.substr (0, head.find ("\r\n")), "CONNECT www.ombar-audio.com:443 HTTP/1.1");
        sendAll (fd, response (403));
        close (fd);

        ASSERT_TRUE (allChecksEnd());
        EXPECT_FALSE (editor->updateAvailable.load());
    }

    pollfd p { proxy, POLLIN, 0 };
    EXPECT_EQ (poll (&p, 1, 0), 0) << "a request more than there were openings";
    // Back to refusing, for whatever runs next in this process.
    shutdown (proxy, SHUT_RD);
}

// The plug-in links no libcurl: it finds one at run time under either of the two usual
// sonames (this machine has both: cmake needs libcurl.so.4, JUCE's headers package brings
// libcurl-gnutls.so.4), and a name that is not installed gives no library at all.
TEST (UpdateCheck, EitherLibcurlSonameAnswersAndNoneMeansOffline)
{
    for (const std::string name : { "libcurl.so.4", "libcurl-gnutls.so.4" })
    {
        SCOPED_TRACE (name);
        const auto library = velmo::update::curl::open ({ "libcurl-not-installed.so.4", name });
        ASSERT_NE (library, nullptr) << name << " is not installed here";
        EXPECT_EQ (velmo::update::curl::nameOf (*library), name);

        for (const int status : { 202, 404 })
        {
            HttpServer server (endlessBody (status));
            ASSERT_TRUE (server.isRunning());
            velmo::update::curl::Get get (library, server.url(), {});
            EXPECT_EQ (get.run(), status);
            EXPECT_TRUE (pumpUntil ([&] { return server.hangUps() == 1; }, waitMs)) << "the body was read";
            ASSERT_EQ (server.requests().size(), 1u);
            expectPlainGet (server.requests()[0]);
        }
    }

    EXPECT_EQ (velmo::update::curl::open ({ "libcurl-not-installed.so.4" }), nullptr);
    HttpServer server (answer (202));
    velmo::update::curl::Get withoutLibrary (nullptr, server.url(), {});
    EXPECT_EQ (withoutLibrary.run(), 0);
    EXPECT_EQ (server.requests().size(), 0u);
}

// A libcurl older than 7.84 (Ubuntu 22.04 has 7.81) cannot be initialised safely while
// the host's own threads may use it: it counts as none, and is never initialised.
TEST (UpdateCheck, ALibcurlWithoutThreadSafeInitialisationCountsAsNone)
{
    for (const auto& [path, threadSafe] : { std::pair { VELMO_FAKE_CURL_UNSAFE, false },
                                            std::pair { VELMO_FAKE_CURL_THREADSAFE, true } })
    {
        SCOPED_TRACE (path);
        // Held open here, so that its count outlives a refusal.
        void* fake = dlopen (path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (fake, nullptr) << dlerror();
        const auto* initialisations = static_cast<const int*> (dlsym (fake, "fake_curl_global_init_calls"));
        ASSERT_NE (initialisations, nullptr);

        const auto library = velmo::update::curl::open ({ path });
        EXPECT_EQ (library != nullptr, threadSafe);
        EXPECT_EQ (*initialisations, threadSafe ? 1 : 0);
    }
}

// A check's thread may outlive the last instance, so the plug-in's module keeps itself
// loaded however often a host closes it; the same module that does not is unloaded.
// In the program itself there is nothing to keep.
TEST (UpdateCheck, AModuleKeptLoadedOutlivesEveryHandle)
{
    for (const auto& [path, kept] : { std::pair { VELMO_KEPT_MODULE, true }, std::pair { VELMO_UNKEPT_MODULE, false } })
    {
        SCOPED_TRACE (path);
        void* module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        const auto keepLoaded = reinterpret_cast<bool (*)()> (dlsym (module, "velmo_keep_this_module_loaded"));
        ASSERT_NE (keepLoaded, nullptr);
        EXPECT_TRUE (keepLoaded());
        EXPECT_EQ (dlclose (module), 0);

        void* still = dlopen (path, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ (still != nullptr, kept);
        if (still != nullptr)
            dlclose (still);
    }

    static const int inTheProgram = 0;
    EXPECT_TRUE (velmo::update::keepModuleLoaded (&inTheProgram));
}

// A cancel from another thread ends at once a request that the server never answers,
// or whose name lookup never answers, long before the time-out would.
TEST (UpdateCheck, CancelEndsAHangingRequestAtOnce)
{
    namespace lookup = velmo::test::lookup;
    ASSERT_TRUE (lookup::interposed()) << "the hung name would reach a name server";
    const auto library = velmo::update::curl::installed();
    ASSERT_NE (library, nullptr);
    HttpServer server (silent());

    const std::pair<const char*, std::string> cases[] = {
        { "a server that never answers", server.url() },
        { "a name lookup that never answers", std::string ("http://") + lookup::hungHost + updateTarget },
    };
    for (const auto& [what, url] : cases)
    {
        SCOPED_TRACE (what);
        const bool duringLookup = url != server.url();
        velmo::update::curl::Get get (library, url, { 60000, 5 });

        int status = -1;
        std::thread request ([&] { status = get.run(); });
        const bool hanging = duringLookup ? pumpUntil ([] { return lookup::started() == 1; }, waitMs)
                                          : server.waitForRequests (1);
        const auto cancelled = std::chrono::steady_clock::now();
        get.cancel();
        request.join();
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - cancelled).count();
        ASSERT_TRUE (hanging) << "the request never got that far";
        EXPECT_EQ (status, 0);
        EXPECT_LT (tookMs, 1000);
        std::cout << "[   INFO   ] " << what << ": the cancel took " << tookMs << " ms\n";
        if (! duringLookup)
        {
            EXPECT_TRUE (pumpUntil ([&] { return server.hangUps() == 1; }, waitMs)) << "the client did not hang up";
        }
    }
    lookup::release();
}

//==============================================================================
// The dialogs in a real window under X.

// Key presses through the X server (XTEST), as from the keyboard.
class Keyboard
{
public:
    Keyboard()
    {
        x11 = dlopen ("libX11.so.6", RTLD_NOW);
        xtst = dlopen ("libXtst.so.6", RTLD_NOW);
        if (x11 == nullptr || xtst == nullptr)
            return;
        auto open = reinterpret_cast<void* (*) (const char*)> (dlsym (x11, "XOpenDisplay"));
        toKeycode = reinterpret_cast<unsigned char (*) (void*, unsigned long)> (dlsym (x11, "XKeysymToKeycode"));
        sync = reinterpret_cast<int (*) (void*, int)> (dlsym (x11, "XSync"));
        fakeKey = reinterpret_cast<int (*) (void*, unsigned int, int, unsigned long)> (dlsym (xtst, "XTestFakeKeyEvent"));
        if (open != nullptr)
            display = open (nullptr);
    }

    ~Keyboard()
    {
        if (display != nullptr)
            if (auto closeDisplay = reinterpret_cast<int (*) (void*)> (dlsym (x11, "XCloseDisplay")))
                closeDisplay (display);
        if (xtst != nullptr)
            dlclose (xtst);
        if (x11 != nullptr)
            dlclose (x11);
    }

    // The window that has the server's keyboard focus.
    unsigned long focusWindow()
    {
        auto getFocus = reinterpret_cast<int (*) (void*, unsigned long*, int*)> (dlsym (x11, "XGetInputFocus"));
        unsigned long window = 0;
        int revertTo = 0;
        if (display != nullptr && getFocus != nullptr)
            getFocus (display, &window, &revertTo);
        return window;
    }

    bool isOpen() const { return display != nullptr && toKeycode != nullptr && sync != nullptr && fakeKey != nullptr; }

    void tap (unsigned long keysym)
    {
        const auto code = toKeycode (display, keysym);
        fakeKey (display, code, 1, 0);
        fakeKey (display, code, 0, 0);
        sync (display, 0);
    }

private:
    void* x11 = nullptr;
    void* xtst = nullptr;
    void* display = nullptr;
    unsigned char (*toKeycode) (void*, unsigned long) = nullptr;
    int (*sync) (void*, int) = nullptr;
    int (*fakeKey) (void*, unsigned int, int, unsigned long) = nullptr;
};

constexpr unsigned long escapeKeysym = 0xff1b;

struct Texts
{
    std::string aboutTitle;
    std::vector<std::string> aboutLines;
    std::string updateTitle, updateMessage, yes, no;
};

std::string utf8 (const juce::String& s) { return s.toStdString(); }

const Texts english {
    "About VelmoCompressor",
    { "Version:" VELMO_PROJECT_VERSION, "", "Sound design : Haruto Kisaragi", "UI Design : Studio Tsumugi", "Development : OMBAR-AUDIO",
      "Distribute : Kanade Sound Trading", "", "Copyright (C) 2026 OMBAR-AUDIO / Kanade Sound Trading. All rights reserved." },
    "New VelmoCompressor is released",
    "Do you want to get the new version ? ",
    "Yes, open the webpage",
    "No, check later",
};

const Texts japanese {
    u8"VelmoCompressorについて",
    { "Version:" VELMO_PROJECT_VERSION, "", u8"サウンドデザイン : 如月 陽翔", u8"UIデザイン : スタジオ紬",
      u8"開発 : OMBAR-AUDIO（オンバーオーディオ）", u8"販売 : 奏サウンドトレーディング", "",
      "Copyright (C) 2026 OMBAR-AUDIO / Kanade Sound Trading. All rights reserved." },
    u8"新しいバージョンのVelmoCompressorがリリースされています",
    u8"Webサイトから新しいバージョンを入手しますか？ ",
    u8"はい",
    u8"いいえ",
};

class UpdateDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! velmo::x11::hasDisplay())
            GTEST_SKIP() << "no X display (and no Xvfb to start one)";
        velmo::x11::installErrorCounter();
        errorsBefore = velmo::x11::errorCount();
        refused = loopback::boundSocket();
        ASSERT_GE (refused, 0);
    }

    void TearDown() override
    {
        window.reset();
        pumpFor (50);
        EXPECT_TRUE (allChecksEnd());
        if (refused >= 0)
            close (refused);
        EXPECT_EQ (velmo::x11::errorCount(), errorsBefore) << velmo::x11::firstErrorDescription();
    }

    // The user's language, as the environment tells it; set while no check reads it.
    static void setLanguage (const char* language)
    {
        ASSERT_TRUE (allChecksEnd());
        setenv ("LANGUAGE", language, 1);
        for (auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
            unsetenv (name);
    }

    // An editor in a window whose check is refused at once.
    Editor& openEditor()
    {
        editor = new Editor (processor, browser.settings ("http://127.0.0.1:" + std::to_string (loopback::portOf (refused))
                                                          + updateTarget));
        window = std::make_unique<velmo::x11::DesktopWindow> (editor);
        EXPECT_TRUE (pumpUntil ([&] { return editor->isVisible() && editor->getPeer() != nullptr; }, waitMs));
        EXPECT_TRUE (allChecksEnd());
        return *editor;
    }

    juce::Button& imageButtonAt (juce::Point<int> position)
    {
        for (auto* c : editor->getChildren())
            if (dynamic_cast<juce::ImageButton*> (c) != nullptr && c->getPosition() == position)
                return dynamic_cast<juce::Button&> (*c);
        throw std::runtime_error ("no image button at " + position.toString().toStdString());
    }

    juce::Button& logo() { return imageButtonAt ({ 630, 6 }); }
    juce::Button& badge() { return imageButtonAt ({ 930, 6 }); }

    // A click through the X server where it allows fake input.
    void click (juce::Component& target)
    {
        if (! x.canFakeInput())
        {
            if (auto* button = dynamic_cast<juce::Button*> (&target))
                button->triggerClick();
            return;
        }
        pointer = target.getScreenBounds().getCentre();
        x.moveTo (pointer);
        pumpUntil ([&] { return target.isMouseOver(); }, 1000);
        x.press();
        x.release();
        nudge();
    }

    // The library reads X events when its connection has news. A round trip made outside
    // its event handling (isShowing() of the editor's timer asks the server) may take
    // injected input into Xlib's queue, where it would wait for the next event: this
    // one-pixel wiggle is that event.
    void nudge()
    {
        if (! x.canFakeInput())
            return;
        x.moveTo (pointer + juce::Point<int> (1, 0));
        x.moveTo (pointer);
    }

    // Escape through the X server to the focused window (see expectDialog).
    void pressEscape (juce::Component& dialog)
    {
        if (keyboard.isOpen())
        {
            keyboard.tap (escapeKeysym);
            nudge();
        }
        else if (auto* peer = dialog.getPeer())
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    }

    static std::vector<juce::AlertWindow*> alertWindows()
    {
        std::vector<juce::AlertWindow*> result;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                result.push_back (w);
        return result;
    }

    static std::vector<juce::AlertWindow*> shownAlertWindows()
    {
        auto all = alertWindows();
        all.erase (std::remove_if (all.begin(), all.end(), [] (auto* w) { return ! w->isVisible(); }), all.end());
        return all;
    }

    // The one dialog on screen, once it is the one with this title.
    static juce::AlertWindow* waitForDialog (const std::string& title)
    {
        const auto shown = [&title]
        {
            const auto windows = shownAlertWindows();
            return windows.size() == 1 && windows[0]->isOnDesktop() && utf8 (windows[0]->getName()) == title;
        };
        if (! pumpUntil (shown, 5000))
        {
            ADD_FAILURE() << "no dialog \"" << title << "\" alone on screen (" << shownAlertWindows().size() << " shown)";
            return nullptr;
        }
        return shownAlertWindows()[0];
    }

    static bool noDialogShown()
    {
        return pumpUntil ([] { return shownAlertWindows().empty(); }, 5000);
    }

    static std::vector<juce::TextButton*> buttonsOf (juce::AlertWindow& w)
    {
        std::vector<juce::TextButton*> buttons;
        for (auto* c : w.getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (c))
                buttons.push_back (b);
        std::sort (buttons.begin(), buttons.end(), [] (auto* a, auto* b) { return a->getX() < b->getX(); });
        return buttons;
    }

    // Clicks the dialog's button of that name; false when there is none.
    bool clickButton (juce::AlertWindow& w, const std::string& name)
    {
        for (auto* b : buttonsOf (w))
        {
            if (utf8 (b->getName()) == name)
            {
                click (*b);
                return true;
            }
        }
        ADD_FAILURE() << "no button \"" << name << "\"";
        return false;
    }

    // Title, message, icon and buttons (with their results, left to right).
    void expectDialog (juce::AlertWindow& w, const std::string& title, const std::string& message,
                              juce::MessageBoxIconType icon, std::vector<std::pair<std::string, int>> buttons)
    {
        EXPECT_EQ (utf8 (w.getName()), title);
        // The window describes itself as "title. message".
        EXPECT_EQ (utf8 (w.getDescription()), title + ". " + message);
        EXPECT_EQ (w.getAlertType(), icon);
        std::vector<std::pair<std::string, int>> shown;
        for (auto* b : buttonsOf (w))
            shown.emplace_back (utf8 (b->getName()), b->getCommandID());
        EXPECT_EQ (shown, buttons);
        EXPECT_TRUE (w.isCurrentlyModal());
        // Keys reach it: the library's focus is inside it, and the server's on its window.
        EXPECT_TRUE (pumpUntil ([&] { return w.hasKeyboardFocus (true) && w.getPeer() != nullptr
                                             && keyboard.focusWindow() == (unsigned long) w.getPeer()->getNativeHandle(); },
                                5000))
            << "no keyboard focus";
    }

    static std::string joinLines (const std::vector<std::string>& lines)
    {
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i)
            joined += (i > 0 ? "\n" : "") + lines[i];
        return joined;
    }

    void expectAboutBox (juce::AlertWindow& w, const Texts& t)
    {
        expectDialog (w, t.aboutTitle, joinLines (t.aboutLines), juce::MessageBoxIconType::NoIcon, { { "  OK  ", 1 } });
    }

    void expectUpdateQuestion (juce::AlertWindow& w, const Texts& t)
    {
        expectDialog (w, t.updateTitle, t.updateMessage, juce::MessageBoxIconType::WarningIcon,
                      { { t.yes, 1 }, { t.no, 2 } });
    }

    // The window's pixels as the server shows them, once it has them; invalid when it
    // never does.
    juce::Image grabOnScreen (juce::Component& shown)
    {
        juce::Image shot;
        pumpUntil ([&] {
            pumpFor (50);
            shot = x.grab (shown.getScreenBounds());
            return shot.isValid();
        }, waitMs);
        return shot;
    }

    Processor processor;
    BrowserSpy browser;
    velmo::x11::Client x;
    Keyboard keyboard;
    juce::Point<int> pointer;
    Editor* editor = nullptr; // owned by the window
    std::unique_ptr<velmo::x11::DesktopWindow> window;
    int refused = -1;
    int errorsBefore = 0;
};

// Every way through both dialogs, in each language: Japanese exactly when the first
// preferred language starts with "ja".
TEST_F (UpdateDialogs, EveryChoiceInEachLanguage)
{
    ASSERT_TRUE (x.isOpen());
    if (! x.canFakeInput())
        std::cout << "[   INFO   ] no XTEST: clicks are triggered on the buttons\n";

    const std::pair<const char*, const Texts*> languages[] = {
        { "ja_JP", &japanese }, { "ja", &japanese }, { "en-JP", &english },
        { "fr", &english },     { "zh_CN", &english }, { "", &english },
    };

    for (auto& [language, texts] : languages)
    {
        SCOPED_TRACE (std::string ("LANGUAGE=") + language);
        const auto& t = *texts;
        setLanguage (language);
        auto& e = openEditor();

        // No newer version: the logo opens the about box, which OK closes.
        click (logo());
        auto* about = waitForDialog (t.aboutTitle);
        ASSERT_NE (about, nullptr);
        expectAboutBox (*about, t);
        ASSERT_TRUE (clickButton (*about, "  OK  "));
        ASSERT_TRUE (noDialogShown());

        // A newer version: the badge shows, and it and the logo ask first.
        e.updateAvailable = true;
        ASSERT_TRUE (pumpUntil ([&] { return badge().isVisible(); }, waitMs));

        click (badge());
        auto* question = waitForDialog (t.updateTitle);
        ASSERT_NE (question, nullptr);
        expectUpdateQuestion (*question, t);
        ASSERT_TRUE (clickButton (*question, t.no));
        about = waitForDialog (t.aboutTitle);
        ASSERT_NE (about, nullptr);
        EXPECT_FALSE (question->isVisible());
        expectAboutBox (*about, t);
        ASSERT_TRUE (clickButton (*about, "  OK  "));
        ASSERT_TRUE (noDialogShown());

        click (logo());
        question = waitForDialog (t.updateTitle);
        ASSERT_NE (question, nullptr);
        expectUpdateQuestion (*question, t);
        pressEscape (*question);
        about = waitForDialog (t.aboutTitle);
        ASSERT_NE (about, nullptr);
        expectAboutBox (*about, t);
        ASSERT_TRUE (clickButton (*about, "  OK  "));
        ASSERT_TRUE (noDialogShown());

        EXPECT_TRUE (browser.opened.empty());
        click (badge());
        question = waitForDialog (t.updateTitle);
        ASSERT_NE (question, nullptr);
        const juce::Component::SafePointer<juce::AlertWindow> heldAbout (about);
        ASSERT_TRUE (clickButton (*question, t.yes));
        ASSERT_TRUE (pumpUntil ([&] { return browser.opened.size() == 1; }, waitMs));
        EXPECT_EQ (browser.opened[0], "https://www.ombar-audio.com/");
        EXPECT_TRUE (shownAlertWindows().empty()) << "the browser, and nothing else";
        EXPECT_NE (heldAbout, nullptr) << "an about box followed and replaced the held one";

        // The badge stays for the editor's life.
        pumpFor (120);
        EXPECT_TRUE (badge().isVisible());
        browser.opened.clear();
        window.reset();
    }
}

// A 202 from the server shows the badge at the next tick, and the badge asks.
TEST_F (UpdateDialogs, AnAnswerOf202ShowsTheBadgeAtTheNextTick)
{
    setLanguage ("en_US.UTF-8");
    std::atomic<int> released { 0 }, answered { 0 };
    HttpServer server (heldUntilReleased (202, released, answered));

    editor = new Editor (processor, browser.settings (server.url()));
    window = std::make_unique<velmo::x11::DesktopWindow> (editor);
    ASSERT_TRUE (pumpUntil ([&] { return editor->isVisible() && editor->getPeer() != nullptr; }, waitMs));
    ASSERT_TRUE (server.waitForRequests (1));
    editor->stopTimer();

    released = 1;
    ASSERT_TRUE (pumpUntil ([&] { return editor->updateAvailable.load(); }, waitMs));
    EXPECT_FALSE (badge().isVisible());
    editor->timerCallback();
    EXPECT_TRUE (badge().isVisible());

    click (badge());
    auto* question = waitForDialog (english.updateTitle);
    ASSERT_NE (question, nullptr);
    expectUpdateQuestion (*question, english);
}

// The about box is held, not stacked: a second logo click replaces the first window.
TEST_F (UpdateDialogs, ASecondLogoClickReplacesTheAboutWindow)
{
    setLanguage ("en_US.UTF-8");
    openEditor();

    click (logo());
    const juce::Component::SafePointer<juce::AlertWindow> first (waitForDialog (english.aboutTitle));
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (clickButton (*first, "  OK  "));
    ASSERT_TRUE (noDialogShown());
    EXPECT_NE (first, nullptr) << "the closed about box is held until the next one";

    click (logo());
    auto* second = waitForDialog (english.aboutTitle);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (first, nullptr);
    EXPECT_EQ (alertWindows().size(), 1u);
    expectAboutBox (*second, english);
}

// The host closes the editor while a dialog is open: the dialog goes with it, and its
// late completion neither opens the browser nor an about box.
TEST_F (UpdateDialogs, ClosingTheEditorTakesAnOpenDialogAlong)
{
    setLanguage ("en_US.UTF-8");
    for (const bool newerVersion : { true, false })
    {
        SCOPED_TRACE (newerVersion ? "update question open" : "about box open");
        openEditor().updateAvailable = newerVersion;

        click (logo());
        const juce::Component::SafePointer<juce::AlertWindow> dialog (waitForDialog (newerVersion ? english.updateTitle : english.aboutTitle));
        ASSERT_NE (dialog, nullptr);

        window.reset();
        pumpFor (200);
        EXPECT_EQ (dialog, nullptr);
        EXPECT_TRUE (alertWindows().empty());
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_TRUE (browser.opened.empty());
    }
}

// The Japanese question on screen: every character has a glyph of its own in the face
// the dialogs draw with (no boxes, no gaps). The picture goes to VELMO_RENDER_DIR.
TEST_F (UpdateDialogs, JapaneseQuestionIsDrawnWithRealGlyphs)
{
    setLanguage ("ja_JP.UTF-8");
    openEditor().updateAvailable = true;
    click (logo());
    auto* question = waitForDialog (japanese.updateTitle);
    ASSERT_NE (question, nullptr);
    expectUpdateQuestion (*question, japanese);

    auto& lookAndFeel = question->getLookAndFeel();
    for (const auto& [text, font] : { std::pair { japanese.updateTitle, lookAndFeel.getAlertWindowTitleFont() },
                                      std::pair { japanese.updateMessage, lookAndFeel.getAlertWindowMessageFont() },
                                      std::pair { japanese.yes + japanese.no, lookAndFeel.getAlertWindowFont() } })
    {
        std::set<juce::juce_wchar> characters;
        for (auto c : juce::String (juce::CharPointer_UTF8 (text.c_str())))
            if (! juce::CharacterFunctions::isWhitespace (c))
                characters.insert (c);

        std::set<std::string> outlines;
        for (auto c : characters)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, juce::String::charToString (c), 0.0f, 0.0f);
            ASSERT_EQ (glyphs.getNumGlyphs(), 1) << "no glyph for U+" << juce::String::toHexString ((int) c);
            juce::Path outline;
            glyphs.getGlyph (0).createPath (outline);
            EXPECT_FALSE (outline.isEmpty()) << "empty glyph for U+" << juce::String::toHexString ((int) c);
            outlines.insert (outline.toString().toStdString());
        }
        EXPECT_EQ (outlines.size(), characters.size()) << "characters sharing one shape (a missing-glyph box)";
    }

    const auto shot = grabOnScreen (*question);
    ASSERT_TRUE (shot.isValid());
    ASSERT_NO_FATAL_FAILURE (saveForReview (shot, "update-question-ja.png"));
}

// The question's title is bold over a plain message in both languages, and in Japanese
// the Latin letters (from another face than the kana) are as heavy as the CJK strokes
// beside them. A stem is the width of a glyph that is one upright stroke: l, and 丨.
// The pictures go to VELMO_RENDER_DIR.
TEST_F (UpdateDialogs, TitlesAreBoldAndLettersWeighAsTheKana)
{
    const auto stem = [] (const juce::Font& font, juce::juce_wchar c)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, juce::String::charToString (c), 0.0f, 0.0f);
        juce::Path outline;
        if (glyphs.getNumGlyphs() == 1)
            glyphs.getGlyph (0).createPath (outline);
        return outline.getBounds().getWidth() / font.getHeight();
    };
    const juce::juce_wchar latin = 'l', cjk = 0x4e28;

    // English first: the Japanese typeface stays for the process once an editor set it.
    for (const auto& [language, texts, name] : { std::tuple { "en_US.UTF-8", &english, "en" },
                                                 std::tuple { "ja_JP.UTF-8", &japanese, "ja" } })
    {
        SCOPED_TRACE (language);
        setLanguage (language);
        openEditor().updateAvailable = true;
        click (logo());
        auto* question = waitForDialog (texts->updateTitle);
        ASSERT_NE (question, nullptr);

        auto& lookAndFeel = question->getLookAndFeel();
        const auto title = lookAndFeel.getAlertWindowTitleFont();
        const auto message = lookAndFeel.getAlertWindowMessageFont();
        EXPECT_GT (stem (title, latin), 1.3f * stem (message, latin)) << "title letters not bold";
        if (texts == &japanese)
        {
            EXPECT_GT (stem (title, cjk), 1.3f * stem (message, cjk)) << "title kana not bold";
            for (const auto& font : { title, message })
                EXPECT_NEAR (stem (font, cjk), stem (font, latin), 0.1f * stem (font, latin))
                    << (font.isBold() ? "bold" : "plain") << " letters and kana differ in weight";
        }

        const auto shot = grabOnScreen (*question);
        ASSERT_TRUE (shot.isValid());
        ASSERT_NO_FATAL_FAILURE (saveForReview (shot, juce::String ("update-question-") + name + ".png"));
        window.reset();
        pumpFor (50);
    }
}

[[maybe_unused]] const bool xServerFirst = velmo::x11::ensureServerBeforeTests ("UpdateDialogs");
} // namespace
