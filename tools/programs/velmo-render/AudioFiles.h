#pragma once

#include "Common.h"

namespace velmo::render
{
struct Audio
{
    juce::AudioBuffer<float> buffer;   // always two channels
    double sampleRate = 0;
    int fileChannels = 0;              // 1 when the file was mono and got duplicated
};

// Reads a mono or stereo WAV file; throws Failure with the reason otherwise.
Audio readWav (const juce::File&);

// bits: 16 or 24 for PCM, 32 for float.
juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>&, double sampleRate, int bits);

// Samples beyond full scale, which PCM output clips.
juce::int64 countClipped (const juce::AudioBuffer<float>&);
} // namespace velmo::render
