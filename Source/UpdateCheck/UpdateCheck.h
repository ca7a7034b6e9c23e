#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <memory>

// The background question to the vendor whether a newer version exists, and where a
// "yes" sends the user.
namespace velmo::update
{
// Both on the vendor's own host.
inline constexpr const char* endpointBase = "https://www.ombar-audio.com";
inline constexpr const char* siteUrl = "https://www.ombar-audio.com/";

// The request's URL: base, then the path and the running version as its only query.
juce::String requestUrl (const juce::String& base = endpointBase);

// Asks url once on a thread of its own and returns at once. When a transfer ends well
// (complete, or stopped by us at the body), answer becomes (status == 202); otherwise
// (no network, refused, timed out, cut off) it is left alone. Holding answer by shared ownership lets the request outlive whoever
// started it. Message thread only.
void start (const juce::String& url, std::shared_ptr<std::atomic<bool>> answer);

// Checks whose request has not ended yet.
int checksInFlight() noexcept;

// What an editor needs from the outside world for the check and the update question;
// the defaults are the real endpoint and the desktop's browser.
struct Settings
{
    juce::String checkUrl = requestUrl();
    std::function<void (const juce::URL&)> openInBrowser = [] (const juce::URL& url)
    {
        url.launchInDefaultBrowser(); // nothing to do when no browser starts
    };
};
} // namespace velmo::update
