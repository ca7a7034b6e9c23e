// velmo-render and velmo-demo run as a user runs them, in a scratch directory: the
// refusals, the renders through the built bundle against the processor rendering the
// same audio in this process, the parameter table, the pictures, state and bench.
#include "harness/EdgeSharpness.h"
#include "harness/HeldPath.h"
#include "Parameters/ParameterTable.h"
#include "Plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// Declared here so that run can walk the parent's environment and pass a filtered copy of it to
// posix_spawn.
extern char** environ;

namespace
{
// The tools, bundles and manual page come from compile-time definitions, so every test drives the
// files this build produced rather than anything installed.
const juce::String renderExe = VELMO_RENDER_EXE;
const juce::String demoExe = VELMO_DEMO_EXE;
const juce::String bundlePath = VELMO_BUNDLE_PATH;
const juce::String lv2BundlePath = VELMO_LV2_BUNDLE_PATH;
// The LV2 test looks the plug-in up by this identifier through a HOME whose ~/.lv2 holds a link to
// the built bundle, instead of by path.
const juce::String lv2Uri = "https://www.ombar-audio.com/plugins/velmocompressor";

// exitCode stays -1 when the child could not be spawned at all; out and err then come back empty
// because the capture files were never written.
struct Result
{
    int exitCode = -1;
    juce::String out, err;
};

// withoutDisplay: as on a machine with no X server, so that velmo-render starts an
// Xvfb of its own and no other test's windows share its screen. home: another HOME,
// whose ~/.lv2 is where an LV2 URI is looked up.
Result run (const juce::String& exe, const juce::StringArray& args, const juce::File& scratch, bool withoutDisplay = false,
            const juce::String& home = {})
{
    // env holds raw pointers into environ and into homeEntry below, so homeEntry must stay alive
    // until posix_spawn has returned.
    std::vector<char*> env;
    // The prefixes include the '=' so only the DISPLAY and HOME variables themselves are dropped,
    // not others that merely start with those letters; each is dropped only when the caller asked
    // for it.
    for (char** e = environ; *e != nullptr; ++e)
        if (! (withoutDisplay && std::strncmp (*e, "DISPLAY=", 8) == 0) && ! (home.isNotEmpty() && std::strncmp (*e, "HOME=", 5) == 0))
            env.push_back (*e);
    // Built even when home is empty but pushed only when it is not, so an empty home leaves the
    // parent's HOME in place.
    std::string homeEntry = ("HOME=" + home).toStdString();
    if (home.isNotEmpty())
        env.push_back (homeEntry.data());
    // posix_spawn needs both envp and argv to end in a null pointer.
    env.push_back (nullptr);

    // Output goes to files rather than pipes, so the parent can simply wait: a child that writes a
    // lot cannot stall on a full pipe that nobody reads.
    const auto outFile = scratch.getChildFile (".stdout"), errFile = scratch.getChildFile (".stderr");
    // argv owns the strings; raw points into them, so argv must not grow once raw is filled.
    std::vector<std::string> argv { exe.toStdString() };
    for (const auto& a : args)
        argv.push_back (a.toStdString());
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back (a.data());
    raw.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The opens happen in the child before exec, so its descriptors 1 and 2 are the scratch files,
    // truncated on each run.
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Result r;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so raw[0] must be a full path, which
    // the build-time constants give.
    if (posix_spawn (&pid, raw[0], &actions, nullptr, raw.data(), env.data()) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // A child killed by a signal reports 128 plus the signal number, as a shell does; a crash
        // on SIGSEGV (11) reads as 139, which no refusal row expects.
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    r.out = outFile.loadFileAsString();
    r.err = errFile.loadFileAsString();
    // Removing the capture files keeps the scratch directory holding only what the tool and the
    // test wrote.
    outFile.deleteFile();
    errFile.deleteFile();
    return r;
}

// rate stays 0 and the buffer empty when the file cannot be read as WAV, so size checks on the
// result fail instead of crashing.
struct Audio
{
    juce::AudioBuffer<float> buffer;
    double rate = 0;
    int bits = 0;
    bool isFloat = false;
};

Audio readWav (const juce::File& f)
{
    Audio a;
    juce::WavAudioFormat wav;
    // The true argument hands the stream to the reader, which deletes it when done or when opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (f), true));
    if (reader == nullptr)
        return a;
    a.rate = reader->sampleRate;
    a.bits = (int) reader->bitsPerSample;
    a.isFloat = reader->usesFloatingPointData;
    // The whole file is read into one buffer; the int casts limit it to about 2^31 frames, far
    // more than these tests write.
    a.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&a.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    return a;
}

// Writes 32 bits per sample, so the test's own signals reach the tool with as little loss as the
// format allows.
void writeWav (const juce::File& f, const juce::AudioBuffer<float>& buffer, double rate)
{
    juce::WavAudioFormat wav;
    // FileOutputStream writes at the end of an existing file, so the old file is removed first to
    // make the WAV start at byte zero.
    f.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (f), rate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
    // A failed ASSERT here returns from writeWav only; the test goes on and fails later when the
    // tool cannot read the file.
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// Channel c carries 220·(c+1) Hz at half scale, so the channels differ: at 48000 Hz channel 0 has
// a period of about 218 samples and channel 1 about 109, and a six-channel file reaches 1320 Hz.
juce::AudioBuffer<float> sine (int channels, int samples, double rate)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, (float) (0.5 * std::sin (6.283185307179586 * 220.0 * (c + 1) * i / rate)));
    return b;
}

// Each test gets a fresh scratch directory under the temp folder that TearDown removes with
// everything in it, so files from one test never satisfy or break another.
class RenderCli : public ::testing::Test
{
protected:
    juce::File dir;

    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("velmo-render-tests-" + juce::String::toHexString (juce::Random().nextInt64()));
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    // Gives the absolute path of a name in the scratch directory; the file need not exist, which
    // the refusal rows rely on.
    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    // --plugin given last wins, so arguments may still name another bundle.
    Result render (const juce::StringArray& args) const
    {
        juce::StringArray all { "--plugin", bundlePath };
        all.addArray (args);
        return run (renderExe, all, dir);
    }

    // The groove of tools/generators/demo, written by velmo-demo itself.
    juce::String demo (const juce::String& name, double seconds = 8.0) const
    {
        // The exit code is only EXPECTed, so a failing generator still yields the path and the
        // test fails where the missing file is read.
        const auto r = run (demoExe, { path (name), "--seconds", juce::String (seconds) }, dir);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return path (name);
    }

