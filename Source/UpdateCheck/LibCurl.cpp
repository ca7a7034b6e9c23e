#include "LibCurl.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <string_view>
#include <type_traits>

namespace velmo::update::curl
{
class Library
{
public:
    std::string name;
    void* handle = nullptr;

    CURLcode (*global_init) (long) = nullptr;
    curl_version_info_data* (*version_info) (CURLversion) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt) (CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo) (CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup) (CURL*) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle) (CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle) (CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform) (CURLM*, int*) = nullptr;
    CURLMcode (*multi_poll) (CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMcode (*multi_wakeup) (CURLM*) = nullptr;
    CURLMsg* (*multi_info_read) (CURLM*, int*) = nullptr;
    CURLMcode (*multi_cleanup) (CURLM*) = nullptr;

    // A libcurl stays loaded once found: its global state outlives any one request, and
    // unloading it under another user in the host would pull it away from them.
    bool resolve()
    {
        bool all = true;
        const auto get = [&] (auto& function, const char* symbol)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, symbol));
            all = all && function != nullptr;
        };
        get (global_init, "curl_global_init");
        get (version_info, "curl_version_info");
        get (easy_init, "curl_easy_init");
        get (easy_setopt, "curl_easy_setopt");
        get (easy_getinfo, "curl_easy_getinfo");
        get (easy_cleanup, "curl_easy_cleanup");
        get (multi_init, "curl_multi_init");
        get (multi_add_handle, "curl_multi_add_handle");
        get (multi_remove_handle, "curl_multi_remove_handle");
        get (multi_perform, "curl_multi_perform");
        get (multi_poll, "curl_multi_poll"); // 7.66 and later, as multi_wakeup (7.68)
        get (multi_wakeup, "curl_multi_wakeup");
        get (multi_info_read, "curl_multi_info_read");
        get (multi_cleanup, "curl_multi_cleanup");
        // The host's own threads may be using this very library: before 7.84 its
        // initialisation could race with them, so such a libcurl counts as none. Done
        // once here, under the caller's static initialisation, instead of implicitly
        // by the first request's thread.
        return all && threadSafe() && global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }

    bool threadSafe() const
    {
        const auto* info = version_info (CURLVERSION_NOW);
        return info != nullptr && (info->features & CURL_VERSION_THREADSAFE) != 0;
    }
};

std::shared_ptr<const Library> open (const std::vector<std::string>& names)
{
    for (auto& name : names)
    {
        auto library = std::make_shared<Library>();
        library->name = name;
        library->handle = dlopen (name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library->handle == nullptr)
            continue;
        if (library->resolve())
            return library;
        dlclose (library->handle);
    }
    return nullptr;
}

std::shared_ptr<const Library> installed()
{
    static const auto library = open ({ "libcurl.so.4", "libcurl-gnutls.so.4" });
    return library;
}

std::string nameOf (const Library& library)
{
    return library.name;
}

namespace
{
// What the callbacks saw of the final response.
struct Transfer
{
    bool headersEnded = false;
    bool bodyRefused = false;
};

// libcurl takes a connection closed in the middle of the headers for a complete
// response: only the empty line after them tells that they all came.
size_t noteHeaderLine (char* line, size_t size, size_t count, void* transfer)
{
    const std::string_view text (line, size * count);
    auto& t = *static_cast<Transfer*> (transfer);
    if (text.rfind ("HTTP/", 0) == 0)
        t.headersEnded = false; // a new response: a redirect's, a proxy's, or the final one
    else if (text == "\r\n" || text == "\n")
        t.headersEnded = true;
    return size * count;
}

// The first byte of a body ends the transfer: the status is all that counts.
size_t refuseBody (char*, size_t, size_t, void* transfer)
{
    static_cast<Transfer*> (transfer)->bodyRefused = true;
    return 0;
}
} // namespace

struct Get::Handles
{
    CURLM* multi = nullptr;
    Transfer transfer;
};

Get::Get (std::shared_ptr<const Library> lib, std::string address, Options opts)
    : library (std::move (lib)), url (std::move (address)), options (opts), handles (std::make_unique<Handles>())
{
    if (library != nullptr)
        handles->multi = library->multi_init();
}

Get::~Get()
{
    if (handles->multi != nullptr)
        library->multi_cleanup (handles->multi);
}

void Get::cancel()
{
    cancelled = true;
    if (handles->multi != nullptr)
        library->multi_wakeup (handles->multi);
}

int Get::run()
{
    if (handles->multi == nullptr)
        return 0;
    auto& c = *library;
    CURL* easy = c.easy_init();
    if (easy == nullptr)
        return 0;
    auto& transfer = handles->transfer = {};

    const auto seconds = (long) ((options.connectTimeoutMs + 999) / 1000);
    const std::string userAgent = std::string ("curl/") + c.version_info (CURLVERSION_NOW)->version;
    const bool configured = c.easy_setopt (easy, CURLOPT_URL, url.c_str()) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_FOLLOWLOCATION, options.redirectsToFollow > 0 ? 1L : 0L) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_MAXREDIRS, (long) options.redirectsToFollow) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) options.connectTimeoutMs) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_HEADERFUNCTION, noteHeaderLine) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_WRITEFUNCTION, refuseBody) == CURLE_OK
                            && c.easy_setopt (easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
                            // hangs up once answered, instead of keeping the connection for reuse
                            && c.easy_setopt (easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    // A cancel then leaves a name lookup to finish on its own instead of waiting for it
    // (libcurl 7.87 and later; older ones wait).
    c.easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);

    long status = 0;
    if (configured && c.multi_add_handle (handles->multi, easy) == CURLM_OK)
    {
        for (int running = 1; running > 0 && ! cancelled.load();)
        {
            if (c.multi_perform (handles->multi, &running) != CURLM_OK)
                break;
            if (running > 0)
                c.multi_poll (handles->multi, nullptr, 0, 1000, nullptr);
        }
        if (! cancelled.load() && finishedWithAnAnswer (easy))
            c.easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
        c.multi_remove_handle (handles->multi, easy);
    }
    c.easy_cleanup (easy);
    return (int) status;
}

bool Get::finishedWithAnAnswer (void* easy) const
{
    // A status line followed by a stall, or by headers cut off, is no answer.
    const auto& transfer = handles->transfer;
    int left = 0;
    while (const auto* message = library->multi_info_read (handles->multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            return transfer.headersEnded
                   && (message->data.result == CURLE_OK
                       || (message->data.result == CURLE_WRITE_ERROR && transfer.bodyRefused));
    return false;
}
} // namespace velmo::update::curl
