#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The update check's one HTTP request, through a libcurl found at run time. The plug-in
// names no libcurl among its libraries: Debian and Ubuntu often have only
// libcurl-gnutls.so.4, other systems only libcurl.so.4, a studio machine maybe neither,
// and the library's own lazy loader knows only the first name and cannot do without it.
namespace velmo::update::curl
{
class Library;

// The first of names that loads with every function the request needs and can be
// initialised while other threads use it (7.84 and later); null if none.
std::shared_ptr<const Library> open (const std::vector<std::string>& names);

// libcurl.so.4, else libcurl-gnutls.so.4, looked for once per process; null where
// neither is installed, and the check then behaves as if offline.
std::shared_ptr<const Library> installed();

// The file name that open() took.
std::string nameOf (const Library& library);

// A GET whose answer is the status line alone: the body is never read, and the
// connection is closed as soon as the status is known.
class Get
{
public:
    struct Options
    {
        int connectTimeoutMs = 3000;
        int redirectsToFollow = 5;
    };

    Get (std::shared_ptr<const Library> library, std::string url, Options options);
    ~Get();

    // Blocks until the status is known, the request fails or times out, or cancel()
    // is called. The final status of a transfer that ended well (completed, or stopped
    // by us at the body), or 0 without one.
    int run();

    // From any thread: makes run() return at once.
    void cancel();

private:
    bool finishedWithAnAnswer (void* easy) const;

    struct Handles;
    std::shared_ptr<const Library> library;
    std::string url;
    Options options;
    std::unique_ptr<Handles> handles;
    std::atomic<bool> cancelled { false };
};
} // namespace velmo::update::curl