    // Lists files in the scratch directory (not its subfolders) whose names contain _temp; a
    // refused or failed run must leave none behind.
    std::vector<juce::String> leftovers() const
    {
        std::vector<juce::String> names;
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*_temp*"))
            names.push_back (f.getFileName());
        return names;
    }
};

// What the processor does with the same audio in this process, block by block as the
// command line host hands it over.
juce::AudioBuffer<float> renderInProcess (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>* sidechain,
                                          const std::map<juce::String, float>& values, int blockSize)
{
    // Bus 1 is the sidechain input: stereo when a key signal is given, disabled otherwise, so the
    // block has 4 or 2 input channels.
    VelmoCompressorAudioProcessor p;
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (1) = sidechain != nullptr ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    EXPECT_TRUE (p.setBusesLayout (layout));
    // Parameters are matched by name (up to 100 characters) and set as normalised 0..1 values; any
    // name missing from the map keeps the processor's default.
    for (auto* param : p.getParameters())
        if (auto it = values.find (param->getName (100)); it != values.end())
            param->setValueNotifyingHost (it->second);
    // The rate is fixed at 48000 Hz, the rate of the demo groove and of the reversed sidechain
    // written from it.
    p.setRateAndBufferSizeDetails (48000, blockSize);
    p.prepareToPlay (48000, blockSize);

    const int n = input.getNumSamples();
    juce::AudioBuffer<float> out (2, n), block;
    juce::MidiBuffer midi;
    // The last block may be short: 1000 samples in blocks of 300 go through as 300, 300, 300 and
    // 100, the split the command line host is expected to make too.
    for (int pos = 0; pos < n; pos += blockSize)
    {
        const int len = std::min (blockSize, n - pos);
        // Resized to all input channels and cleared each time, so a short final block and the
        // disabled-sidechain case carry no stale samples.
        block.setSize (p.getTotalNumInputChannels(), len);
        block.clear();
        for (int c = 0; c < 2; ++c)
        {
            block.copyFrom (c, 0, input, c, pos, len);
            if (sidechain != nullptr)
                block.copyFrom (2 + c, 0, *sidechain, c, pos, len);
        }
        p.processBlock (block, midi);
        // Only channels 0 and 1, the main output, are kept; the sidechain channels are discarded.
        out.copyFrom (0, pos, block, 0, 0, len);
        out.copyFrom (1, pos, block, 1, 0, len);
    }
    return out;
}

// Samples every other pixel in both directions and counts distinct ARGB values; a 1280×720 picture
// gives 640×360 = 230400 samples.
int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}
} // namespace

TEST_F (RenderCli, RefusesBadInputWithOneLineAndNoOutput)
{
    // A one-second demo serves as the valid input for every row that fails on something else.
    const auto stereo = demo ("stereo.wav", 1.0);
    // Six channels of valid float audio, so only the channel count can be at fault.
    writeWav (dir.getChildFile ("six.wav"), sine (6, 4800, 48000), 48000);
    // Valid audio at 44100 Hz for the rows that demand a matching rate.
    writeWav (dir.getChildFile ("at44k.wav"), sine (2, 4410, 44100), 44100);
    dir.getChildFile ("text.wav").replaceWithText ("RIFF? no, just text\n");
    dir.getChildFile ("notvst.txt").replaceWithText ("text\n");
    dir.getChildFile ("fake.vst3").createDirectory();
    dir.getChildFile ("fake.lv2").createDirectory();
    dir.getChildFile ("folder.wav").createDirectory();
    // These two files are named as outputs by some rows and must come through every row byte for
    // byte unchanged.
    dir.getChildFile ("existing.wav").replaceWithText ("keep me");
    dir.getChildFile ("existing.png").replaceWithText ("keep me too");

    struct Row
    {
        const char* what;
        juce::StringArray args;   // the output is out.wav unless the row names another
        int exitCode;
        const char* message;
    };
    // No row may create this file, even the rows that name it as their output.
    const auto out = path ("out.wav");
    const Row rows[] = {
        { "missing input", { path ("missing.wav"), out }, 1, "missing.wav: no such file" },
        { "input is a directory", { path ("folder.wav"), out }, 1, "folder.wav: it is a directory" },
        { "not WAV data", { path ("text.wav"), out }, 1, "text.wav is not a WAV file" },
        { "six channels", { path ("six.wav"), out }, 1, "six.wav has 6 channels; velmo-render takes mono or stereo" },
        { "output exists", { stereo, path ("existing.wav") }, 1, "existing.wav exists (add --force to overwrite it)" },
        { "plot exists", { stereo, out, "--plot", path ("existing.png") }, 1, "existing.png exists" },
        { "no output directory", { stereo, path ("nowhere/out.wav") }, 1, "no directory" },
        { "output is the input", { stereo, stereo, "--force" }, 2, "is the input" },
        { "unknown parameter", { stereo, out, "--set", "Thresh=-20dB" }, 2, "unknown parameter 'Thresh'" },
        { "threshold below its range", { stereo, out, "--set", "Threshold=-60dB" }, 2, "Threshold=-60dB is outside -50.0 .. 0.0 dB" },
        { "ratio above its range", { stereo, out, "--set", "Ratio=25" }, 2, "Ratio=25 is outside 0.5 .. 20.0" },
        { "release above its range", { stereo, out, "--set", "Release=2s" }, 2, "Release=2s is outside 0.0 .. 1500.0 ms" },
        { "plain value above 1", { stereo, out, "--set", "Attack=1.5" }, 2, "Attack=1.5 is outside 0..1" },
        { "wrong unit", { stereo, out, "--set", "Threshold=-24ms" }, 2, "Threshold takes dB" },
        { "not a number", { stereo, out, "--set", "Knee=soft" }, 2, "Knee=soft: not a number" },
        { "switch without on/off", { stereo, out, "--set", "Limit=maybe" }, 2, "Limit is a switch" },
        { "setting without a value", { stereo, out, "--set", "Threshold" }, 2, "--set needs NAME=VALUE" },
        { "bundle is a file", { stereo, out, "--plugin", path ("notvst.txt") }, 1, "not a VST3 or LV2 bundle" },
        { "bundle without a plug-in", { stereo, out, "--plugin", path ("fake.vst3") }, 1, "not a loadable VST3 plug-in" },
        { "bundle missing", { stereo, out, "--plugin", path ("none.vst3") }, 1, "no such plug-in bundle" },
        { "LV2 bundle without a plug-in", { stereo, out, "--plugin", path ("fake.lv2") }, 1, "not an LV2 bundle with a plug-in in its manifest.ttl" },
        { "LV2 URI nobody declares", { stereo, out, "--plugin", "https://example.invalid/none" }, 1, "declares https://example.invalid/none" },
        { "rate mismatch", { path ("at44k.wav"), out, "--rate", "48000" }, 1, "is at 44100 Hz, not the 48000 Hz asked for" },
        { "sidechain rate mismatch", { stereo, out, "--sidechain", path ("at44k.wav") }, 1, "the sidechain is at 44100 Hz" },
        { "sidechain missing", { stereo, out, "--sidechain", path ("nosc.wav") }, 1, "nosc.wav: no such file" },
        { "state not a state", { stereo, out, "--state", path ("text.wav") }, 1, "is not a saved plug-in state" },
        { "block of zero", { stereo, out, "--block", "0" }, 2, "--block needs a whole number from 1 to 65536" },
        { "unknown format", { stereo, out, "--format", "12" }, 2, "--format takes float, 24 or 16" },
        { "unknown option", { stereo, out, "--louder" }, 2, "unknown option --louder" },
        { "scale without a picture", { stereo, out, "--scale", "2" }, 2, "--scale needs --editor" },
        { "scale above 4", { stereo, out, "--editor", path ("e.png"), "--scale", "5" }, 2, "--scale needs a number from 1 to 4" },
        { "input without output", { stereo }, 2, "give an output file" },
    };

    // Every row must exit with its own code (1 or 2 in these rows), write exactly one line to
    // stderr starting with the tool's name, and write nothing to stdout.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto r = render (row.args);
        EXPECT_EQ (r.exitCode, row.exitCode) << r.err;
        EXPECT_TRUE (r.err.startsWith ("velmo-render: ")) << r.err;
        EXPECT_TRUE (r.err.contains (row.message)) << r.err;
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
        // Checked after every row, so a refusal that wrote out.wav before failing is caught at
        // that row and not later.
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
        EXPECT_EQ (dir.getChildFile ("existing.wav").loadFileAsString(), "keep me");
        EXPECT_EQ (dir.getChildFile ("existing.png").loadFileAsString(), "keep me too");
        // A refusal that stopped after creating a temporary file shows up here.
        EXPECT_EQ (leftovers(), std::vector<juce::String>());
    }
}

