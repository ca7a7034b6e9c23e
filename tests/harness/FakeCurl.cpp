// A stand-in for a libcurl of a given age: every function the update check looks up,
// a version that says whether its initialisation is thread-safe (FAKE_CURL_THREADSAFE),
// and a count of the initialisations, which must not happen where it is not.
#include <curl/curl.h>

extern "C"
{
__attribute__ ((visibility ("default"))) int fake_curl_global_init_calls = 0;

CURLcode curl_global_init (long)
{
    ++fake_curl_global_init_calls;
    return CURLE_OK;
}

curl_version_info_data* curl_version_info (CURLversion)
{
    static curl_version_info_data info = [] {
        curl_version_info_data d {};
        d.age = CURLVERSION_NOW;
        d.version = FAKE_CURL_THREADSAFE ? "7.84.0" : "7.81.0";
        d.version_num = FAKE_CURL_THREADSAFE ? 0x075400 : 0x075100;
        d.host = "x86_64-pc-linux-gnu";
        d.features = CURL_VERSION_IPV6 | CURL_VERSION_SSL | CURL_VERSION_LIBZ | CURL_VERSION_ASYNCHDNS
                   | (FAKE_CURL_THREADSAFE ? CURL_VERSION_THREADSAFE : 0);
        return d;
    }();
    return &info;
}

CURL* curl_easy_init() { return nullptr; }
CURLcode curl_easy_setopt (CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode curl_easy_getinfo (CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
void curl_easy_cleanup (CURL*) {}
CURLM* curl_multi_init() { return nullptr; }
CURLMcode curl_multi_add_handle (CURLM*, CURL*) { return CURLM_BAD_HANDLE; }
CURLMcode curl_multi_remove_handle (CURLM*, CURL*) { return CURLM_BAD_HANDLE; }
CURLMcode curl_multi_perform (CURLM*, int*) { return CURLM_BAD_HANDLE; }
CURLMcode curl_multi_poll (CURLM*, curl_waitfd*, unsigned int, int, int*) { return CURLM_BAD_HANDLE; }
CURLMcode curl_multi_wakeup (CURLM*) { return CURLM_BAD_HANDLE; }
CURLMsg* curl_multi_info_read (CURLM*, int*) { return nullptr; }
CURLMcode curl_multi_cleanup (CURLM*) { return CURLM_BAD_HANDLE; }
}
