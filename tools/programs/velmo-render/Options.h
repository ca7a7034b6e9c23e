#pragma once

#include "Common.h"

#include <vector>

namespace velmo::render
{
struct Target
{
    juce::String bundle;        // empty: the default VelmoCompressor
    juce::StringArray settings; // NAME=VALUE
};

struct Options
{
    enum class Mode { render, list, bench, help, version };
    Mode mode = Mode::render;

    juce::StringArray files;        // IN.wav OUT.wav when rendering
    std::vector<Target> targets;    // one, or several for --bench
    juce::String sidechain, state, saveState, plot, editor;
    int blockSize = 512;
    double editorScale = 1;         // the content scale the editor is asked to draw at
    double rate = 0;                // 0: the input file's rate (48000 where there is none)
    int bits = 32;
    bool force = false, quiet = false;
    int runs = 7;
    double benchSeconds = 10;
    juce::String benchMaterial = "dense";   // or "demo": the demo groove with its soft bar
    bool benchHosted = false;               // time the hosting library's calls for VST3 too
};

// Throws Failure (usage) for anything it cannot make sense of.
Options parseOptions (int argc, char** argv);

void printHelp();
} // namespace velmo::render