TEST_F (RenderCli, MonoInputIsDuplicatedAndSaysSo)
{
    // 24000 samples at 48000 Hz is half a second of 220 Hz in one channel.
    writeWav (dir.getChildFile ("mono.wav"), sine (1, 24000, 48000), 48000);
    const auto r = render ({ path ("mono.wav"), path ("out.wav"), "--set", "Threshold=-30dB", "--quiet" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.contains ("mono.wav is mono; both input channels get it and the output is stereo")) << r.err;
    const auto out = readWav (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.buffer.getNumChannels(), 2);
    ASSERT_EQ (out.buffer.getNumSamples(), 24000);
    for (int i = 0; i < 24000; ++i)
        ASSERT_EQ (out.buffer.getSample (0, i), out.buffer.getSample (1, i)) << i;
    // The output must also not be silent, or the channel equality above would hold trivially.
    EXPECT_GT (out.buffer.getMagnitude (0, 0, 24000), 0.02f);
}

TEST_F (RenderCli, DemoThroughTheBundleMatchesTheProcessorInProcess)
{
    // The default eight seconds of the demo groove, written by velmo-demo itself.
    const auto input = demo ("demo.wav");
    const auto in = readWav (juce::File (input));
    ASSERT_EQ (in.buffer.getNumChannels(), 2);
    // Float input means the tool and renderInProcess start from the same sample values.
    ASSERT_TRUE (in.isFloat);

    // The sidechain row keys the groove from itself played backwards.
    juce::AudioBuffer<float> reversed (in.buffer);
    reversed.reverse (0, reversed.getNumSamples());
    writeWav (dir.getChildFile ("sidechain.wav"), reversed, 48000);

    struct Row
    {
        const char* what;
        juce::StringArray settings;
        std::map<juce::String, float> values;   // the same settings as 0..1 values
        // The rows use blocks of 512, 64 and 300, so a size that is not a power of two is covered
        // too.
        int blockSize;
        bool sidechain;
    };
    // The in-process values for the third row include Side Chain on, because the tool switches it
    // on itself when given a sidechain file, as the row checks on stderr.
    const Row rows[] = {
        { "bus compression in the editor's units",
          { "Threshold=-24dB", "Ratio=4", "Attack=5ms", "Release=120ms", "Knee=3dB", "Output=+4dB" },
          { { "Threshold", 0.52f }, { "Ratio", 0.179f }, { "Attack", 0.1f }, { "Release", 0.08f }, { "Knee", 0.067f }, { "Output", 0.6f } },
          512, false },
        { "mid/side, auto release, limiter, detector band, parallel mix",
          { "M/S=on", "Auto Release=on", "Limit=on", "CH Link=0%", "Peak/RMS=100%", "HPF=200Hz", "LPF=8kHz",
            "Input=+10dB", "Threshold=-30dB", "Ratio=8:1", "Dry/Wet=70%" },
          { { "M/S", 1.0f }, { "Auto Release", 1.0f }, { "Limit", 1.0f }, { "CH Link", 0.0f }, { "Peak/RMS", 1.0f },
            { "HPF", 0.01f }, { "LPF", 0.4f }, { "Input", 0.75f }, { "Threshold", 0.4f }, { "Ratio", 0.385f }, { "Dry/Wet", 0.7f } },
          64, false },
        { "external sidechain, plain 0..1 values by ID",
          { "dbThreshold=0.5", "dbRatio=0.3", "dbAttack=0.02", "dbRelease=0.1" },
          { { "Side Chain", 1.0f }, { "Threshold", 0.5f }, { "Ratio", 0.3f }, { "Attack", 0.02f }, { "Release", 0.1f } },
          300, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Each row has its own block size, so output names never collide and --force is not
        // needed.
        const auto outName = juce::String ("out-") + juce::String (row.blockSize) + ".wav";
        juce::StringArray args { input, path (outName), "--block", juce::String (row.blockSize) };
        for (const auto& s : row.settings)
            args.addArray ({ "--set", s });
        if (row.sidechain)
            args.addArray ({ "--sidechain", path ("sidechain.wav") });
        const auto r = render (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        if (row.sidechain)
        {
            EXPECT_TRUE (r.err.contains ("switched Side Chain on")) << r.err;
        }

        const auto hosted = readWav (dir.getChildFile (outName));
        ASSERT_TRUE (hosted.isFloat);
        // No --format is given, so these checks pin the default output to 32-bit float.
        ASSERT_EQ (hosted.bits, 32);
        ASSERT_EQ (hosted.buffer.getNumChannels(), 2);
        ASSERT_EQ (hosted.buffer.getNumSamples(), in.buffer.getNumSamples());

        const auto inside = renderInProcess (in.buffer, row.sidechain ? &reversed : nullptr, row.values, row.blockSize);
        float change = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.buffer.getNumSamples(); ++i)
            {
                // Equality, not a tolerance: the bundle run by the tool and the processor built
                // into this test must produce identical floats.
                ASSERT_EQ (hosted.buffer.getSample (c, i), inside.getSample (c, i)) << "channel " << c << " frame " << i;
                // change tracks the largest difference from the input, used by the check below.
                change = std::max (change, std::abs (inside.getSample (c, i) - in.buffer.getSample (c, i)));
            }
        // Equal outputs prove little if the settings left the audio alone.
        EXPECT_GT (change, 0.05f);
    }
}

TEST_F (RenderCli, PcmOutputHoldsTheFloatRenderToItsResolution)
{
    // Two seconds keeps the three renders short.
    const auto input = demo ("demo.wav", 2.0);
    ASSERT_EQ (render ({ input, path ("float.wav"), "--set", "Threshold=-20dB", "--quiet" }).exitCode, 0);
    const auto reference = readWav (dir.getChildFile ("float.wav"));

    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (bits);
        const auto name = "pcm" + juce::String (bits) + ".wav";
        const auto r = render ({ input, path (name), "--set", "Threshold=-20dB", "--format", juce::String (bits), "--quiet" });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto pcm = readWav (dir.getChildFile (name));
        EXPECT_EQ (pcm.bits, bits);
        EXPECT_FALSE (pcm.isFloat);
        ASSERT_EQ (pcm.buffer.getNumSamples(), reference.buffer.getNumSamples());
        // One quantisation step at full scale: 1/32768 (about 3.05e-5) for 16 bits and 1/8388608
        // for 24, so each PCM sample may differ from the float render by up to one step.
        const float step = 1.0f / (float) (1 << (bits - 1));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < pcm.buffer.getNumSamples(); ++i)
                ASSERT_NEAR (pcm.buffer.getSample (c, i), reference.buffer.getSample (c, i), step) << c << " " << i;
    }
}

