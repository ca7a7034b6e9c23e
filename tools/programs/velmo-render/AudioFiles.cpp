/*
 * Reads WAV input into a two-channel buffer, counts samples beyond full scale, and encodes buffers
 * as WAV in memory; every problem is reported through fail.
 */
#include "AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace velmo::render
{
Audio readWav (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (file.isDirectory())
        fail ("cannot read " + path + ": it is a directory");
    if (! file.existsAsFile())
        fail ("cannot read " + path + ": no such file");

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        fail ("cannot read " + path + ": " + stream->getStatus().getErrorMessage());

    juce::WavAudioFormat wav;
    // The reader takes over the released stream, and createReaderFor deletes it itself if opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        fail (path + " is not a WAV file");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        fail (path + " has " + juce::String (reader->numChannels) + " channels; velmo-render takes mono or stereo");
    if (reader->lengthInSamples <= 0)
        fail (path + " holds no audio");
    // Caps the length so that it fits the int sample count the buffer is sized with.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
        fail (path + " is too long");

    Audio a;
    a.sampleRate = reader->sampleRate;
    a.fileChannels = (int) reader->numChannels;
    const auto n = (int) reader->lengthInSamples;
    // Always two channels, so code downstream can read channels 0 and 1 whatever the file holds.
    a.buffer.setSize (2, n);
    if (! reader->read (&a.buffer, 0, n, 0, true, true))
        fail ("cannot read the audio of " + path);
    // A mono file is duplicated into the right channel, and fileChannels records that this
    // happened.
    if (a.fileChannels == 1)
        a.buffer.copyFrom (1, 0, a.buffer, 0, 0, n);
    return a;
}

juce::int64 countClipped (const juce::AudioBuffer<float>& buffer)
{
    juce::int64 clipped = 0;
    // Counts per sample per channel, so one stereo frame over full scale counts twice; a sample of
    // exactly 1.0 is not counted.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::abs (buffer.getSample (c, i)) > 1.0f)
                ++clipped;
    return clipped;
}

juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& buffer, double sampleRate, int bits)
{
    juce::MemoryBlock data;
    auto stream = std::make_unique<juce::MemoryOutputStream> (data, false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        fail ("cannot write a " + juce::String (bits) + "-bit WAV file at " + juce::String (sampleRate) + " Hz");
    stream.release();   // the writer owns it now
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        fail ("cannot encode the output as WAV");
    writer.reset();     // finishes the header
    return data;
}
} // namespace velmo::render
