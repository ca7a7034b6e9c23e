// The render command: a file through the plug-in, with plot, editor picture and state.
#include "AudioFiles.h"
#include "Commands.h"
#include "EditorShot.h"
#include "Plot.h"
#include "Session.h"

#include <unistd.h>

namespace velmo::render
{
namespace
{
juce::String bundleOf (const Target& t)
{
    return pluginOf (t.bundle);
}

class Progress
{
public:
    // The bar appears only when not quiet, for audio longer than 5 seconds, and when standard
    // error (descriptor 2) is a terminal, so redirected logs get no carriage-return redraws.
    Progress (double totalSeconds, bool enabled)
        : total (totalSeconds), on (enabled && totalSeconds > 5.0 && ::isatty (2) != 0) {}

    void update (double done)
    {
        if (! on) return;
        // Redraws only when the whole percentage changes. At 37% the 40-character bar has 37 * 40
        // / 100 = 14 '#' and 26 '.'.
        const int percent = (int) (100.0 * done / total);
        if (percent == shown) return;
        shown = percent;
        const int filled = percent * 40 / 100;
        std::fprintf (stderr, "\r[%s%s] %3d%%  %.1f / %.1f s", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (40 - filled), '.').c_str(), percent, done, total);
        std::fflush (stderr);
    }

    ~Progress()
    {
        // Blanks the bar with 72 spaces and returns to the start of the line, so later output does
        // not follow the bar.
        if (on) std::fprintf (stderr, "\r%72s\r", "");
    }

private:
    double total;
    bool on;
    int shown = -1;
};

// Gain that VelmoCompressor applies to a signal it does not compress, so that the
// plot shows the compressor's reduction alone.
std::optional<double> staticGainDb (juce::AudioPluginInstance& plugin)
{
    if (plugin.getName() != "VelmoCompressor")
        return std::nullopt;
    // Starts from the table defaults, then overwrites each with the current value of the parameter
    // of that name, so a parameter that is not found counts as its default.
    float input = info (parameter::input).defaultValue, output = info (parameter::output).defaultValue;
    float mix = info (parameter::dryWet).defaultValue;
    for (auto* p : plugin.getParameters())
    {
        const auto name = p->getName (100);
        if (name == info (parameter::input).name) input = p->getValue();
        if (name == info (parameter::output).name) output = p->getValue();
        if (name == info (parameter::dryWet).name) mix = p->getValue();
    }
    const double gIn = std::pow (10.0, info (parameter::input).shown (input) / 20.0);
    const double gOut = std::pow (10.0, info (parameter::output).shown (output) / 20.0);
    // The wet path carries both input and output gain and the dry path input gain only, mixed by
    // the normalised Dry/Wet value. Input 0 dB, output +6 dB and mix 0.5 give 0.5 * 1.995 + 0.5,
    // about 1.50 linear, before toDb.
    return toDb (mix * gIn * gOut + (1.0 - mix) * gIn);
}

std::optional<double> thresholdDb (juce::AudioPluginInstance& plugin)
{
    if (plugin.getName() != "VelmoCompressor")
        return std::nullopt;
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == info (parameter::threshold).name)
            return info (parameter::threshold).shown (p->getValue());
    return std::nullopt;
}

juce::String settingsLine (juce::AudioPluginInstance& plugin, const std::vector<Setting>& settings)
{
    juce::StringArray parts;
    for (const auto& s : settings)
    {
        // Prefers the editor's units and falls back to the plug-in's own text. Both read the
        // current value, so a parameter set twice yields two equal entries; addIfNotAlreadyThere
        // keeps one, showing the final value.
        auto shown = shownValue (plugin, *s.parameter);
        if (shown.isEmpty())
            shown = s.parameter->getCurrentValueAsText();
        parts.addIfNotAlreadyThere (s.parameter->getName (100) + " " + shown);
    }
    return parts.joinIntoString (", ");
}

struct Rendered
{
    juce::AudioBuffer<float> output;
    double wallSeconds = 0;
};