// The shipped manual page names exactly the options that --help names (and --help).
TEST_F (RenderCli, ManualPageNamesEveryOptionOfTheHelp)
{
    // Collects every long option in a text: roff escapes hyphens as \-, so "\-\-force" in the page
    // becomes "--force" before the regex picks out a lowercase word after two hyphens.
    const auto options = [] (juce::String text)
    {
        std::set<std::string> found;
        const auto s = text.replace ("\\-", "-").toStdString();
        const std::regex option ("--[a-z][a-z-]*");
        for (std::sregex_iterator it (s.begin(), s.end(), option), end; it != end; ++it)
            found.insert (it->str());
        return found;
    };
    const auto help = run (renderExe, { "--help" }, dir);
    ASSERT_EQ (help.exitCode, 0) << help.err;
    auto inHelp = options (help.out);
    const auto inPage = options (juce::File (VELMO_MANUAL_PAGE).loadFileAsString());
    // More than ten options are required, so an empty help text cannot match an empty page.
    ASSERT_GT (inHelp.size(), 10u) << help.out;
    inHelp.insert ("--help");
    EXPECT_EQ (inPage, inHelp);
}

// The version that CMake's project() gives is the one the tool and the bundle report.
TEST_F (RenderCli, VersionIsTheProjectsInTheToolAndTheBundle)
{
    const auto version = run (renderExe, { "--version" }, dir);
    ASSERT_EQ (version.exitCode, 0) << version.err;
    // The whole of stdout must be this one line with its newline; VELMO_PROJECT_VERSION is the
    // build's version string.
    EXPECT_EQ (version.out, juce::String ("velmo-render ") + VELMO_PROJECT_VERSION + "\n");

    const auto list = run (renderExe, { "--list" }, dir);
    ASSERT_EQ (list.exitCode, 0) << list.err;
    // Only the start of the first line is checked here; the next test pins the rest of that line.
    EXPECT_TRUE (list.out.startsWith (juce::String ("VelmoCompressor ") + VELMO_PROJECT_VERSION + " by OMBAR-AUDIO")) << list.out;
}

