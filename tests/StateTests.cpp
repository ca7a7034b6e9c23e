/*
 * Checks how the processor saves and restores its state block: the exact bytes a fresh processor
 * writes, round trips between processors, the rules for reading each attribute, and blocks that
 * are damaged or hold malformed XML. The helpers build blocks by hand as a 4-byte magic int, a
 * 4-byte declared length, the text bytes and one zero byte, so a test can give any length or
 * content. A ParameterListener attached to the processor counts value and gesture notifications
 * during each restore, so the tests check both the resulting values and whether the host would
 * have been told.
 */
#include "harness/DefaultState.h"
#include "harness/ParameterListener.h"
#include "Plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace Id = velmo::parameter;

namespace
{
using velmo::test::defaultStateXml;

// Sentinel meaning "write the text's real size", kept apart from the lengths tests pass on
// purpose, such as 0, -5 and 100000.
constexpr int actualLength = std::numeric_limits<int>::min();

// Raw bytes, so a test can hold text that no juce::String would (malformed UTF-8).
juce::MemoryBlock blockWithBytes (const std::string& text, int declaredLength = actualLength)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // Only the length field takes the declared value; the text is always written in full, so a
    // block can claim more or fewer bytes than it holds.
    out.writeInt (declaredLength == actualLength ? (int) text.size() : declaredLength);
    out.write (text.data(), text.size());
    // The block is therefore 4 + 4 + text + 1 bytes; a 50-byte text gives a 59-byte block.
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock blockWith (const juce::String& xmlText, int declaredLength = actualLength)
{
    return blockWithBytes (xmlText.toStdString(), declaredLength);
}

// Builds a one-element document with no children; the tag argument lets a row test another name or
// another letter case.
juce::String settings (const juce::String& attributes, const juce::String& tag = "MYPLUGINSETTINGS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + " " + attributes + "/>";
}

using velmo::test::ParameterListener;

void restore (VelmoCompressorAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (SavedState, FreshProcessorWritesTheDocumentedBlock)
{
    VelmoCompressorAudioProcessor p;
    juce::MemoryBlock block;
    // The block starts at 3000 zeroed bytes, so the exact size check below passes only if
    // getStateInformation replaces the contents rather than appending to them.
    block.setSize (3000, true);   // whatever was there is replaced
    p.getStateInformation (block);

    const auto expected = blockWith (defaultStateXml);
    ASSERT_EQ (block.getSize(), expected.getSize());
    EXPECT_EQ (block, expected);
    // 9 is the 4-byte magic, the 4-byte length and the trailing zero byte.
    EXPECT_EQ (block.getSize(), std::strlen (defaultStateXml) + 9);
}

TEST (SavedState, RoundTripIntoAFreshProcessorChangesNothing)
{
    VelmoCompressorAudioProcessor a, b;
    juce::MemoryBlock block;
    a.getStateInformation (block);
    // Attached after a's block is written, so it counts only what the restore into b reports;
    // restoring defaults into a fresh processor must change nothing.
    ParameterListener counter (b);
    restore (b, block);
    EXPECT_EQ (counter.valueChanges(), 0);

    // and a modified processor travels intact
    a.knob (Id::ratio)->setValueNotifyingHost (0.333f);
    a.toggle (Id::midSide)->setValueNotifyingHost (1.0f);
    a.getStateInformation (block);
    restore (b, block);
    EXPECT_EQ (b.knob (Id::ratio)->get(), 0.333f);
    EXPECT_TRUE (b.toggle (Id::midSide)->get());
    // Two notifications, one for each parameter changed on a, and no gestures, because a restore
    // reports values without begin or end gesture calls.
    EXPECT_EQ (counter.valueChanges(), 2);
    EXPECT_EQ (counter.gestureChanges(), 0);
}

TEST (SavedState, RestoreRules)
{
    struct Row
    {
        const char* what;
        juce::String xml;
        // Returns the parameter under test from the processor that the row creates.
        juce::AudioProcessorParameter* (*param) (VelmoCompressorAudioProcessor&);
        float before;     // value set first (negative: leave at default)
        float expected;
        // Counted across every parameter of the processor, not only the one under test.
        int notifications;
    };
    auto knee = [] (VelmoCompressorAudioProcessor& p) -> juce::AudioProcessorParameter* { return p.knob (Id::knee); };
    auto ratio = [] (VelmoCompressorAudioProcessor& p) -> juce::AudioProcessorParameter* { return p.knob (Id::ratio); };
    auto side = [] (VelmoCompressorAudioProcessor& p) -> juce::AudioProcessorParameter* { return p.toggle (Id::sideChain); };
    auto threshold = [] (VelmoCompressorAudioProcessor& p) -> juce::AudioProcessorParameter* { return p.knob (Id::threshold); };

    // The first two rows differ only in the starting knee: from 0.5 the restore stores 0.066 and
    // notifies once, while from the fresh value it keeps 0.0659 silently. In "switch missing" the
    // switch stays on, so its one notification comes from dbRatio. When an attribute is ignored or
    // the text is not XML, threshold keeps the fresh value 0.879 with no notification.
    const Row rows[] = {
        { "snapped to the step", settings ("dbKnee=\"0.0659\""), knee, 0.5f, 0.066f, 1 },
        { "already equal: left alone", settings ("dbKnee=\"0.0659\""), knee, -1, 0.0659f, 0 },
        { "clamped above", settings ("dbRatio=\"2\""), ratio, -1, 1.0f, 1 },
        { "clamped below", settings ("dbRatio=\"-0.3\""), ratio, -1, 0.0f, 1 },
        { "infinity", settings ("dbRatio=\"inf\""), ratio, -1, 1.0f, 1 },
        { "not a number keeps the value", settings ("dbRatio=\"nan\""), ratio, 0.4f, 0.4f, 0 },
        { "leading number, rest ignored", settings ("dbRatio=\"  0.25abc\""), ratio, -1, 0.25f, 1 },
        { "huge exponent", settings ("dbRatio=\"0.009E99999776482\""), ratio, -1, 1.0f, 1 },
        { "huge negative exponent", settings ("dbRatio=\"5e-0000123456789012\""), ratio, -1, 0.0f, 1 },
        { "ordinary exponent", settings ("dbRatio=\"2.5e-1\""), ratio, -1, 0.25f, 1 },
        { "switch from any number", settings ("dbSideChain=\"0.3\""), side, -1, 1.0f, 1 },
        { "switch from text", settings ("dbSideChain=\"abc\""), side, 1.0f, 0.0f, 1 },
        { "switch unchanged: silent", settings ("dbSideChain=\"7\""), side, 1.0f, 1.0f, 0 },
        { "switch missing", settings ("dbRatio=\"0.5\""), side, 1.0f, 1.0f, 1 },
        { "tag case ignored", settings ("dbThreshold=\"0.25\"", "myPluginSettings"), threshold, -1, 0.25f, 1 },
        { "attribute case respected", settings ("DBTHRESHOLD=\"0.25\""), threshold, -1, 0.879f, 0 },
        { "other tag ignored", settings ("dbThreshold=\"0.25\"", "OTHER"), threshold, -1, 0.879f, 0 },
        { "children and text ignored", "<MYPLUGINSETTINGS dbThreshold=\"0.25\"><x dbThreshold=\"0.9\"/>t</MYPLUGINSETTINGS>",
          threshold, -1, 0.25f, 1 },
        { "not XML", "dbThreshold=0.25 <<<", threshold, -1, 0.879f, 0 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        VelmoCompressorAudioProcessor p;
        auto* param = r.param (p);
        // setValue sends no notification, and the listener is attached only afterwards, so this
        // setup is never counted.
        if (r.before >= 0)
            param->setValue (r.before);
        ParameterListener counter (p);
        restore (p, blockWith (r.xml));
        // the stored value, not the host's view of it snapped to the step
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (param);
        EXPECT_EQ (f != nullptr ? f->get() : param->getValue(), r.expected);
        EXPECT_EQ (counter.valueChanges(), r.notifications);
        EXPECT_EQ (counter.gestureChanges(), 0);
    }
}

TEST (SavedState, DamagedBlocksAreIgnoredOrReadAsFarAsTheyGo)
{
    const auto text = settings ("dbThreshold=\"0.25\"");

    {
        VelmoCompressorAudioProcessor p;   // n larger than the data: read to the end
        // The declared length far exceeds the text; the restore reads up to the end of the data
        // and still applies the threshold.
        auto block = blockWith (text, 100000);
        restore (p, block);
        EXPECT_EQ (p.knob (Id::threshold)->get(), 0.25f);
    }

    {
        VelmoCompressorAudioProcessor p;   // the escapes an XML writer uses read as usual
        // An unrelated attribute full of named and numeric character references must not stop the
        // threshold from being read.
        restore (p, blockWith (settings ("note=\"&amp;&LT;&gt;&quot;&apos;&#65;&#x42;&#X1F600;\" dbThreshold=\"0.25\"")));
        EXPECT_EQ (p.knob (Id::threshold)->get(), 0.25f);
    }

    struct Row { const char* what; juce::MemoryBlock block; };
    auto good = blockWith (text);
    // A copy of a valid block with its first magic byte altered; everything after the header is
    // still valid.
    auto badMagic = good;
    static_cast<char*> (badMagic.getData())[0] = 'X';
    // Every row must leave the processor exactly as it was created, with no notifications and
    // threshold still at 0.879, even though most rows carry a readable dbThreshold of 0.25 and
    // would change it if any part were applied.
    const Row rows[] = {
        { "exactly 8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "other magic", badMagic },
        { "n of 0", blockWith (text, 0) },
        { "negative n", blockWith (text, -5) },
        { "empty", juce::MemoryBlock() },
        // found by fuzzing: invalid UTF-8 is not XML, and the library's parser reads
        // past the end of this text
        { "invalid UTF-8", juce::MemoryBlock ("VC2!R\x00\x00\x00<MYPLUGINSETTTINGS dbThreshold=\x22" "02.5\x22><x dbThreshold=INGS dbThreshold=\x22" "0.2\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1" "5\x22><x dbThreshold=\x22" "0.9\x22/>text</MYPLUGINSETTINGS>\x00", 192) },
        // found by fuzzing: the library's parser never returns from a processing
        // instruction followed by text inside an element
        { "processing instruction, then text", blockWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS dbThreshold=\"0.25\"><?x?>y</MYPLUGINSETTINGS>") },
        { "space, processing instruction, then text", blockWith ("<?xml version=\"1.0\"?><MYPLUGINSETTINGS dbThreshold=\"0.25\"> <?x?> y</MYPLUGINSETTINGS>") },
        // found by fuzzing: a hexadecimal character reference that runs into the end of
        // the text takes the parser past it
        { "reference cut off in text", blockWith ("<?xml version=\"1.0\"?><MYPLUGINSETTINGS dbThreshold=\"0.25\"> =&#xcc") },
        { "reference cut off in a value", blockWith ("<MYPLUGINSETTINGS dbThreshold=\"0.25\" dbMS=\"&#X1") },
        // found by fuzzing: the parser reads other references into text that it parses
        // again, past that text's end
        { "undefined entity", blockWith (settings ("dbThreshold=\"0.25\" note=\"&velmo;\"")) },
        { "reference without its semicolon", blockWith (settings ("dbThreshold=\"0.25\" note=\"&#65\"")) },
        { "reference beyond Unicode", blockWith (settings ("dbThreshold=\"0.25\" note=\"&#x110000;\"")) },
        // found by fuzzing: the library decodes the overlong form C0 BC as '<'
        { "overlong '<' opening a processing instruction",
          blockWithBytes ("<MYPLUGINSETTINGS dbThreshold=\"0.25\">\xc0\xbc?x?>y</MYPLUGINSETTINGS>") },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        VelmoCompressorAudioProcessor p;
        ParameterListener counter (p);
        // Passes the block's exact size, including the empty and 8-byte blocks that have no text
        // at all.
        p.setStateInformation (r.block.getData(), (int) r.block.getSize());
        EXPECT_EQ (counter.valueChanges(), 0);
        // The unchanged threshold shows that nothing was applied partly before the block was
        // rejected.
        EXPECT_EQ (p.knob (Id::threshold)->get(), 0.879f);
    }
}
