#include "UpdateCheck.h"

#include <thread>
#include <utility>
#include <vector>

namespace velmo::update
{
namespace
{
constexpr int connectionTimeoutMs = 3000;
constexpr int redirectsToFollow = 5;

// A check gives up by itself after its time-outs; this only bounds a shutdown that finds
// one still talking to a server that trickles bytes.
constexpr int shutdownWaitMs = 15000;

std::atomic<int> inFlight { 0 };

void ask (const juce::String& url, std::atomic<bool>& answer)
{
    int status = 0;
    juce::StringPairArray responseHeaders;
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (connectionTimeoutMs)
                             .withNumRedirectsToFollow (redirectsToFollow)
                             .withStatusCode (&status)
                             .withResponseHeaders (&responseHeaders);

    // The status is the whole answer: the body stays unread and goes with the stream.
    if (auto stream = juce::URL (url).createInputStream (options))
        answer = status == 202;
}

// The threads of all checks. The library's shutdown (the last plug-in instance gone,
// before a host may unload the module) waits for those still running, so that none
// runs on in unloaded code; an editor never waits for them.
class Checks final : private juce::DeletedAtShutdown
{
public:
    static Checks& get()
    {
        if (instance == nullptr)
            instance = new Checks();
        return *instance;
    }

    ~Checks() override
    {
        for (int waited = 0; inFlight.load() > 0 && waited < shutdownWaitMs; waited += 5)
            juce::Thread::sleep (5);

        for (auto& check : checks)
        {
            if (check.done->load())
                check.thread.join();
            else if (check.thread.joinable())
                check.thread.detach();
        }

        instance = nullptr;
    }

    void start (juce::String url, std::shared_ptr<std::atomic<bool>> answer)
    {
        joinFinished();

        try
        {
            checks.push_back ({ {}, std::make_shared<std::atomic<bool>> (false) });
        }
        catch (...)
        {
            return; // no check: the same as no network
        }

        auto& check = checks.back();
        ++inFlight;
        try
        {
            check.thread = std::thread ([url = std::move (url), answer = std::move (answer), done = check.done]() mutable
            {
                {
                    // Released before the check counts as done.
                    const auto ownUrl = std::move (url);
                    const auto ownAnswer = std::move (answer);
                    ask (ownUrl, *ownAnswer);
                }
                done->store (true);
                --inFlight;
            });
        }
        catch (...)
        {
            --inFlight;
            checks.pop_back();
        }
    }

private:
    Checks() = default;

    void joinFinished()
    {
        for (auto it = checks.begin(); it != checks.end();)
        {
            if (it->done->load())
            {
                it->thread.join();
                it = checks.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    struct Check
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::vector<Check> checks;
    static inline Checks* instance = nullptr;
};
} // namespace

juce::String requestUrl (const juce::String& base)
{
    return base + "/velmocompressor_update.php?v=" + JucePlugin_VersionString;
}

void start (const juce::String& url, std::shared_ptr<std::atomic<bool>> answer)
{
    if (answer != nullptr)
        Checks::get().start (url, std::move (answer));
}

int checksInFlight() noexcept
{
    return inFlight.load();
}
} // namespace velmo::update