TEST_F (RenderCli, ListShowsTheParameterTable)
{
    const auto r = run (renderExe, { "--list" }, dir);   // the default bundle: this build's
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto lines = juce::StringArray::fromLines (r.out.trimEnd());
    // This comparison pastes VELMO_PROJECT_VERSION between two string literals, so it compiles
    // only while the macro is itself a string literal.
    EXPECT_EQ (lines[0], "VelmoCompressor " VELMO_PROJECT_VERSION " by OMBAR-AUDIO (VST3, Fx|Dynamics)");
    EXPECT_EQ (lines[1], "bundle: " + juce::File (bundlePath).getFullPathName());

    // value is the host's 0..1 value to three places and text the host's own rendering; an empty
    // knob (Bypass only) means the line has five cells instead of six.
    struct Row { const char* id; const char* name; const char* value; const char* text; const char* knob; };
    const Row rows[] = {
        { "1343375265", "Enable", "1.000", "On", "on" },       { "95343360", "HPF", "0.000", "0.00", "0 Hz" },
        { "95347204", "LPF", "1.000", "1.00", "20000 Hz" },     { "125460822", "CH Link", "0.700", "0.70", "70.0 %" },
        { "1757629915", "Peak/RMS", "0.205", "0.21", "20.5 %" }, { "1221010829", "Threshold", "0.879", "0.88", "-6.0 dB" },
        { "1440444973", "Ratio", "0.178", "0.18", "4.0:1" },    { "808279777", "Knee", "0.066", "0.07", "3.0 dB" },
        { "1234964582", "Attack", "0.010", "0.01", "0.50 ms" }, { "1395149225", "Release", "0.067", "0.07", "100.5 ms" },
        { "891816140", "Side Chain", "0.000", "Off", "off" },   { "3075748", "M/S", "0.000", "Off", "off" },
        { "1857056762", "Auto Release", "0.000", "Off", "off" }, { "1435135453", "Limit", "0.000", "Off", "off" },
        { "1432517100", "Input", "0.500", "0.50", "0.0 dB" },   { "1636711199", "Output", "0.500", "0.50", "0.0 dB" },
        { "1319144409", "Dry/Wet", "1.000", "1.00", "100.0 %" }, { "1652125811", "Bypass", "0.000", "Off", "" },
    };
    // The table starts on the line after the header line, which begins with "index".
    int first = -1;
    for (int i = 0; i < lines.size() && first < 0; ++i)
        if (lines[i].startsWith ("index"))
            first = i + 1;
    ASSERT_GT (first, 0) << r.out;
    // Exactly 18 parameter lines must follow the header, with nothing after them.
    ASSERT_EQ (lines.size(), first + 18) << r.out;
    for (int i = 0; i < 18; ++i)
    {
        SCOPED_TRACE (rows[i].name);
        // Cells are separated by two or more spaces: each double space becomes a tab, so four
        // spaces give two tabs and an empty token that is then removed, while the single spaces
        // inside "0 Hz" or "CH Link" survive.
        auto cells = juce::StringArray::fromTokens (lines[first + i].replace ("  ", "\t"), "\t", {});
        cells.trim();
        cells.removeEmptyStrings();
        // The first cell is the row's position, counted from 0.
        juce::StringArray expected { juce::String (i), rows[i].id, rows[i].name, rows[i].value, rows[i].text };
        if (*rows[i].knob != '\0')
            expected.add (rows[i].knob);
        EXPECT_EQ (cells, expected) << lines[first + i];
    }
}

// The LV2 bundle, loaded by path or by URI from ~/.lv2, renders what the VST3 bundle
// renders, sample for sample; by path also where ~/.lv2 holds another copy of it (one
// without its binary here, which could not render at all).
TEST_F (RenderCli, Lv2RendersBitForBitLikeTheVst3)
{
    const auto input = demo ("demo.wav", 1.5);
    // A HOME whose ~/.lv2 holds a link to the built LV2 bundle, so the URI resolves to the build.
    const auto home = dir.getChildFile ("home");
    ASSERT_TRUE (home.getChildFile (".lv2").createDirectory());
    ASSERT_TRUE (juce::File (lv2BundlePath).createSymbolicLink (home.getChildFile (".lv2/VelmoCompressor.lv2"), false));
    const auto shadowed = dir.getChildFile ("shadowed");
    const auto copy = shadowed.getChildFile (".lv2/VelmoCompressor.lv2");
    ASSERT_TRUE (copy.createDirectory());
    // Only the .ttl files, not subfolders, are copied, so this copy declares the plug-in but
    // cannot be loaded.
    for (const auto& ttl : juce::File (lv2BundlePath).findChildFiles (juce::File::findFiles, false, "*.ttl"))
        ASSERT_TRUE (ttl.copyFileTo (copy.getChildFile (ttl.getFileName())));

    struct Row { const char* what; juce::StringArray settings; };
    const Row rows[] = {
        { "defaults", { "--block", "512" } },
        { "heavy settings, odd blocks", { "--block", "100", "--set", "Threshold=-30dB", "--set", "Ratio=6", "--set", "M/S=on",
                                          "--set", "Attack=1ms", "--set", "Limit=on", "--set", "Output=6dB" } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // run is called directly so --plugin names the VST3 bundle alone; --force lets each row
        // overwrite the files the previous row left.
        auto vst3Args = juce::StringArray { "--plugin", bundlePath, input, path ("vst3.wav"), "--quiet", "--force" };
        vst3Args.addArray (row.settings);
        const auto v = run (renderExe, vst3Args, dir);
        ASSERT_EQ (v.exitCode, 0) << v.err;
        const auto expected = readWav (dir.getChildFile ("vst3.wav"));
        const auto in = readWav (juce::File (input));
        ASSERT_EQ (expected.buffer.getNumSamples(), in.buffer.getNumSamples());

        // More than half the left-channel samples must differ from the input, even with default
        // settings, so the equality below shows processing and not a pass-through.
        int changed = 0;
        for (int i = 0; i < in.buffer.getNumSamples(); ++i)
            changed += expected.buffer.getSample (0, i) != in.buffer.getSample (0, i);
        EXPECT_GT (changed, in.buffer.getNumSamples() / 2);

        // Three ways to load the LV2: by path with the parent's HOME (an empty home leaves it
        // alone), by URI with the HOME holding the link, and by path with a HOME whose ~/.lv2
        // holds the copy without a binary.
        for (const auto& [how, plugin, withHome] : { std::tuple { "bundle path", lv2BundlePath, juce::String() },
                                                    std::tuple { "URI", lv2Uri, home.getFullPathName() },
                                                    std::tuple { "bundle path, another copy in ~/.lv2", lv2BundlePath,
                                                                 shadowed.getFullPathName() } })
        {
            SCOPED_TRACE (how);
            auto args = juce::StringArray { "--plugin", plugin, input, path ("lv2.wav"), "--quiet", "--force" };
            args.addArray (row.settings);
            const auto l = run (renderExe, args, dir, false, withHome);
            ASSERT_EQ (l.exitCode, 0) << l.err;
            const auto got = readWav (dir.getChildFile ("lv2.wav"));
            ASSERT_EQ (got.buffer.getNumChannels(), 2);
            ASSERT_EQ (got.buffer.getNumSamples(), expected.buffer.getNumSamples());
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < got.buffer.getNumSamples(); ++i)
                    ASSERT_EQ (got.buffer.getSample (c, i), expected.buffer.getSample (c, i)) << "channel " << c << " frame " << i;
        }
    }
}

