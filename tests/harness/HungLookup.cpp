#include "HungLookup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>

namespace
{
std::atomic<int> startedLookups { 0 };

// Never destroyed: a lookup may still wait on them while the program exits.
std::mutex& mutex() { static auto* m = new std::mutex; return *m; }
std::condition_variable& releasedChanged() { static auto* c = new std::condition_variable; return *c; }
bool released = false; // under mutex()

// Long enough to stand for "never" beside the bounds the tests hold a cancel to, and
// short enough that a cancel which waits for the lookup fails a test instead of hanging it.
constexpr auto longestHold = std::chrono::seconds (20);

using Lookup = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
} // namespace

// Declared exactly as netdb.h has it: a cancellation point, so not noexcept.
extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (node != nullptr && std::strcmp (node, velmo::test::lookup::hungHost) == 0)
    {
        // libcurl looks names up on a thread of its own, which took its starter's name:
        // a held one must not pass for that.
        pthread_setname_np (pthread_self(), "held lookup");
        ++startedLookups;
        std::unique_lock<std::mutex> lock (mutex());
        releasedChanged().wait_for (lock, longestHold, [] { return released; });
        return EAI_NONAME;
    }
    static const auto own = reinterpret_cast<Lookup> (dlsym (RTLD_NEXT, "getaddrinfo"));
    return own != nullptr ? own (node, service, hints, result) : EAI_SYSTEM;
}

namespace velmo::test::lookup
{
bool interposed()
{
    return dlsym (RTLD_DEFAULT, "getaddrinfo") == reinterpret_cast<void*> (&::getaddrinfo);
}

int started()
{
    return startedLookups.load();
}

void release()
{
    {
        std::lock_guard<std::mutex> lock (mutex());
        released = true;
    }
    releasedChanged().notify_all();
}
} // namespace velmo::test::lookup
