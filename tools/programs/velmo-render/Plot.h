#pragma once

#include "Analysis.h"

namespace velmo::render
{
struct PlotText
{
    juce::String title, subtitle;
    std::optional<double> thresholdDb;   // drawn as a dashed line when known
    bool reductionIsExact = true;        // false when the static gain was unknown
};

constexpr int plotWidth = 1280, plotHeight = 720;

juce::Image drawPlot (const Analysis&, const PlotText&);
juce::MemoryBlock encodePng (const juce::Image&);
} // namespace velmo::render