// --list on the LV2 bundle: its identity, and the seventeen parameters in the table's
// order with the values and knob readings the VST3 lists. Each format adds a bypass of
// its own (the VST3's last, the host's switch on the lv2:enabled port first).
TEST_F (RenderCli, Lv2ListNamesTheSeventeenParameters)
{
    // Name, value and knob reading of each parameter but the format's bypass; the ID
    // and the host's text differ between the formats.
    const auto parameterRows = [] (const juce::String& out)
    {
        // Lines before and including the header are skipped, because inTable becomes true only
        // after the header line has been looked at.
        std::vector<juce::StringArray> rows;
        bool inTable = false;
        for (const auto& line : juce::StringArray::fromLines (out.trimEnd()))
        {
            auto cells = juce::StringArray::fromTokens (line.replace ("  ", "\t"), "\t", {});
            cells.trim();
            cells.removeEmptyStrings();
            // A six-cell line keeps name, value and knob (cells 2, 3 and 5); the index, ID and
            // host's text differ between the formats.
            if (inTable && cells.size() == 6)
                rows.push_back ({ cells[2], cells[3], cells[5] });
            else if (inTable && cells[2] != "Bypass")
                rows.push_back (cells);   // unexpected: shows in the failure
            inTable = inTable || line.startsWith ("index");
        }
        return rows;
    };

    const auto v = run (renderExe, { "--list", bundlePath }, dir);
    ASSERT_EQ (v.exitCode, 0) << v.err;
    const auto l = run (renderExe, { "--list", lv2BundlePath }, dir);
    ASSERT_EQ (l.exitCode, 0) << l.err;

    const auto lines = juce::StringArray::fromLines (l.out);
    // Only the start of the format tag is fixed, since the text after "(LV2" is not checked.
    EXPECT_TRUE (lines[0].startsWith ("VelmoCompressor ") && lines[0].contains (" by OMBAR-AUDIO (LV2")) << lines[0];
    EXPECT_EQ (lines[1], "bundle: " + juce::File (lv2BundlePath).getFullPathName());

    const auto vst3Rows = parameterRows (v.out), lv2Rows = parameterRows (l.out);
    // 17 for each format: 18 VST3 lines less its Bypass, and the LV2's lines less the host's own
    // bypass.
    ASSERT_EQ (lv2Rows.size(), 17u) << l.out;
    ASSERT_EQ (vst3Rows.size(), 17u) << v.out;
    for (size_t i = 0; i < lv2Rows.size(); ++i)
    {
        SCOPED_TRACE (velmo::parameterTable[i].name);
        // The LV2 rows must follow the parameter table's order, and each must equal the VST3 row
        // at the same position.
        EXPECT_EQ (lv2Rows[i][0], juce::String (velmo::parameterTable[i].name));
        EXPECT_EQ (lv2Rows[i], vst3Rows[i]);
    }
}

TEST_F (RenderCli, SettingsInTheEditorsUnitsBecomeTheHostsValues)
{
    struct Row { const char* assignment; const char* name; const char* value; const char* knob; };
    const Row rows[] = {
        { "Threshold=-24dB", "Threshold", "0.520", "-24.0 dB" },
        { "threshold=-24 dB", "Threshold", "0.520", "-24.0 dB" },   // names ignore case, units may follow a space
        { "dbThreshold=0.25", "Threshold", "0.250", "-37.5 dB" },
        { "1221010829=0.3", "Threshold", "0.300", "-35.0 dB" },
        { "Attack=5ms", "Attack", "0.100", "5.00 ms" },
        { "Attack=0.005s", "Attack", "0.100", "5.00 ms" },
        { "Release=1.5s", "Release", "1.000", "1500.0 ms" },
        { "Ratio=4", "Ratio", "0.179", "4.0:1" },
        { "Ratio=4:1", "Ratio", "0.179", "4.0:1" },
        { "Ratio=0.5", "Ratio", "0.500", "10.2:1" },                  // a bare 0..1 number is the host's value
        { "Ratio=0.5:1", "Ratio", "0.000", "0.5:1" },
        { "HPF=1kHz", "HPF", "0.050", "1000 Hz" },
        { "LPF=12000Hz", "LPF", "0.600", "12000 Hz" },
        { "CH Link=50%", "CH Link", "0.500", "50.0 %" },
        { "Knee=3dB", "Knee", "0.067", "3.0 dB" },
        { "Input=+6dB", "Input", "0.650", "6.0 dB" },
        { "Output=-20dB", "Output", "0.000", "-20.0 dB" },
        { "Dry/Wet=25%", "Dry/Wet", "0.250", "25.0 %" },
        { "M/S=on", "M/S", "1.000", "on" },
        { "Enable=off", "Enable", "0.000", "off" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.assignment);
        // --list with --set applies the assignment and prints the table, so no audio is rendered.
        const auto r = run (renderExe, { "--list", bundlePath, "--set", row.assignment }, dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        juce::String line;
        for (const auto& l : juce::StringArray::fromLines (r.out))
            if (l.substring (20).trimStart().startsWith (juce::String (row.name) + "  "))
                line = l;
        ASSERT_TRUE (line.isNotEmpty()) << r.out;
        // The value must stand as its own cell, bounded by two spaces on each side, and the knob
        // reading must end the line.
        EXPECT_TRUE (line.contains ("  " + juce::String (row.value) + "  ")) << line;
        EXPECT_TRUE (line.endsWith ("  " + juce::String (row.knob))) << line;
    }
}

TEST_F (RenderCli, SavedStateRendersLikeTheSettingsItHolds)
{
    const auto input = demo ("demo.wav", 2.0);
    // Four settings that change the sound enough to tell the result from a render at defaults.
    const juce::StringArray settings { "--set", "Threshold=-30dB", "--set", "Ratio=6", "--set", "M/S=on", "--set", "Attack=1ms" };
    auto direct = juce::StringArray { input, path ("direct.wav"), "--quiet" };
    direct.addArray (settings);
    ASSERT_EQ (render (direct).exitCode, 0);
    // The defaults render shows, below, that loading a state actually changed something.
    ASSERT_EQ (render ({ input, path ("defaults.wav"), "--quiet" }).exitCode, 0);
    const auto expected = readWav (dir.getChildFile ("direct.wav"));
    const auto defaults = readWav (dir.getChildFile ("defaults.wav"));

    // The state is saved once as a raw file and once as a .vstpreset; each must reproduce the
    // direct render.
    for (const char* stateName : { "project.bin", "project.vstpreset" })
    {
        SCOPED_TRACE (stateName);
        // --save-state with no input and output writes the state holding these settings and
        // renders nothing.
        auto save = juce::StringArray { "--save-state", path (stateName) };
        save.addArray (settings);
        const auto saved = render (save);
        ASSERT_EQ (saved.exitCode, 0) << saved.err;
        ASSERT_TRUE (dir.getChildFile (stateName).existsAsFile());

        const auto outName = juce::String (stateName) + ".wav";
        const auto r = render ({ input, path (outName), "--state", path (stateName), "--quiet" });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto restored = readWav (dir.getChildFile (outName));
        ASSERT_EQ (restored.buffer.getNumSamples(), expected.buffer.getNumSamples());
        int differingFromDefaults = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < restored.buffer.getNumSamples(); ++i)
            {
                // The render from the saved state must equal the direct render sample for sample.
                ASSERT_EQ (restored.buffer.getSample (c, i), expected.buffer.getSample (c, i)) << c << " " << i;
                differingFromDefaults += restored.buffer.getSample (c, i) != defaults.buffer.getSample (c, i);
            }
        // There are 2 × frames samples across both channels, so more than frames differing means
        // over half of them moved away from the defaults.
        EXPECT_GT (differingFromDefaults, restored.buffer.getNumSamples());
    }
}