Rendered process (juce::AudioPluginInstance& plugin, const Audio& input, const Audio* sidechain, int blockSize, bool quiet)
{
    const int n = input.buffer.getNumSamples();
    // The buffer has at least two channels, and enough for every channel the plug-in has, so
    // sidechain channels fit in the same buffer.
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 2);
    const int scChannel = sidechainChannel (plugin);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    Rendered r;
    r.output.setSize (2, n);

    Progress progress (n / input.sampleRate, ! quiet);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int pos = 0; pos < n; pos += blockSize)
    {
        const int len = juce::jmin (blockSize, n - pos);
        // Resizing with avoidReallocating keeps the existing memory, and only the last block is
        // shorter than blockSize. clear() silences every channel not filled below, including the
        // sidechain channels when there is no sidechain file.
        block.setSize (channels, len, false, false, true);
        block.clear();
        // Only input channels 0 and 1 are copied, and only channels 0 and 1 of the result are kept
        // as output.
        block.copyFrom (0, 0, input.buffer, 0, pos, len);
        block.copyFrom (1, 0, input.buffer, 1, pos, len);
        if (sidechain != nullptr && scChannel >= 0)
        {
            // Once pos passes the end of a shorter sidechain, avail drops to zero or below and
            // nothing is copied, which leaves silence.
            const int avail = juce::jmin (len, sidechain->buffer.getNumSamples() - pos);
            for (int c = 0; c < 2 && avail > 0; ++c)
                block.copyFrom (scChannel + c, 0, sidechain->buffer, c, pos, avail);
        }
        plugin.processBlock (block, midi);
        // Emptied after each call, so nothing the plug-in wrote into the MIDI buffer is fed back
        // on the next block.
        midi.clear();
        r.output.copyFrom (0, pos, block, 0, 0, len);
        r.output.copyFrom (1, pos, block, 1, 0, len);
        progress.update ((pos + len) / input.sampleRate);
    }
    // Wall time covers only the processing loop, not loading or preparing the plug-in.
    r.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return r;
}
} // namespace

