#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Every editor asks the vendor for updates over HTTPS. Tests never reach the vendor:
    // the request goes to a loopback proxy port where nothing listens (child processes
    // inherit this), unless a test already runs a loopback proxy of its own.
    const char* proxy = std::getenv ("https_proxy");
    if (proxy == nullptr || std::strncmp (proxy, "http://127.0.0.1:", 17) != 0)
    {
        for (auto* name : { "https_proxy", "HTTPS_PROXY" })
            setenv (name, "http://127.0.0.1:1", 1);
        // Test servers on loopback are reached directly.
        for (auto* name : { "no_proxy", "NO_PROXY" })
            setenv (name, "127.0.0.1,localhost", 1);
    }

    // Parameters, editors and hosted plug-ins expect a message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