TEST_F (RenderCli, PlotAndEditorPicturesDecodeAtTheirSizes)
{
    const auto input = demo ("demo.wav", 3.0);
    // withoutDisplay makes the tool start its own X server for the editor picture.
    const auto r = run (renderExe, { "--plugin", bundlePath, input, path ("out.wav"), "--set", "Threshold=-24dB", "--set", "Ratio=4",
                                     "--plot", path ("levels.png"), "--editor", path ("editor.png") },
                        dir, true);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Besides the pictures, stdout must report the largest gain reduction and the speed relative
    // to realtime.
    EXPECT_TRUE (r.out.contains ("largest gain reduction")) << r.out;
    EXPECT_TRUE (r.out.contains ("realtime")) << r.out;

    struct Row { const char* file; int width, height; };
    for (const auto& row : { Row { "levels.png", 1280, 720 }, Row { "editor.png", 960, 512 } })
    {
        SCOPED_TRACE (row.file);
        const auto file = dir.getChildFile (row.file);
        juce::PNGImageFormat png;
        juce::FileInputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (png.canUnderstand (stream));
        // canUnderstand reads the header from the stream, so it is rewound before decoding.
        stream.setPosition (0);
        const auto image = png.decodeImage (stream);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), row.width);
        EXPECT_EQ (image.getHeight(), row.height);
        // A blank or single-colour picture would mean nothing was drawn.
        EXPECT_GT (distinctColours (image), 200);
    }
}

