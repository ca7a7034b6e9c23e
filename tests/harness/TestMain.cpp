#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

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

    // Plug-ins installed in the user's home (~/.vst3, ~/.lv2) and the user's settings
    // stay out of reach: each test process gets a home of its own, which child
    // processes (velmo-render, hosts) inherit.
    const char* tmp = std::getenv ("TMPDIR");
    std::string home = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmo-test-home-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 1;
    setenv ("HOME", home.c_str(), 1);
    for (const auto& [name, sub] : { std::pair { "XDG_CONFIG_HOME", "/.config" }, std::pair { "XDG_CACHE_HOME", "/.cache" },
                                     std::pair { "XDG_DATA_HOME", "/.local/share" } })
        setenv (name, (home + sub).c_str(), 1);
    unsetenv ("LV2_PATH");

    int result = 0;
    {
        // Parameters, editors and hosted plug-ins expect a message manager.
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