int runRender (const Options& o)
{
    const auto& target = o.targets.front();
    const auto bundle = bundleOf (target);

    // Everything that can be refused is refused before any work starts.
    std::optional<Audio> input, sidechain;
    juce::File inFile, outFile;
    // With no files (editor picture or state only), no audio is read and outFile stays empty.
    if (! o.files.isEmpty())
    {
        inFile = fileFromArgument (o.files[0]);
        outFile = fileFromArgument (o.files[1]);
        input = readWav (inFile);
        if (o.rate > 0 && input->sampleRate != o.rate)
            fail (inFile.getFullPathName() + " is at " + juce::String (input->sampleRate) + " Hz, not the "
                  + juce::String (o.rate) + " Hz asked for with --rate (velmo-render does not resample)");
        if (o.sidechain.isNotEmpty())
        {
            sidechain = readWav (fileFromArgument (o.sidechain));
            if (sidechain->sampleRate != input->sampleRate)
                fail ("the sidechain is at " + juce::String (sidechain->sampleRate) + " Hz and the input at "
                      + juce::String (input->sampleRate) + " Hz (velmo-render does not resample)");
        }
    }
    juce::Array<juce::File> outputs;
    // Empty names are skipped, so only the outputs that were actually asked for are checked.
    for (const auto& name : { outFile.getFullPathName(), o.plot, o.editor, o.saveState })
        if (name.isNotEmpty())
            outputs.add (fileFromArgument (name));
    // Each output must pass checkOutput, with --force passed on, and must differ from every
    // earlier output and from the input. All of this is checked before the plug-in is loaded.
    for (int i = 0; i < outputs.size(); ++i)
    {
        checkOutput (outputs[i], o.force);
        for (int j = 0; j < i; ++j)
            if (outputs[i] == outputs[j])
                usageError ("two outputs go to " + outputs[i].getFullPathName());
        if (input && outputs[i] == inFile)
            usageError ("the output " + outputs[i].getFullPathName() + " is the input");
    }

    // The plug-in runs at the input's rate. Without an input it runs at --rate, or else at 48000
    // Hz.
    const double rate = input ? input->sampleRate : (o.rate > 0 ? o.rate : 48000.0);
    auto plugin = loadPlugin (bundle, rate, o.blockSize);
    configureBuses (*plugin, sidechain.has_value());

    // State is restored before the settings are resolved and applied, so --set values override
    // what the state holds.
    if (o.state.isNotEmpty())
        restoreState (*plugin, fileFromArgument (o.state));
    std::vector<Setting> settings;
    for (const auto& s : target.settings)
        settings.push_back (resolveSetting (*plugin, s));

    if (input && input->fileChannels == 1)
        note (inFile.getFileName() + " is mono; both input channels get it and the output is stereo");
    if (sidechain)
    {
        if (sidechain->fileChannels == 1)
            note (juce::String ("the sidechain file is mono; both sidechain channels get it"));
        if (sidechain->buffer.getNumSamples() < input->buffer.getNumSamples())
            note (juce::String ("the sidechain file is shorter than the input; silence follows its end"));
        if (plugin->getName() == "VelmoCompressor")
        {
            bool explicitlySet = false;
            for (const auto& s : settings)
                explicitlySet = explicitlySet || s.parameter->getName (100) == "Side Chain";
            if (! explicitlySet)
            {
                // Side Chain=on is inserted first, and only when no setting names Side Chain, so
                // an explicit Side Chain=off is left alone.
                settings.insert (settings.begin(), resolveSetting (*plugin, "Side Chain=on"));
                note (juce::String ("switched Side Chain on for the sidechain file"));
            }
        }
    }
    // Settings go in before prepareToPlay, and again after it for LV2.
    applySettings (*plugin, settings);

    plugin->setNonRealtime (true);
    plugin->setRateAndBufferSizeDetails (rate, o.blockSize);
    plugin->prepareToPlay (rate, o.blockSize);
    applySettingsAgainIfLost (*plugin, settings);

    // Encoded files are collected here and only written by commit near the end, once the render,
    // plot, editor picture and state have all been produced.
    PendingOutputs pending;
    const auto description = plugin->getPluginDescription();

    if (input)
    {
        const auto rendered = process (*plugin, *input, sidechain ? &*sidechain : nullptr, o.blockSize, o.quiet);
        // Clipping is counted only for the 24- and 16-bit formats; a 32-bit float file keeps
        // samples above full scale.
        const auto clipped = o.bits == 32 ? 0 : countClipped (rendered.output);
        pending.add (outFile, encodeWav (rendered.output, rate, o.bits));

        const auto gain = staticGainDb (*plugin);
        // With no known static gain, 0 dB is passed, so the reduction shown is plain output
        // against input.
        const auto a = analyse (input->buffer, rendered.output, rate, gain.value_or (0.0));
        if (o.plot.isNotEmpty())
        {
            PlotText text;
            text.title = description.name + ":  " + inFile.getFileName() + "  \xe2\x86\x92  " + outFile.getFileName();
            text.subtitle = settings.empty() ? juce::String ("default settings") : settingsLine (*plugin, settings);
            text.thresholdDb = thresholdDb (*plugin);
            text.reductionIsExact = gain.has_value();
            pending.add (fileFromArgument (o.plot), encodePng (drawPlot (a, text)));
        }

        if (! o.quiet)
        {
            const double seconds = input->buffer.getNumSamples() / rate;
            std::printf ("%s -> %s\n", inFile.getFullPathName().toRawUTF8(), outFile.getFullPathName().toRawUTF8());
            std::printf ("  plug-in    %s %s (%s), block %d, %g Hz, %s out\n", description.name.toRawUTF8(),
                         description.version.toRawUTF8(), description.manufacturerName.toRawUTF8(), o.blockSize, rate,
                         o.bits == 32 ? "32-bit float" : (juce::String (o.bits) + "-bit PCM").toRawUTF8());
            if (! settings.empty())
                std::printf ("  settings   %s\n", settingsLine (*plugin, settings).toRawUTF8());
            std::printf ("             %-14s %s\n", "in", "out");
            std::printf ("  peak       %-14s %s\n", (formatDb (toDb (a.peakIn)) + "FS").toRawUTF8(),
                         (formatDb (toDb (a.peakOut)) + "FS").toRawUTF8());
            std::printf ("  RMS        %-14s %s\n", (formatDb (toDb (a.rmsIn)) + "FS").toRawUTF8(),
                         (formatDb (toDb (a.rmsOut)) + "FS").toRawUTF8());
            std::printf ("  largest gain reduction  %.1f dB at %.2f s%s\n", a.largestReductionDb, a.largestReductionAt,
                         gain ? "" : " (output against input; make-up gain unknown)");
            std::printf ("  time       %.2f s of audio in %.3f s: %.0fx realtime\n", seconds, rendered.wallSeconds,
                         seconds / juce::jmax (rendered.wallSeconds, 1e-6));
            if (clipped > 0)
                std::printf ("  clipped    %lld samples above full scale (use --format float to keep them)\n",
                             (long long) clipped);
        }
    }

    // The editor picture is taken after the render, so it shows the plug-in with the settings it
    // ended up with.
    if (o.editor.isNotEmpty())
        pending.add (fileFromArgument (o.editor), encodePng (snapshotEditor (*plugin, o.editorScale)));

    if (o.saveState.isNotEmpty())
    {
        const auto stateFile = fileFromArgument (o.saveState);
        pending.add (stateFile, saveState (*plugin, stateFile));
    }

    plugin->releaseResources();
    pending.commit();
    // The WAV output is already named in the summary, so only the plot, editor picture and state
    // are listed here.
    if (! o.quiet)
        for (const auto& name : { o.plot, o.editor, o.saveState })
            if (name.isNotEmpty())
                std::printf ("  wrote      %s\n", fileFromArgument (name).getFullPathName().toRawUTF8());
    return exitOk;
}

