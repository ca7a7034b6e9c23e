/*
 * Turns the command line into an Options value and prints the help text. parseOptions reads argv
 * once, left to right. Flags set fields, options that take a value consume the next argument, and
 * bare arguments become the input and output files or, in bench mode, further plug-in targets.
 * Each --set goes either to every target or to the most recently named bench target. A second pass
 * then checks the combinations that can only be judged once every argument has been seen, and each
 * refusal goes through usageError.
 */
#include "Options.h"

#include <cstdio>

namespace velmo::render
{
namespace
{
// Accepts the text only if it is non-empty, uses only digits, sign, point and exponent characters
// (only digits when whole is set), and lies in low..high inclusive. For --block, "512" passes,
// "+512", "1e3" and "512.0" fail the whole-number test, and "70000" fails the range.
double number (const juce::String& option, const juce::String& text, double low, double high, bool whole)
{
    const auto t = text.trim();
    const bool looksNumeric = t.isNotEmpty() && t.containsOnly ("0123456789.-+eE") && (! whole || t.containsOnly ("0123456789"));
    const double v = t.getDoubleValue();
    if (! looksNumeric || v < low || v > high)
        usageError (option + " needs " + (whole ? "a whole number" : "a number") + " from " + juce::String (low) + " to "
                    + juce::String (high) + ", got '" + text + "'");
    return v;
}
} // namespace

Options parseOptions (int argc, char** argv)
{
    Options o;
    // The first target is the one used by render and list; its bundle is filled in by --plugin, by
    // --list, or by a bundle named right after --bench.
    o.targets.push_back ({});
    // Holds the --set values given while no bench bundle has been named yet; every target receives
    // them after the loop.
    juce::StringArray globalSettings;
    // Becomes true once a bench bundle is named, either right after --bench or as a bare argument
    // in bench mode. From then on, --set goes to the last target.
    bool benchBundlesNamed = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String a = juce::CharPointer_UTF8 (argv[i]);
        // Consumes the following argument by advancing i, so the loop never reads it again as an
        // option. An option at the very end, with nothing after it, is a usage error.
        auto value = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                usageError (a + " needs a value");
            return juce::CharPointer_UTF8 (argv[++i]);
        };
        // Takes the next argument as a bundle only when it does not start with '-'. In "--bench
        // --runs 3", nothing is consumed and --runs is still parsed as an option.
        auto optionalBundle = [&]
        {
            if (i + 1 < argc && ! juce::String (argv[i + 1]).startsWith ("-"))
                return juce::String (juce::CharPointer_UTF8 (argv[++i]));
            return juce::String();
        };