TEST_F (RenderCli, BenchReportsEveryBlockSizeForEachPlugInAndMaterial)
{
    for (const char* material : { "dense", "demo" })
    {
        SCOPED_TRACE (material);
        // The same bundle is named twice, so the table has two rows and the ratio compares the
        // plug-in with itself; one run of half a second keeps it quick.
        const auto r = run (renderExe, { "--bench", bundlePath, bundlePath, "--set", "Threshold=-24dB", "--runs", "1",
                                         "--seconds", "0.5", "--material", material }, dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (r.out.contains (juce::String ("of the ") + material + " groove")) << r.out;
        int rows = 0;
        for (const auto& line : juce::StringArray::fromLines (r.out))
        {
            if (! line.startsWith ("VelmoCompressor "))
                continue;
            ++rows;
            auto cells = juce::StringArray::fromTokens (line, " ", {});
            cells.removeEmptyStrings();
            ASSERT_EQ (cells.size(), 7) << line;   // name, three numbers, each with its unit
            // Cells 1, 3 and 5 are the three numbers; each must parse as positive.
            for (const int cell : { 1, 3, 5 })
                EXPECT_GT (cells[cell].getDoubleValue(), 0.0) << line;
        }
        EXPECT_EQ (rows, 2) << r.out;
        EXPECT_TRUE (r.out.contains ("ratio VelmoCompressor / VelmoCompressor:")) << r.out;
        // The summary must mention blocks of 32, 64 and 512.
        EXPECT_TRUE (r.out.contains ("(block 32),") && r.out.contains ("(block 64),") && r.out.contains ("(block 512)")) << r.out;
    }
    // An unknown material must be refused as a usage error.
    const auto bad = run (renderExe, { "--bench", "--material", "loud" }, dir);
    EXPECT_EQ (bad.exitCode, 2);
}

// velmo-render and the plug-in in it dispatch alike, on glibc's view of the processor,
// which its tunable narrows.
TEST_F (RenderCli, BenchRunsTheVectorPathThatGlibcIsHeldTo)
{
    // The previous value is copied into kept, since setenv may invalidate the pointer getenv
    // returned; the environment is restored after the loop.
    const char* const before = std::getenv ("GLIBC_TUNABLES");
    const std::string kept = before != nullptr ? before : "";
    // An empty value narrows nothing, so the first case checks the processor's own path.
    for (const char* hold : { "", "glibc.cpu.hwcaps=-AVX512F", "glibc.cpu.hwcaps=-AVX2" })
    {
        SCOPED_TRACE (hold);
        // The child inherits the tunable through environ, which run copies.
        setenv ("GLIBC_TUNABLES", hold, 1);
        std::string unknown;
        // The expected path is computed in this process from the same tunable and processor, so
        // the tool's printed path must agree with it.
        const auto expected = vectormath::within (velmo::test::heldByTunable (unknown), velmo::test::pathOfTheProcessor());
        const auto r = run (renderExe, { "--bench", bundlePath, "--runs", "1", "--seconds", "0.2" }, dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (r.out.contains (juce::String ("vector path: ") + vectormath::nameOf (expected) + "\n")) << r.out;
        EXPECT_TRUE (r.out.contains ("instances per core (48000 Hz stereo), VelmoCompressor:")) << r.out;
    }
    if (before != nullptr)
        setenv ("GLIBC_TUNABLES", kept.c_str(), 1);
    else
        unsetenv ("GLIBC_TUNABLES");
}

namespace
{
// Returns an invalid, empty image when the file cannot be opened, so the size checks fail instead
// of crashing.
juce::Image loadPng (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return stream.openedOk() ? juce::PNGImageFormat().decodeImage (stream) : juce::Image();
}

// Writes the lowest bytes of value, least significant first: value 0x0102 with bytes 2 writes 0x02
// at at and 0x01 at at + 1; at + bytes must lie within data.
void putLittleEndian (juce::MemoryBlock& data, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}
} // namespace

TEST_F (RenderCli, DamagedPresetIsRefusedAndChangesNothing)
{
    // The good preset carries Threshold at -30 dB, which the final check looks for.
    ASSERT_EQ (render ({ "--save-state", path ("good.vstpreset"), "--set", "Threshold=-30dB" }).exitCode, 0);
    juce::MemoryBlock good;
    ASSERT_TRUE (dir.getChildFile ("good.vstpreset").loadFileAsData (good));
    ASSERT_GT (good.getSize(), 100u);

    // A preset file: 48-byte header (VST3, version, class, list offset), chunks, and
    // the chunk list at the end ("List", count, then id, offset and size per chunk).
    const auto listOffset = (size_t) (uint8_t) good[40] | (size_t) (uint8_t) good[41] << 8;
    ASSERT_EQ (0, std::memcmp (good.begin() + listOffset, "List", 4));
    // The first list entry's id must be "Comp", and its offset, read from the single byte at
    // listOffset + 12, must point at the state data.
    ASSERT_EQ (0, std::memcmp (good.begin() + listOffset + 8, "Comp", 4));
    const auto componentState = (size_t) (uint8_t) good[listOffset + 12];
    ASSERT_EQ (0, std::memcmp (good.begin() + componentState, "VstW", 4));

    struct Row
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> damage;
        const char* message;
    };
    // Each row damages one layer of the file, from its size and header to the chunk list, the
    // chunk bounds, and finally the state bytes inside the chunk.
    const Row rows[] = {
        { "cut short", [] (juce::MemoryBlock& d) { d.setSize (30); }, "is cut short (30 bytes)" },
        { "chunk list cut off", [] (juce::MemoryBlock& d) { d.setSize (d.getSize() - 12); }, "has a chunk list that does not fit the file" },
        { "header overwritten", [] (juce::MemoryBlock& d) { d[3] = 'X'; }, "is not a VST3 preset file" },
        { "another plug-in's class", [] (juce::MemoryBlock& d) { d[10] = d[10] == 'A' ? 'B' : 'A'; }, "is a preset of another plug-in" },
        { "list offset past the end", [&] (juce::MemoryBlock& d) { putLittleEndian (d, 40, d.getSize() + 100, 8); },
          "has no chunk list where its header says" },
        { "state chunk longer than the file", [&] (juce::MemoryBlock& d) { putLittleEndian (d, listOffset + 16, 1u << 30, 8); },
          "has a chunk outside the file's data" },
        { "state chunk renamed", [&] (juce::MemoryBlock& d) { d[listOffset + 8] = 'X'; }, "holds no plug-in state" },
        { "state framing damaged inside", [&] (juce::MemoryBlock& d) { putLittleEndian (d, componentState + 4, 0x7fffffffu, 4); },
          "is a .vstpreset that VelmoCompressor does not accept (damaged state)" },
    };

    // Named as the --save-state target with --force, this file must keep its text after every
    // refusal, so a damaged state must be refused before anything is written.
    dir.getChildFile ("kept.vstpreset").replaceWithText ("keep me");
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto bad = good;
        row.damage (bad);
        const auto file = dir.getChildFile ("bad.vstpreset");
        ASSERT_TRUE (file.replaceWithData (bad.getData(), bad.getSize()));

        const auto r = render ({ "--state", file.getFullPathName(), "--save-state", path ("kept.vstpreset"), "--force" });
        EXPECT_EQ (r.exitCode, 1) << r.err;
        // The message must begin with the damaged file's full path.
        EXPECT_TRUE (r.err.startsWith ("velmo-render: " + file.getFullPathName() + " ")) << r.err;
        EXPECT_TRUE (r.err.contains (row.message)) << r.err;
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
        EXPECT_EQ (dir.getChildFile ("kept.vstpreset").loadFileAsString(), "keep me");
        EXPECT_EQ (leftovers(), std::vector<juce::String>());
    }

    // The undamaged file still loads.
    const auto r = run (renderExe, { "--list", bundlePath, "--state", path ("good.vstpreset") }, dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.out.contains ("-30.0 dB")) << r.out;
}

TEST_F (RenderCli, EditorPictureAtScaleTwoIsSharpAndInPlace)
{
    // Threshold and M/S are set so the picture shows more than the idle editor; both runs start
    // their own X server.
    for (const auto& [name, scale] : { std::pair<const char*, const char*> { "normal.png", "1" }, { "twice.png", "2" } })
    {
        const auto r = run (renderExe, { "--plugin", bundlePath, "--set", "Threshold=-24dB", "--set", "M/S=on",
                                         "--editor", path (name), "--scale", scale },
                            dir, true);
        ASSERT_EQ (r.exitCode, 0) << r.err;
    }
    const auto normal = loadPng (dir.getChildFile ("normal.png"));
    const auto twice = loadPng (dir.getChildFile ("twice.png"));
    ASSERT_EQ (normal.getWidth(), 960);
    ASSERT_EQ (normal.getHeight(), 512);
    // Scale 2 doubles the 960×512 editor in both directions.
    ASSERT_EQ (twice.getWidth(), 1920);
    ASSERT_EQ (twice.getHeight(), 1024);

    const auto sharp = velmo::test::sharpness (twice);
    // The 1x picture stretched to 2x is the blurred reference that the true 2x render must beat.
    const auto soft = velmo::test::sharpness (velmo::test::stretchedTwice (normal));
    std::cout << "[   INFO   ] acutance of the bundle's editor at --scale 2: knob rims " << sharp.knobRims << " (1x stretched "
              << soft.knobRims << "), LED edges " << sharp.ledEdges << " (1x stretched " << soft.ledEdges << ")\n";
    // Knob rims and LED edges must be at least 1.4 times as sharp as in the stretched picture.
    EXPECT_GT (sharp.knobRims, 1.4 * soft.knobRims);
    EXPECT_GT (sharp.ledEdges, 1.4 * soft.ledEdges);
    // largestBlockDifference must stay below 25, so the 2x drawing keeps the layout of the 1x
    // picture.
    EXPECT_LT (velmo::test::largestBlockDifference (normal, twice), 25.0);
}
