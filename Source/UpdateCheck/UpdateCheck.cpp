#include "UpdateCheck.h"
#include "KeepLoaded.h"
#include "LibCurl.h"

#include <thread>
#include <utility>
#include <vector>

namespace velmo::update
{
namespace
{
constexpr int connectionTimeoutMs = 3000;
constexpr int redirectsToFollow = 5;

// A cancelled request ends within milliseconds, also during a name lookup where libcurl
// can leave that to finish on its own; this bounds a shutdown where it cannot.
constexpr int shutdownWaitMs = 500;

std::atomic<int> inFlight { 0 };

std::shared_ptr<curl::Get> makeRequest (const juce::String& url)
{
    return std::make_shared<curl::Get> (curl::installed(), url.toStdString(),
                                        curl::Get::Options { connectionTimeoutMs, redirectsToFollow });
}

// A check's thread may outlive the last instance (a libcurl that waits for a name
// lookup before it lets go): from the first check on, this module stays loaded until
// the process ends, so no such thread runs in unmapped code. Without that, no check.
bool keepThisModuleLoaded()
{
    static const bool kept = keepModuleLoaded (&inFlight);
    return kept;
}

void ask (curl::Get& request, std::atomic<bool>& answer)
{
    // The status is the whole answer: the body stays unread.
    if (const auto status = request.run(); status != 0)
        answer = status == 202;
}

// The threads of all checks. The library's shutdown (the last plug-in instance gone,
// before a host may unload the module) cancels the requests still running and waits
// briefly for their threads to end; an editor never waits for them.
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
        // The last plug-in instance is going: a request still waiting for the network
        // is of no use any more, and the host's thread must not wait for it.
        for (auto& check : checks)
            if (! check.done->load())
                check.request->cancel();

        for (int waited = 0; inFlight.load() > 0 && waited < shutdownWaitMs; waited += 5)
            juce::Thread::sleep (5);

        // One that still runs holds only what it shares, in a module kept loaded.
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
            checks.push_back ({ {}, makeRequest (url), std::make_shared<std::atomic<bool>> (false) });
        }
        catch (...)
        {
            return; // no check: the same as no network
        }

        auto& check = checks.back();
        ++inFlight;
        try
        {
            check.thread = std::thread ([request = check.request, answer = std::move (answer), done = check.done]() mutable
            {
                juce::Thread::setCurrentThreadName ("update check");
                {
                    // Released before the check counts as done.
                    const auto ownRequest = std::move (request);
                    const auto ownAnswer = std::move (answer);
                    ask (*ownRequest, *ownAnswer);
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
        std::shared_ptr<curl::Get> request; // shared with the thread, which may hold it longer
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
    // Without a libcurl the check is the same as one without network: nothing happens.
    if (answer != nullptr && curl::installed() != nullptr && keepThisModuleLoaded())
        Checks::get().start (url, std::move (answer));
}

int checksInFlight() noexcept
{
    return inFlight.load();
}
} // namespace velmo::update