int runList (const Options& o)
{
    const auto& target = o.targets.front();
    const auto bundle = bundleOf (target);
    // Without --rate the plug-in is loaded at 48000 Hz. The state and then the settings are
    // applied, so the table shows values after both.
    auto plugin = loadPlugin (bundle, o.rate > 0 ? o.rate : 48000.0, o.blockSize);
    if (o.state.isNotEmpty())
        restoreState (*plugin, fileFromArgument (o.state));
    std::vector<Setting> settings;
    for (const auto& s : target.settings)
        settings.push_back (resolveSetting (*plugin, s));
    applySettings (*plugin, settings);

    const auto d = plugin->getPluginDescription();
    std::printf ("%s %s by %s (%s, %s)\n", d.name.toRawUTF8(), d.version.toRawUTF8(), d.manufacturerName.toRawUTF8(),
                 d.pluginFormatName.toRawUTF8(), d.category.toRawUTF8());
    std::printf ("bundle: %s\n", bundle.toRawUTF8());
    std::printf ("buses: %d in, %d out\n", plugin->getBusCount (true), plugin->getBusCount (false));
    for (bool isInput : { true, false })
        for (int i = 0; i < plugin->getBusCount (isInput); ++i)
            if (auto* bus = plugin->getBus (isInput, i))
                std::printf ("  %-6s %d  %-12s %s\n", isInput ? "input" : "output", i, bus->getName().toRawUTF8(),
                             bus->getDefaultLayout().getDescription().toRawUTF8());

    std::printf ("%-5s  %-11s  %-14s  %-6s  %-10s  %s\n", "index", "VST3 id", "name", "value", "text", "on the knob");
    const auto params = plugin->getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        // The VST3 id column comes from parameterId, which is the index for a non-hosted
        // parameter. The last column is empty unless the table knows that knob.
        std::printf ("%-5d  %-11s  %-14s  %-6s  %-10s  %s\n", i, parameterId (*p).toRawUTF8(),
                     p->getName (100).toRawUTF8(), juce::String (p->getValue(), 3).toRawUTF8(),
                     p->getCurrentValueAsText().toRawUTF8(), shownValue (*plugin, *p).toRawUTF8());
    }
    return exitOk;
}
} // namespace velmo::render
