#pragma once

#include "Common.h"

#include <vector>

namespace velmo::render
{
// Levels of the input and output in short hops, and the gain reduction that they
// imply: input level plus the plug-in's static gain minus output level.
struct Analysis
{
    double sampleRate = 0, hopSeconds = 0;
    std::vector<float> peakInDb, peakOutDb;      // per hop, both channels
    std::vector<float> rmsInDb, rmsOutDb;        // 30 ms windows centred on each hop
    std::vector<float> reductionDb;              // per hop; 0 where the input is near silence

    double peakIn = 0, peakOut = 0, rmsIn = 0, rmsOut = 0;   // whole file, linear
    double largestReductionDb = 0, largestReductionAt = 0;   // dB, seconds

    double seconds() const { return hopSeconds * (double) peakInDb.size(); }
};

// staticGainDb: what the plug-in does to a signal it does not compress (make-up,
// input and output gain); 0 when unknown.
Analysis analyse (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, double sampleRate,
                  double staticGainDb);
} // namespace velmo::render