        if (a == "-h" || a == "--help")
            o.mode = Options::Mode::help;
        else if (a == "--version")
            o.mode = Options::Mode::version;
        else if (a == "--list")
        {
            o.mode = Options::Mode::list;
            if (auto b = optionalBundle(); b.isNotEmpty())
                o.targets.back().bundle = b;
        }
        else if (a == "--bench")
        {
            o.mode = Options::Mode::bench;
            if (auto b = optionalBundle(); b.isNotEmpty())
            {
                o.targets.back().bundle = b;
                benchBundlesNamed = true;
            }
        }
        else if (a == "--plugin")
            o.targets.back().bundle = value();
        else if (a == "--set")
        {
            const auto s = value();
            if (! s.containsChar ('='))
                usageError ("--set needs NAME=VALUE, got '" + s + "'");
            // Before any bundle a setting is for all of them; after one, for that one.
            (benchBundlesNamed ? o.targets.back().settings : globalSettings).add (s);
        }
        else if (a == "--sidechain") o.sidechain = value();
        else if (a == "--state") o.state = value();
        else if (a == "--save-state") o.saveState = value();
        else if (a == "--plot") o.plot = value();
        else if (a == "--editor") o.editor = value();
        else if (a == "--scale") o.editorScale = number (a, value(), 1, 4, false);
        else if (a == "--block") o.blockSize = (int) number (a, value(), 1, 65536, true);
        else if (a == "--rate") o.rate = number (a, value(), 1000, 768000, false);
        else if (a == "--format")
        {
            const auto f = value().toLowerCase();
            if (f == "float" || f == "32" || f == "f32") o.bits = 32;
            else if (f == "24" || f == "s24") o.bits = 24;
            else if (f == "16" || f == "s16") o.bits = 16;
            else usageError ("--format takes float, 24 or 16, got '" + f + "'");
        }
        else if (a == "--runs") o.runs = (int) number (a, value(), 1, 1000, true);
        else if (a == "--seconds") o.benchSeconds = number (a, value(), 0.1, 3600, false);
        else if (a == "--material")
        {
            o.benchMaterial = value().toLowerCase();
            if (o.benchMaterial != "dense" && o.benchMaterial != "demo")
                usageError ("--material takes dense or demo, got '" + o.benchMaterial + "'");
        }
        else if (a == "--hosted") o.benchHosted = true;
        else if (a == "--force") o.force = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a.startsWith ("-") && a.length() > 1)
            usageError ("unknown option " + a + " (see --help)");
        else if (o.mode == Options::Mode::bench)
        {
            // In bench mode each bare argument adds a target. Arguments given before --bench were
            // already stored as files, and the mode check after the loop refuses them.
            o.targets.push_back ({ a, {} });
            benchBundlesNamed = true;
        }
        else
            o.files.add (a);
    }

    // Drops the initial empty target when bench bundles came only as bare arguments. For example,
    // "--bench --runs 3 a.vst3" yields [empty, a.vst3], and the empty one is removed so only
    // a.vst3 is timed.
    if (o.mode == Options::Mode::bench && o.targets.size() > 1 && o.targets.front().bundle.isEmpty()
        && o.targets.front().settings.isEmpty())
        o.targets.erase (o.targets.begin());
    // Every target, including the single render or list target, also receives the --set values
    // collected before any bench bundle was named.
    for (auto& t : o.targets)
        t.settings.addArray (globalSettings, 0);   // global ones first: later ones win

    // Only a scale other than the default 1 is checked, so "--scale 1" on its own is accepted.
    if (o.editorScale != 1 && (o.editor.isEmpty() || o.mode != Options::Mode::render))
        usageError ("--scale needs --editor FILE.png");

    switch (o.mode)
    {
        // A render needs both IN.wav and OUT.wav, or no files together with --editor or
        // --save-state. The checks run in this order so that a lone file with no picture or state
        // gets the message asking for an output file.
        case Options::Mode::render:
            if (o.files.size() == 1 && o.editor.isEmpty() && o.saveState.isEmpty())
                usageError ("give an output file after " + o.files[0]);
            if (o.files.size() > 2)
                usageError ("too many files: " + o.files.joinIntoString (" ") + " (expected IN.wav OUT.wav)");
            if (o.files.size() == 1)
                usageError ("give both IN.wav and OUT.wav, or neither with --editor/--save-state");
            if (o.files.isEmpty() && o.editor.isEmpty() && o.saveState.isEmpty())
                usageError ("nothing to do (see --help)");
            if (o.files.isEmpty() && (o.plot.isNotEmpty() || o.sidechain.isNotEmpty()))
                usageError ((o.plot.isNotEmpty() ? "--plot" : "--sidechain") + juce::String (" needs IN.wav OUT.wav"));
            break;
        // Bench turns bare arguments into targets, so any file left here was given before --bench;
        // list takes no files.
        case Options::Mode::list:
        case Options::Mode::bench:
            if (! o.files.isEmpty())
                usageError ("unexpected argument " + o.files[0]);
            break;
        case Options::Mode::help:
        case Options::Mode::version:
            break;
    }
    return o;
}

void printHelp()
{
    // The text is printf's format string, which is why Dry/Wet=50%% doubles the percent sign to
    // print a single one.
    std::printf (
        "velmo-render: a command-line VST3 and LV2 host (default plug-in: VelmoCompressor)\n"
        "\n"
        "  velmo-render [options] IN.wav OUT.wav   render a file through the plug-in\n"
        "  velmo-render --list [PLUGIN]            identity and parameters\n"
        "  velmo-render --bench [PLUGIN ...]       seconds of 48 kHz stereo per CPU second\n"
        "  velmo-render --version                  this program's version (the plug-in's)\n"
        "\n"
        "  --plugin PLUGIN     the plug-in to load: PATH.vst3, PATH.lv2, or an LV2 URI (found\n"
        "                       in ~/.lv2, /usr/lib/lv2 or /usr/local/lib/lv2)\n"
        "  --set NAME=VALUE     a parameter by name or ID: 0..1 as the host sees it, or in the\n"
        "                       unit the editor shows (Threshold=-24dB, Attack=5ms, Ratio=4,\n"
        "                       HPF=80Hz, Dry/Wet=50%%, Limit=on); repeatable\n"
        "  --sidechain SC.wav   feed the sidechain input (and switch Side Chain on)\n"
        "  --state FILE         restore a state saved with --save-state (or a .vstpreset)\n"
        "  --save-state FILE    save the state after the settings (.vstpreset by that name)\n"
        "  --block N            block size (512)\n"
        "  --rate HZ            refuse input at any other sample rate (no resampling)\n"
        "  --format F           output samples: float (32-bit, default), 24 or 16\n"
        "  --plot FILE.png      input and output level and gain reduction over time\n"
        "  --editor FILE.png    a picture of the plug-in's editor (X display, or xvfb-run)\n"
        "  --scale S            the editor at S times its size, as on a HiDPI screen (1 to 4)\n"
        "  --force              overwrite existing output files\n"
        "  --quiet              no progress bar and no summary\n"
        "  --runs N, --seconds S  bench: runs per block size (7), audio per run (10)\n"
        "  --material M         bench: dense (the groove played loud throughout over a\n"
        "                       chord: compression all the time; default) or demo\n"
        "  --hosted             bench: time the hosting library's whole call for every\n"
        "                       format, so that a VST3 and an LV2 are timed alike\n"
        "\n"
        "Exit status: 0 done, 1 a file or plug-in could not be used, 2 a bad command line.\n");
}
} // namespace velmo::render
