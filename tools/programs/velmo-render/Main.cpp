// velmo-render: a small command-line VST3 and LV2 host for VelmoCompressor (or any other):
// renders WAV files, plots levels, pictures the editor, lists parameters and benchmarks.
#include "Commands.h"
#include "EditorShot.h"

#include <cstdio>

int main (int argc, char** argv)
{
    using namespace velmo::render;
    try
    {
        if (wantsEditor (argc, argv))
            ensureDisplay (argc, argv);

        const auto options = parseOptions (argc, argv);
        if (options.mode == Options::Mode::help)
        {
            printHelp();
            return exitOk;
        }
        if (options.mode == Options::Mode::version)
        {
            std::printf ("velmo-render %s\n", VELMO_VERSION);
            return exitOk;
        }

        juce::ScopedJuceInitialiser_GUI juce;
        switch (options.mode)
        {
            case Options::Mode::list: return runList (options);
            case Options::Mode::bench: return runBench (options);
            case Options::Mode::render: return runRender (options);
            case Options::Mode::help:
            case Options::Mode::version: break;
        }
        return exitOk;
    }
    catch (const Failure& f)
    {
        std::fprintf (stderr, "velmo-render: %s\n", f.what());
        return f.exitCode;
    }
}
