// Loads the built bundle the way a host does: the raw VST3 factory and component for
// identity, state and the real-time process call, and JUCE's VST3 hosting for the
// parameter view and rendering.
#include "harness/AllocationCounter.h"
#include "harness/DefaultState.h"
#include "harness/PresetTable.h"
#include "PluginHost.h"
#include "Vst3ParameterChanges.h"
#include "harness/ReferenceModel.h"
#include "harness/Signals.h"
#include "harness/Vst3HostSide.h"
#include "harness/Vst3Module.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#pragma GCC diagnostic pop
#include "harness/Vst3MemoryStream.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

// Outside an anonymous namespace: with no implementation in sight the optimiser
// would otherwise turn calls into the pure-virtual trap.
namespace velmo_test
{
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
    static const FUID iid;
};
DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
DEF_CLASS_IID (IPluginCompatibility)
} // namespace velmo_test
using velmo_test::IPluginCompatibility;
using velmo_test::MemoryStream;

namespace
{
const juce::String bundlePath = VELMO_BUNDLE_PATH;

// The built bundle, loaded as a host loads it.
struct Module : velmo::test::Vst3Module
{
    Module() : Vst3Module (bundlePath.toStdString()) {}
};

std::vector<unsigned char> bytesOf (const TUID id) { return { (const unsigned char*) id, (const unsigned char*) id + 16 }; }

std::vector<unsigned char> hexBytes (const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back ((unsigned char) std::stoi (hex.substr (i, 2), nullptr, 16));
    return out;
}

// The VST2-derived ID: three letters, the plug-in code, then the first nine characters
// of the name in lower case.
std::vector<unsigned char> vst2DerivedId (const char* letters)
{
    std::vector<unsigned char> id (letters, letters + 3);
    for (char c : std::string ("Cmkk")) id.push_back ((unsigned char) c);
    for (char c : std::string ("velmocomp")) id.push_back ((unsigned char) c);
    return id;
}

std::string str (const char* s) { return s; }

// The rules by which the SDK's module-info reader takes a compatibility list: an array
// of objects, each with a "New" class ID text and a non-empty "Old" array of them.
// Returns what it would throw, or "" when it reads the text.
std::string compatibilityReaderError (const juce::String& text)
{
    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed()) return "not JSON";
    if (! parsed.isArray()) return "Expect Array here";

    const auto isClassId = [] (const juce::var& v) { return v.isString() && v.toString().isNotEmpty(); };
    for (auto& entry : *parsed.getArray())
    {
        auto* object = entry.getDynamicObject();
        if (object == nullptr) return "Expect Object here";
        if (! isClassId (object->getProperty ("New"))) return "Expect New CID here";
        const auto old = object->getProperty ("Old");
        if (! old.isArray() || old.size() == 0) return "Expect Old CID here";
        for (auto& id : *old.getArray())
            if (! isClassId (id)) return "Expect Old CID here";
    }
    return "";
}

// The rules by which the SDK's module-info reader takes a moduleinfo.json: the root's
// Name, Version, Factory Info (with its three flags), Compatibility and Classes, each
// value of its type, every class with a 32-digit class ID. Returns the first breach.
std::string moduleInfoReaderError (const juce::var& info)
{
    const auto has = [] (const juce::var& object, const char* key, auto isType)
    {
        auto* o = object.getDynamicObject();
        return o != nullptr && o->hasProperty (key) && isType (o->getProperty (key));
    };
    const auto isString = [] (const juce::var& v) { return v.isString(); };
    const auto isBool = [] (const juce::var& v) { return v.isBool(); };
    const auto isNumber = [] (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); };
    const auto isArray = [] (const juce::var& v) { return v.isArray(); };
    const auto isObject = [] (const juce::var& v) { return v.getDynamicObject() != nullptr; };

    if (! isObject (info)) return "Expect Object here";
    for (auto key : { "Name", "Version" })
        if (! has (info, key, isString)) return std::string ("Missing ") + key;
    if (! has (info, "Factory Info", isObject)) return "Missing Factory Info";
    const auto factory = info["Factory Info"];
    for (auto key : { "Vendor", "URL", "E-Mail" })
        if (! has (factory, key, isString)) return std::string ("Missing Factory Info ") + key;
    if (! has (factory, "Flags", isObject)) return "Missing Factory Info Flags";
    for (auto key : { "Unicode", "Classes Discardable", "Component Non Discardable" })
        if (! has (factory["Flags"], key, isBool)) return std::string ("Missing flag ") + key;
    if (! has (info, "Compatibility", isArray)) return "Missing Compatibility";
    if (auto e = compatibilityReaderError (juce::JSON::toString (info["Compatibility"])); ! e.empty())
        return e;
    if (! has (info, "Classes", isArray)) return "Missing Classes";
    for (auto& c : *info["Classes"].getArray())
    {
        for (auto key : { "CID", "Category", "Name", "Vendor", "Version", "SDKVersion" })
            if (! has (c, key, isString)) return std::string ("Missing class ") + key;
        if (! c["CID"].toString().containsOnly ("0123456789ABCDEF") || c["CID"].toString().length() != 32)
            return "Invalid CID " + c["CID"].toString().toStdString();
        for (auto key : { "Class Flags", "Cardinality" })
            if (! has (c, key, isNumber)) return std::string ("Missing class ") + key;
        for (auto key : { "Sub Categories", "Snapshots" })
            if (! has (c, key, isArray)) return std::string ("Missing class ") + key;
        for (auto& sub : *c["Sub Categories"].getArray())
            if (! sub.isString()) return "Expect String here";
    }
    return "";
}

std::string cidText (const TUID cid)
{
    return juce::String::toHexString (cid, 16, 0).toUpperCase().toStdString();
}

} // namespace

TEST (Bundle, FactoryAndClasses)
{
    Module m;
    ASSERT_NE (m.handle, nullptr) << dlerror();
    ASSERT_NE (m.factory, nullptr);

    PFactoryInfo info;
    ASSERT_EQ (m.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_EQ (str (info.vendor), "OMBAR-AUDIO");
    EXPECT_FALSE (str (info.url).empty());
    EXPECT_FALSE (str (info.email).empty());
    EXPECT_EQ (info.flags, 16);

    IPluginFactory3* f3 = nullptr;
    ASSERT_EQ (m.factory->queryInterface (IPluginFactory3::iid, (void**) &f3), kResultOk);
    ASSERT_EQ (f3->countClasses(), 3);

    struct Expected { const char* category; const char* subCategories; std::vector<unsigned char> cid; };
    const Expected expected[] = {
        { "Audio Module Class", "Fx|Dynamics", vst2DerivedId ("VST") },
        { "Component Controller Class", "Fx|Dynamics", vst2DerivedId ("VSE") },
        { "Plugin Compatibility Class", "", hexBytes ("ABCDEF01C0DEF00D4D616E75436D6B6B") },
    };
    EXPECT_EQ (expected[0].cid, hexBytes ("565354436D6B6B76656C6D6F636F6D70"));
    EXPECT_EQ (expected[1].cid, hexBytes ("565345436D6B6B76656C6D6F636F6D70"));

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        PClassInfo2 c;
        ASSERT_EQ (f3->getClassInfo2 (i, &c), kResultOk);
        EXPECT_EQ (str (c.category), expected[i].category);
        EXPECT_EQ (str (c.subCategories), expected[i].subCategories);
        EXPECT_EQ (bytesOf (c.cid), expected[i].cid);
        EXPECT_EQ (str (c.name), "VelmoCompressor");
        EXPECT_EQ (str (c.vendor), "OMBAR-AUDIO");
        EXPECT_EQ (str (c.version), VELMO_PROJECT_VERSION);
        EXPECT_EQ (str (c.sdkVersion), "VST 3.7.11");
        EXPECT_EQ (c.cardinality, 2147483647);
        EXPECT_EQ (c.classFlags, 0u);

        PClassInfoW w;
        ASSERT_EQ (f3->getClassInfoUnicode (i, &w), kResultOk);
        EXPECT_EQ (bytesOf (w.cid), expected[i].cid);
        EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) w.name)), "VelmoCompressor");

        PClassInfo plain;
        ASSERT_EQ (f3->getClassInfo (i, &plain), kResultOk);
        EXPECT_EQ (str (plain.category), expected[i].category);
    }

    // The compatibility object replaces nothing, in a form that the SDK's module-info
    // reader (which hosts and validators use) takes without error.
    TUID compatId;
    std::memcpy (compatId, expected[2].cid.data(), 16);
    auto* compat = m.create<IPluginCompatibility> (compatId);
    ASSERT_NE (compat, nullptr);
    MemoryStream json;
    ASSERT_EQ (compat->getCompatibilityJSON (&json), kResultOk);
    const juce::String text (json.bytes.data(), json.bytes.size());
    EXPECT_EQ (compatibilityReaderError (text), "") << text;
    EXPECT_EQ (juce::JSON::parse (text).size(), 0) << text;
    compat->release();
    f3->release();
}

// The bundle describes itself to hosts that read moduleinfo.json instead of loading it:
// in the SDK reader's form, and saying what the factory itself says.
TEST (Bundle, ModuleInfoIsTheFactorysOwn)
{
    if (! VELMO_MODULEINFO)
        GTEST_SKIP() << "checking builds write no moduleinfo.json";
    const auto file = juce::File (bundlePath).getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (file.existsAsFile());
    juce::var info;
    ASSERT_TRUE (juce::JSON::parse (file.loadFileAsString(), info).wasOk());
    ASSERT_EQ (moduleInfoReaderError (info), "");

    Module m;
    ASSERT_NE (m.factory, nullptr);
    EXPECT_EQ (info["Name"].toString(), "VelmoCompressor");
    EXPECT_EQ (info["Version"].toString(), VELMO_PROJECT_VERSION);
    PFactoryInfo f;
    ASSERT_EQ (m.factory->getFactoryInfo (&f), kResultOk);
    const auto factory = info["Factory Info"];
    EXPECT_EQ (factory["Vendor"].toString(), f.vendor);
    EXPECT_EQ (factory["URL"].toString(), f.url);
    EXPECT_EQ (factory["E-Mail"].toString(), f.email);
    EXPECT_EQ ((bool) factory["Flags"]["Unicode"], (f.flags & PFactoryInfo::kUnicode) != 0);
    EXPECT_EQ ((bool) factory["Flags"]["Classes Discardable"], (f.flags & PFactoryInfo::kClassesDiscardable) != 0);
    EXPECT_EQ ((bool) factory["Flags"]["Component Non Discardable"], (f.flags & PFactoryInfo::kComponentNonDiscardable) != 0);
    EXPECT_EQ (info["Compatibility"].size(), 0);

    IPluginFactory2* f2 = nullptr;
    ASSERT_EQ (m.factory->queryInterface (IPluginFactory2::iid, (void**) &f2), kResultOk);
    const auto& classes = *info["Classes"].getArray();
    ASSERT_EQ (classes.size(), f2->countClasses());
    for (int i = 0; i < classes.size(); ++i)
    {
        SCOPED_TRACE (i);
        PClassInfo2 c;
        ASSERT_EQ (f2->getClassInfo2 (i, &c), kResultOk);
        const auto& written = classes.getReference (i);
        EXPECT_EQ (written["CID"].toString().toStdString(), cidText (c.cid));
        EXPECT_EQ (written["Category"].toString(), c.category);
        EXPECT_EQ (written["Name"].toString(), c.name);
        EXPECT_EQ (written["Vendor"].toString(), c.vendor);
        EXPECT_EQ (written["Version"].toString(), c.version);
        EXPECT_EQ (written["SDKVersion"].toString(), c.sdkVersion);
        juce::StringArray subCategories;
        for (auto& sub : *written["Sub Categories"].getArray())
            subCategories.add (sub.toString());
        EXPECT_EQ (subCategories.joinIntoString ("|"), c.subCategories);
        EXPECT_EQ ((int64) written["Class Flags"], (int64) c.classFlags);
        EXPECT_EQ ((int64) written["Cardinality"], (int64) c.cardinality);
    }
    f2->release();
}

namespace
{
using velmo::test::defaultStateXml;

// Our block inside what the wrapper stores: a 16-byte VST2 header and a 160-byte bank
// header in front, its own private data behind.
std::string stateBlockIn (const std::vector<char>& stored)
{
    if (stored.size() < 176 + 8)
        return {};
    const char* block = stored.data() + 176;
    const uint32 n = (uint32) (unsigned char) block[4] | (uint32) (unsigned char) block[5] << 8
                   | (uint32) (unsigned char) block[6] << 16 | (uint32) (unsigned char) block[7] << 24;
    return std::string (block, std::min<size_t> (9 + n, stored.size() - 176));
}

std::string expectedBlock (const std::string& xml)
{
    std::string b = "VC2!";
    const uint32 n = (uint32) xml.size();
    b += std::string { (char) (n & 0xff), (char) ((n >> 8) & 0xff), (char) ((n >> 16) & 0xff), (char) (n >> 24) };
    b += xml;
    b += '\0';
    return b;
}
} // namespace

TEST (Bundle, SavedStateThroughTheComponent)
{
    Module m;
    auto* c = m.initialisedComponent();
    ASSERT_NE (c, nullptr);

    MemoryStream stored;
    ASSERT_EQ (c->getState (&stored), kResultOk);
    ASSERT_GE (stored.bytes.size(), 176u);
    EXPECT_EQ (std::string (stored.bytes.data(), 4), "VstW");
    EXPECT_EQ (std::string (stored.bytes.data() + 16, 4), "CcnK");
    EXPECT_EQ (std::string (stored.bytes.data() + 24, 4), "FBCh");
    EXPECT_EQ (std::string (stored.bytes.data() + 32, 4), "Cmkk");
    EXPECT_EQ (stateBlockIn (stored.bytes), expectedBlock (defaultStateXml));

    // restore an edited project through the host interface and read it back
    std::string edited (defaultStateXml);
    edited.replace (edited.find ("dbRatio=\"0.1780000030994415\""), 28, "dbRatio=\"0.5\"               ");
    edited.replace (edited.find ("dbMS=\"0\""), 8, "dbMS=\"1\"");
    const auto editedBlock = expectedBlock (edited);
    MemoryStream project;
    project.bytes.reserve (176 + editedBlock.size());   // one buffer: GCC 12 misreads the grown one's copy
    project.bytes.assign (stored.bytes.begin(), stored.bytes.begin() + 176);
    const uint32 n = (uint32) editedBlock.size();
    char* sizeField = project.bytes.data() + 16 + 156;
    sizeField[0] = (char) (n >> 24); sizeField[1] = (char) (n >> 16); sizeField[2] = (char) (n >> 8); sizeField[3] = (char) n;
    project.bytes.insert (project.bytes.end(), editedBlock.begin(), editedBlock.end());
    ASSERT_EQ (c->setState (&project), kResultOk);

    MemoryStream again;
    ASSERT_EQ (c->getState (&again), kResultOk);
    const auto block = stateBlockIn (again.bytes);
    EXPECT_NE (block.find ("dbRatio=\"0.5\""), std::string::npos) << block;
    EXPECT_NE (block.find ("dbMS=\"1\""), std::string::npos) << block;

    c->terminate();
    c->release();
}

namespace
{
std::string bigEndianBytes (uint32 v) { return { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v }; }
std::string littleEndianBytes (uint64 v, int n)
{
    std::string b;
    for (int i = 0; i < n; ++i)
        b += (char) (v >> (8 * i));
    return b;
}
} // namespace

// The wrapper reads the VST2-style framing of a stored state (VstW header, CcnK bank,
// .vstpreset chunk list) without checking its lengths and offsets against the data:
// a damaged project must be ignored, not read out of bounds.
TEST (Bundle, DamagedStateFramingIsIgnored)
{
    Module m;
    auto* c = m.initialisedComponent();
    ASSERT_NE (c, nullptr);

    MemoryStream stored;
    ASSERT_EQ (c->getState (&stored), kResultOk);
    const std::string good (stored.bytes.begin(), stored.bytes.end());
    const std::string bank = good.substr (16);

    const auto preset = [] (uint32 listOffset, uint64 chunkOffset, uint64 chunkSize) {
        std::string b = "VST3" + littleEndianBytes (1, 4) + std::string (32, '0') + littleEndianBytes (listOffset, 4);
        b += "List" + littleEndianBytes (1, 4) + "Comp" + littleEndianBytes (chunkOffset, 8) + littleEndianBytes (chunkSize, 8);
        return b + std::string (64, 'x');
    };

    // The wrapper's private data: a value tree in the library's binary form.
    const auto withPrivateTree = [] (const std::string& tree) {
        return std::string ("VC2!") + std::string (8, '\0') + tree + littleEndianBytes (tree.size(), 8) + "JUCEPrivateData";
    };
    const std::string hugeCount ("\x04\xff\xff\xff\x7f", 5);
    const std::string bypass ("T\0\x01\x01" "Bypass\0", 11);
    std::string deepTree;
    for (int i = 0; i < 100000; ++i)
        deepTree += std::string ("T\0\0\x01\x01", 5);

    struct Row { const char* what; std::string bytes; };
    const Row rows[] = {
        { "VstW alone", "VstW" },
        { "VstW header longer than the data", "VstW" + bigEndianBytes (0x7ffffff0) + bigEndianBytes (1) + bigEndianBytes (0) + bank },
        { "VstW header length that wraps", "VstW" + bigEndianBytes (0xfffffff8) + bigEndianBytes (1) + bigEndianBytes (0) + bank },
        { "bank cut inside its header", good.substr (0, 16 + 100) },
        { "CcnK bank cut inside its header", bank.substr (0, 40) },
        { "preset list beyond the data", preset (0x7fffff00, 0, 0) },
        { "preset chunk before the data", preset (48, (uint64) -100, 200) },
        { "preset chunk too short for a header", preset (48, 10, 4) },
        { "bank with a negative block length", bank.substr (0, 156) + bigEndianBytes (0x80000000) + bank.substr (160) },
        { "private data longer than the block", std::string ("VC2!") + littleEndianBytes (0x7fffffffffffffff, 8) + "JUCEPrivateData" },
        { "private data name alone", std::string (8, '\0') + "JUCEPrivateData" },
        { "private tree with more properties than bytes", withPrivateTree (std::string ("T\0", 2) + hugeCount) },
        { "private tree with more children than bytes", withPrivateTree (std::string ("T\0\0", 3) + hugeCount) },
        { "private value longer than the bytes", withPrivateTree (bypass + hugeCount + "\x08") },
        { "private array longer than the bytes", withPrivateTree (bypass + "\x01\x01\x07" + hugeCount) },
        // a size of -2^31, which the reader's negation overflows
        { "private value of size minus two to the 31st", withPrivateTree (bypass + std::string ("\x84\0\0\0\x80", 5)) },
        { "private tree nested deeper than the reader's stack", withPrivateTree (deepTree) },
        { "private tree setting a property to an empty binary twice",
          withPrivateTree (std::string ("T\0\x01\x02" "Bypass\0\x01\x01\x08" "Bypass\0\x01\x01\x08\0", 25)) },
        // the reader takes a double's 8 bytes whatever size the value declares
        { "private double declaring more than its 8 bytes",
          withPrivateTree (bypass + "\x01\x20\x04" + std::string (8, '\0') + "\x01\x01" + std::string ("C\0", 2) + hugeCount + std::string (20, '\0')) },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        MemoryStream damaged;
        damaged.bytes.assign (r.bytes.begin(), r.bytes.end());
        c->setState (&damaged);

        MemoryStream after;
        ASSERT_EQ (c->getState (&after), kResultOk);
        EXPECT_EQ (stateBlockIn (after.bytes), stateBlockIn (stored.bytes));
    }

    // An intact private tree is still read: the wrapper's bypass, turned on here, comes back.
    const std::string bypassOff ("Bypass\0\x01\x01\x03", 10);
    auto bypassed = good;
    const auto at = bypassed.rfind (bypassOff);
    ASSERT_NE (at, std::string::npos);
    bypassed[at + bypassOff.size() - 1] = '\x02';
    MemoryStream project;
    project.bytes.assign (bypassed.begin(), bypassed.end());
    ASSERT_EQ (c->setState (&project), kResultOk);
    MemoryStream after;
    ASSERT_EQ (c->getState (&after), kResultOk);
    const std::string saved (after.bytes.begin(), after.bytes.end());
    const auto tail = bypassed.size() - at;
    ASSERT_GE (saved.size(), tail);
    EXPECT_EQ (saved.substr (saved.size() - tail), bypassed.substr (at));

    c->terminate();
    c->release();
}

namespace
{
struct ProcessRig
{
    Module module;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;

    // The component, initialised, and its processor; nothing set up.
    bool create()
    {
        if (module.factory == nullptr) return false;
        PClassInfo info;
        module.factory->getClassInfo (0, &info);
        component = module.create<Vst::IComponent> (info.cid);
        if (component == nullptr || component->initialize (nullptr) != kResultOk) return false;
        component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);
        return processor != nullptr;
    }

    bool setUp (int blockSize, bool stereo = true)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
        if (processor->setupProcessing (setup) != kResultOk) return false;
        const auto main = stereo ? Vst::SpeakerArr::kStereo : Vst::SpeakerArr::kMono;
        Vst::SpeakerArrangement ins[] = { main, Vst::SpeakerArr::kStereo };
        Vst::SpeakerArrangement outs[] = { main };
        return processor->setBusArrangements (ins, 2, outs, 1) == kResultTrue;
    }

    void activateBuses (bool mainInput, bool sidechain, bool mainOutput)
    {
        component->activateBus (Vst::kAudio, Vst::kInput, 0, mainInput);
        component->activateBus (Vst::kAudio, Vst::kInput, 1, sidechain);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, mainOutput);
    }

    bool start() { return component->setActive (true) == kResultOk && processor->setProcessing (true) == kResultOk; }

    // The usual order: setup, arrangement, buses, activation.
    bool open (int blockSize, bool sidechain, bool stereo = true)
    {
        if (! create() || ! setUp (blockSize, stereo)) return false;
        activateBuses (true, sidechain, true);
        return start();
    }

    ~ProcessRig()
    {
        if (processor != nullptr) { processor->setProcessing (false); processor->release(); }
        if (component != nullptr) { component->setActive (false); component->terminate(); component->release(); }
    }
};
} // namespace

TEST (Bundle, BusesAndArrangements)
{
    ProcessRig rig;
    ASSERT_TRUE (rig.open (512, true));
    auto* c = rig.component;
    ASSERT_EQ (c->getBusCount (Vst::kAudio, Vst::kInput), 2);
    ASSERT_EQ (c->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    Vst::BusInfo bus;
    const auto name = [] (const Vst::BusInfo& b) { return juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) b.name)); };
    c->getBusInfo (Vst::kAudio, Vst::kInput, 0, bus);
    EXPECT_EQ (name (bus), "Input");
    EXPECT_EQ (bus.busType, Vst::kMain);
    c->getBusInfo (Vst::kAudio, Vst::kInput, 1, bus);
    EXPECT_EQ (name (bus), "Sidechain");
    EXPECT_EQ (bus.busType, Vst::kAux);
    c->getBusInfo (Vst::kAudio, Vst::kOutput, 0, bus);
    EXPECT_EQ (name (bus), "Output");

    rig.processor->setProcessing (false);
    c->setActive (false);
    using namespace Vst::SpeakerArr;
    struct Row { Vst::SpeakerArrangement in, side, out; bool accepted; };
    const Row rows[] = {
        { kStereo, kStereo, kStereo, true }, { kStereo, kMono, kStereo, true }, { kMono, kStereo, kMono, true },
        { kStereo, kStereo, kMono, false }, { kMono, kStereo, kStereo, false }, { k51, kStereo, k51, false },
    };
    for (const auto& r : rows)
    {
        Vst::SpeakerArrangement ins[] = { r.in, r.side };
        Vst::SpeakerArrangement outs[] = { r.out };
        EXPECT_EQ (rig.processor->setBusArrangements (ins, 2, outs, 1) == kResultTrue, r.accepted)
            << std::hex << r.in << " " << r.side << " " << r.out;
    }
}

TEST (Bundle, ProcessCallAllocatesNothingAndTakesNoLock)
{
    constexpr Vst::ParamID thresholdId = 1221010829, midSideId = 3075748, ratioId = 1440444973;
    const int blocks[] = { 1, 64, 4096 };
    for (const bool sidechain : { false, true })
        for (const bool stereo : { true, false })
        {
            SCOPED_TRACE (juce::String (sidechain ? "sidechain " : "no sidechain ") + (stereo ? "stereo" : "mono"));
            ProcessRig rig;
            ASSERT_TRUE (rig.open (4096, sidechain, stereo));
            const int mainCh = stereo ? 2 : 1;
            std::vector<std::vector<float>> in (2, std::vector<float> (4096)), side (2, std::vector<float> (4096)),
                out (2, std::vector<float> (4096));
            const auto x = signals::programme (4096, 48000);
            for (int i = 0; i < 4096; ++i)
                in[0][(size_t) i] = in[1][(size_t) i] = side[0][(size_t) i] = side[1][(size_t) i] = (float) x.left[(size_t) i];
            float* inPtrs[] = { in[0].data(), in[1].data() };
            float* sidePtrs[] = { side[0].data(), side[1].data() };
            float* outPtrs[] = { out[0].data(), out[1].data() };
            Vst::AudioBusBuffers inputs[2], outputs[1];
            inputs[0].numChannels = mainCh; inputs[0].channelBuffers32 = inPtrs;
            inputs[1].numChannels = sidechain ? 2 : 0; inputs[1].channelBuffers32 = sidechain ? sidePtrs : nullptr;
            outputs[0].numChannels = mainCh; outputs[0].channelBuffers32 = outPtrs;

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numInputs = sidechain ? 2 : 1;
            data.inputs = inputs;
            data.numOutputs = 1;
            data.outputs = outputs;

            data.numSamples = 4096;
            ASSERT_EQ (rig.processor->process (data), kResultTrue);   // first call after activation
            auto changes = std::make_unique<velmo::ParameterChanges>();
            data.inputParameterChanges = changes.get();
            for (const int block : blocks)
            {
                data.numSamples = block;
                allocations::Scope scope;
                for (int b = 0; b < 10; ++b)
                {
                    // Automation in every block: a Threshold ramp with a point every 32
                    // frames, and the M/S switch and Ratio half way through.
                    changes->clear();
                    for (int offset = 0; offset < block; offset += 32)
                        changes->add (thresholdId, offset, 0.1 * ((b + offset / 32) % 9 + 1));
                    changes->add (midSideId, block / 2, b % 2);
                    changes->add (ratioId, block / 2, 0.3 + 0.1 * (b % 2));
                    ASSERT_EQ (rig.processor->process (data), kResultTrue);
                }
                EXPECT_EQ (scope.made(), 0) << "blocks of " << block;
                if (allocations::locksCounted)
                {
                    EXPECT_EQ (scope.locks(), 0) << "blocks of " << block;
                }
            }
            EXPECT_GT (std::abs (out[0][100]), 0.0f);
        }
}

// process() hands the host's own buffers to the processor in the usual arrangements and
// leaves the rest to the library; either way the output is the model's, in place or not.
TEST (Bundle, ProcessRendersTheModelInEveryArrangement)
{
    constexpr Vst::ParamID sideChainId = 891816140, bypassId = 1652125811;
    // Where the host wants the output: in buffers of its own, in the input's (in place),
    // or in the input's with the two channels crossed.
    enum class Outputs { separate, inPlace, crossed };
    struct Case { const char* name; bool stereo, sidechain; Outputs outputs; bool bypass, mainInputOff; };
    const Case cases[] = {
        { "stereo", true, false, Outputs::separate, false, false },
        { "stereo in place", true, false, Outputs::inPlace, false, false },
        { "stereo with sidechain", true, true, Outputs::separate, false, false },
        { "mono with sidechain, in place", false, true, Outputs::inPlace, false, false },
        { "mono", false, false, Outputs::separate, false, false },
        // the library's way: an output channel that is the other input channel, the
        // wrapper's Bypass (audio passes untouched), and a main input the host switched
        // off while the processor keeps it (it reads as silence)
        { "stereo in place, crossed", true, true, Outputs::crossed, false, false },
        { "bypassed", true, true, Outputs::separate, true, false },
        { "main input switched off", true, true, Outputs::separate, false, true },
    };
    const int blocks[] = { 512, 37, 1, 300, 64 };
    int total = 0;
    for (const int b : blocks)
        total += b;
    const auto x = signals::programme (total * 3, 48000, 5);
    const auto key = signals::programme (total * 3, 48000, 9);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessRig rig;
        ASSERT_TRUE (rig.open (512, c.sidechain, c.stereo));
        if (c.mainInputOff)
        {
            rig.processor->setProcessing (false);
            rig.component->setActive (false);
            rig.component->activateBus (Vst::kAudio, Vst::kInput, 0, false);
            ASSERT_EQ (rig.component->setActive (true), kResultOk);
            rig.processor->setProcessing (true);
        }
        const int mainCh = c.stereo ? 2 : 1;
        std::vector<std::vector<float>> in (2, std::vector<float> (512)), side (2, std::vector<float> (512)),
            out (2, std::vector<float> (512));
        float* inPtrs[] = { in[0].data(), in[1].data() };
        float* sidePtrs[] = { side[0].data(), side[1].data() };
        float* outPtrs[] = { out[0].data(), out[1].data() };
        Vst::AudioBusBuffers inputs[2], outputs[1];
        inputs[0].numChannels = mainCh; inputs[0].channelBuffers32 = inPtrs;
        inputs[1].numChannels = c.sidechain ? 2 : 0; inputs[1].channelBuffers32 = c.sidechain ? sidePtrs : nullptr;
        float* crossedPtrs[] = { in[1].data(), in[0].data() };
        outputs[0].numChannels = mainCh;
        outputs[0].channelBuffers32 = c.outputs == Outputs::separate ? outPtrs : c.outputs == Outputs::inPlace ? inPtrs : crossedPtrs;

        velmo::ParameterChanges changes, reported;
        changes.set (sideChainId, c.sidechain ? 1.0 : 0.0);
        changes.set (bypassId, c.bypass ? 1.0 : 0.0);
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numInputs = c.sidechain ? 2 : 1;
        data.inputs = inputs;
        data.numOutputs = 1;
        data.outputs = outputs;
        data.inputParameterChanges = &changes;
        data.outputParameterChanges = &reported;

        ReferenceCompressor ref;
        ReferenceCompressor::Settings s;   // the defaults, as the plug-in holds them: in float
        for (double* knob : { &s.input, &s.output, &s.dryWet, &s.threshold, &s.ratio, &s.attack, &s.release,
                              &s.knee, &s.link, &s.peakRms, &s.hpf, &s.lpf })
            *knob = (float) *knob;
        s.sideChain = c.sidechain;
        std::vector<double> l (512), r (512), sc0 (512), sc1 (512);
        float loudestInput = 0.0f;
        int pos = 0;
        for (int round = 0; round < 3; ++round)
            for (const int n : blocks)
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto at = (size_t) (pos + i);
                    in[0][(size_t) i] = (float) x.left[at];
                    in[1][(size_t) i] = (float) x.right[at];
                    loudestInput = std::max (loudestInput, std::abs (in[0][(size_t) i]));
                    side[0][(size_t) i] = (float) key.left[at];
                    side[1][(size_t) i] = (float) key.right[at];
                    l[(size_t) i] = c.mainInputOff ? 0.0 : in[0][(size_t) i];
                    r[(size_t) i] = c.mainInputOff ? 0.0 : in[1][(size_t) i];
                    sc0[(size_t) i] = side[0][(size_t) i];
                    sc1[(size_t) i] = side[1][(size_t) i];
                }
                const std::vector<float> given[2] = { in[0], in[1] };
                data.numSamples = n;
                ASSERT_EQ (rig.processor->process (data), kResultTrue);
                changes.clear();
                if (! c.bypass)
                    referenceBlock (ref, l.data(), c.stereo ? r.data() : nullptr, c.sidechain ? sc0.data() : nullptr,
                                    sc1.data(), n, 48000, s);
                for (int ch = 0; ch < mainCh; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const double expected = c.bypass ? given[ch][(size_t) i] : (ch == 0 ? l : r)[(size_t) i];
                        ASSERT_EQ (outputs[0].channelBuffers32[ch][i], (float) expected)
                            << "channel " << ch << ", frame " << pos + i;
                    }
                pos += n;
            }
        EXPECT_GT (loudestInput, 0.1f);   // silence out of a switched-off input is not silence in
    }
}

namespace
{
constexpr Vst::ParamID thresholdId = 1221010829, ratioId = 1440444973, attackId = 1234964582, outputId = 1636711199,
                       midSideId = 3075748, hpfId = 95343360, lpfId = 95347204, bypassId = 1652125811;

// A parameter point at a frame of the whole render.
struct Point
{
    int frame;
    Vst::ParamID id;
    double value;
};

// Where the host wants the stereo output: in buffers of its own, in the input's with the
// two channels crossed (which goes the library's way), or in one buffer for both.
enum class Outputs { separate, crossed, aliased };

// A stereo render through process(), with a stereo key on the sidechain bus, in blocks of
// the given size (the last one shorter). Each point goes to the block that holds its
// frame, at its offset there. Returns what the host finds in its two output channels.
// Where nothing is written the crossed arrangement leaves the other input channel, so
// the other arrangements start out holding that too.
std::array<std::vector<float>, 2> render (ProcessRig& rig, int total, int block, const std::vector<Point>& points,
                                          Outputs where, velmo::ParameterChanges* reported = nullptr)
{
    const auto x = signals::programme (total, 48000, 5);
    const auto key = signals::programme (total, 48000, 9);
    std::vector<std::vector<float>> in (2, std::vector<float> ((size_t) block)), side = in, out = in;
    float* inPtrs[] = { in[0].data(), in[1].data() };
    float* sidePtrs[] = { side[0].data(), side[1].data() };
    float* outPtrs[] = { out[0].data(), out[1].data() };
    float* crossedPtrs[] = { in[1].data(), in[0].data() };
    float* aliasedPtrs[] = { out[0].data(), out[0].data() };
    float** const hostOut = where == Outputs::separate ? outPtrs : where == Outputs::crossed ? crossedPtrs : aliasedPtrs;
    Vst::AudioBusBuffers inputs[2], outputs[1];
    inputs[0].numChannels = 2; inputs[0].channelBuffers32 = inPtrs;
    inputs[1].numChannels = 2; inputs[1].channelBuffers32 = sidePtrs;
    outputs[0].numChannels = 2; outputs[0].channelBuffers32 = hostOut;

    auto changes = std::make_unique<velmo::ParameterChanges>();
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numInputs = 2;
    data.inputs = inputs;
    data.numOutputs = 1;
    data.outputs = outputs;
    data.inputParameterChanges = changes.get();
    data.outputParameterChanges = reported;

    std::array<std::vector<float>, 2> result;
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min (block, total - pos);
        for (int i = 0; i < n; ++i)
        {
            const auto at = (size_t) (pos + i);
            in[0][(size_t) i] = (float) x.left[at];
            in[1][(size_t) i] = (float) x.right[at];
            side[0][(size_t) i] = (float) key.left[at];
            side[1][(size_t) i] = (float) key.right[at];
            out[0][(size_t) i] = in[where == Outputs::aliased ? 0 : 1][(size_t) i];
            out[1][(size_t) i] = in[0][(size_t) i];
        }
        changes->clear();
        for (const auto& p : points)
            if (p.frame >= pos && p.frame < pos + n)
                changes->add (p.id, p.frame - pos, p.value);
        data.numSamples = n;
        if (rig.processor->process (data) != kResultTrue)
            return {};
        for (int c = 0; c < 2; ++c)
            result[(size_t) c].insert (result[(size_t) c].end(), hostOut[c], hostOut[c] + n);
    }
    return result;
}

// The first frame at which two renders differ, bit for bit; -1 when none does.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return (long) i;
    return -1;
}
} // namespace

// Every point of every queue takes effect at its own frame, as if the host had cut the
// block there: renders in blocks of 512, 333 and 64, on both paths, equal bit for bit a
// render in blocks of 1 with each point at a block's start.
TEST (Bundle, AutomationLandsOnItsFrame)
{
    struct Case { const char* name; std::vector<Point> points; };
    const Case cases[] = {
        { "one point", { { 488, thresholdId, 0.3 } } },
        { "three points of Threshold in one block", { { 100, thresholdId, 0.2 }, { 250, thresholdId, 0.7 }, { 400, thresholdId, 0.35 },
                                                     { 900, thresholdId, 0.6 } } },
        { "four parameters at once", { { 300, thresholdId, 0.2 }, { 300, ratioId, 0.8 }, { 300, attackId, 0.05 }, { 300, outputId, 0.7 } } },
        { "the M/S switch twice", { { 150, midSideId, 1 }, { 420, midSideId, 0 }, { 700, midSideId, 1 } } },
        { "HPF frequency plus a late Threshold", { { 64, hpfId, 0.5 }, { 500, thresholdId, 0.25 } } },
        { "bypass on and off", { { 200, bypassId, 1 }, { 460, bypassId, 0 } } },
    };
    const int total = 1536;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessRig reference, plain;
        ASSERT_TRUE (reference.open (512, false) && plain.open (512, false));
        const auto expected = render (reference, total, 1, c.points, Outputs::separate);
        ASSERT_EQ (expected[0].size(), (size_t) total);
        // The points change the output, and nothing before the first of them.
        const auto unautomated = render (plain, total, 1, {}, Outputs::separate);
        const auto changedAt = firstDifference (expected[0], unautomated[0]);
        EXPECT_GE (changedAt, c.points.front().frame);
        EXPECT_NE (changedAt, -1);

        for (const auto where : { Outputs::separate, Outputs::crossed })
            for (const int block : { 512, 333, 64 })
            {
                SCOPED_TRACE (juce::String (where == Outputs::separate ? "own output buffers, " : "crossed in place, ")
                              + "blocks of " + juce::String (block));
                ProcessRig rig;
                ASSERT_TRUE (rig.open (512, false));
                const auto got = render (rig, total, block, c.points, where);
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_EQ (firstDifference (got[(size_t) ch], expected[(size_t) ch]), -1) << "channel " << ch;
            }
    }
}

// A block is cut at most 256 times: past that, the points land at the start of the last
// slice, the nearest earlier frame that fits, as a render in blocks of 1 shows them.
TEST (Bundle, PointsBeyondTheSliceLimitLandAtTheLastSlice)
{
    constexpr int lastSliceStart = 255;
    std::vector<Point> points, landed;
    for (int f = 0; f < 300; ++f)
    {
        points.push_back ({ f, f % 2 == 0 ? thresholdId : ratioId, 0.2 + 0.06 * ((f * 37) % 11) });
        landed.push_back ({ std::min (f, lastSliceStart), points.back().id, points.back().value });
    }
    ProcessRig rig, reference;
    ASSERT_TRUE (rig.open (512, false) && reference.open (512, false));
    const auto got = render (rig, 1024, 512, points, Outputs::separate);
    const auto expected = render (reference, 1024, 1, landed, Outputs::separate);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (firstDifference (got[(size_t) ch], expected[(size_t) ch]), -1) << "channel " << ch;
}

// The direct path takes exactly the buses the library would, whatever order the host
// sets the component up in: each order renders as it does the library's way (output
// channels crossed in place), written and unwritten channels alike.
TEST (Bundle, HostCallOrdersRenderAsTheLibrarysWay)
{
    enum class Order { usual, busesBeforeSetup, neverActivated, outputOffBeforeSetup };
    const auto openIn = [] (ProcessRig& rig, Order order) {
        if (! rig.create())
            return false;
        switch (order)
        {
            case Order::usual:
                if (! rig.setUp (512)) return false;
                rig.activateBuses (true, true, true);
                break;
            case Order::busesBeforeSetup:
                rig.activateBuses (true, false, true);
                if (! rig.setUp (512)) return false;
                break;
            case Order::neverActivated:
                if (! rig.setUp (512)) return false;
                break;
            case Order::outputOffBeforeSetup:   // a layout the processor refuses
                rig.activateBuses (true, true, false);
                if (! rig.setUp (512)) return false;
                break;
        }
        return rig.start();
    };
    struct Case { const char* name; Order order; Outputs outputs; std::vector<Point> points; };
    const Case cases[] = {
        { "setup, buses, activation", Order::usual, Outputs::separate, {} },
        { "buses before setup", Order::busesBeforeSetup, Outputs::separate, {} },
        { "buses never activated", Order::neverActivated, Outputs::separate, {} },
        { "output switched off before setup", Order::outputOffBeforeSetup, Outputs::separate, {} },
        { "bypass toggled mid-stream", Order::usual, Outputs::separate, { { 700, bypassId, 1 }, { 1300, bypassId, 0 } } },
        { "aliased outputs", Order::usual, Outputs::aliased, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessRig rig, library;
        ASSERT_TRUE (openIn (rig, c.order) && openIn (library, c.order));
        const auto got = render (rig, 2048, 512, c.points, c.outputs);
        const auto expected = render (library, 2048, 512, c.points, Outputs::crossed);
        ASSERT_EQ (got[0].size(), 2048u);
        // One buffer for both channels holds the last one written.
        for (int ch = c.outputs == Outputs::aliased ? 1 : 0; ch < 2; ++ch)
            EXPECT_EQ (firstDifference (got[(size_t) ch], expected[(size_t) ch]), -1) << "channel " << ch;
    }
}

// HPF set above LPF makes the processor swap them, and the host hears of both values,
// at the block's start or at a point inside it, on either path. The controller, joined
// to the component as hosts join them, is what hears of the swap, from an audio thread.
TEST (Bundle, ReportsTheFilterSwapToTheHost)
{
    for (const auto where : { Outputs::separate, Outputs::crossed })
        for (const int frame : { 0, 200 })
        {
            SCOPED_TRACE (juce::String (where == Outputs::separate ? "own output buffers" : "crossed in place")
                          + ", points at frame " + juce::String (frame));
            ProcessRig rig;
            ASSERT_TRUE (rig.open (512, false));
            TUID cid;
            ASSERT_EQ (rig.component->getControllerClassId (cid), kResultTrue);
            auto* controller = rig.module.create<Vst::IEditController> (cid);
            ASSERT_NE (controller, nullptr);
            ASSERT_EQ (controller->initialize (nullptr), kResultOk);
            FUnknownPtr<Vst::IConnectionPoint> componentPoint (rig.component), controllerPoint (controller);
            ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);

            auto reported = std::make_unique<velmo::ParameterChanges>();
            std::thread audio ([&] { render (rig, 512, 512, { { frame, hpfId, 0.8 }, { frame, lpfId, 0.2 } }, where, reported.get()); });
            audio.join();
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
            controller->terminate();
            controller->release();

            std::map<Vst::ParamID, double> last;
            for (int32 i = 0; i < reported->getParameterCount(); ++i)
            {
                auto* queue = reported->getParameterData (i);
                int32 offset = 0;
                double value = 0.0;
                ASSERT_EQ (queue->getPoint (queue->getPointCount() - 1, offset, value), kResultOk);
                last[queue->getParameterId()] = value;
            }
            ASSERT_EQ (last.count (hpfId), 1u);
            ASSERT_EQ (last.count (lpfId), 1u);
            EXPECT_NEAR (last[hpfId], 0.2, 1e-6);
            EXPECT_NEAR (last[lpfId], 0.8, 1e-6);
        }
}

TEST (Hosted, ParametersAsTheHostSeesThem)
{
    juce::String error;
    auto plugin = velmo::loadVst3 (bundlePath, 48000, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_EQ (plugin->getName(), "VelmoCompressor");

    struct Row { const char* name; const char* vst3Id; const char* text; bool discrete; };
    const Row rows[] = {
        { "Enable", "1343375265", "On", true }, { "HPF", "95343360", nullptr, false },
        { "LPF", "95347204", nullptr, false }, { "CH Link", "125460822", nullptr, false },
        { "Peak/RMS", "1757629915", nullptr, false }, { "Threshold", "1221010829", "0.88", false },
        { "Ratio", "1440444973", nullptr, false }, { "Knee", "808279777", "0.07", false },
        { "Attack", "1234964582", nullptr, false }, { "Release", "1395149225", nullptr, false },
        { "Side Chain", "891816140", "Off", true }, { "M/S", "3075748", "Off", true },
        { "Auto Release", "1857056762", "Off", true }, { "Limit", "1435135453", "Off", true },
        { "Input", "1432517100", nullptr, false }, { "Output", "1636711199", nullptr, false },
        { "Dry/Wet", "1319144409", "1.00", false }, { "Bypass", "1652125811", nullptr, true },
    };
    const auto params = plugin->getParameters();
    ASSERT_EQ (params.size(), 18);
    for (int i = 0; i < 18; ++i)
    {
        SCOPED_TRACE (rows[i].name);
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (100), rows[i].name);
        EXPECT_EQ (p->getParameterID(), rows[i].vst3Id);
        if (rows[i].text != nullptr)
        {
            EXPECT_EQ (p->getCurrentValueAsText(), rows[i].text);
        }
        EXPECT_EQ (p->getNumSteps() != juce::AudioProcessor::getDefaultNumParameterSteps(), rows[i].discrete);
    }
    EXPECT_NEAR (params[5]->getValue(), 0.879, 1e-6);
}

TEST (Hosted, RendersLikeTheReferenceModel)
{
    juce::String error;
    auto plugin = velmo::loadVst3 (bundlePath, 48000, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails (48000, 512);
    plugin->prepareToPlay (48000, 512);

    // Every parameter set from the host, on the plug-in's 0.001 grid.
    const float values[17] = { 1, 0.004f, 0.6f, 0.5f, 0.3f, 0.55f, 0.4f, 0.1f, 0.05f, 0.2f, 0, 0, 0, 1, 0.6f, 0.45f, 0.9f };
    const auto params = plugin->getParameters();
    for (int i = 0; i < 17; ++i)
        params[i]->setValueNotifyingHost (values[i]);

    // the plug-in stores what it receives snapped to its step
    const juce::NormalisableRange<float> grid (0.0f, 1.0f, 0.001f);
    float v[17];
    for (int i = 0; i < 17; ++i)
        v[i] = grid.snapToLegalValue (values[i]);
    ReferenceCompressor::Settings s;
    s.hpf = v[1]; s.lpf = v[2]; s.link = v[3]; s.peakRms = v[4]; s.threshold = v[5];
    s.ratio = v[6]; s.knee = v[7]; s.attack = v[8]; s.release = v[9];
    s.limiter = true; s.input = v[14]; s.output = v[15]; s.dryWet = v[16];

    const auto x = signals::programme (512 * 60, 48000, 5);
    juce::AudioBuffer<float> buffer (plugin->getTotalNumInputChannels(), 512);
    ASSERT_EQ (buffer.getNumChannels(), 4);
    ReferenceCompressor ref;
    std::vector<double> l (512), r (512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 60; ++b)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, (float) x.left[(size_t) (b * 512 + i)]);
            buffer.setSample (1, i, (float) x.right[(size_t) (b * 512 + i)]);
            l[(size_t) i] = buffer.getSample (0, i);
            r[(size_t) i] = buffer.getSample (1, i);
        }
        plugin->processBlock (buffer, midi);
        referenceBlock (ref, l.data(), r.data(), nullptr, nullptr, 512, 48000, s);
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), (float) l[(size_t) i]) << "block " << b << " frame " << i;
            ASSERT_EQ (buffer.getSample (1, i), (float) r[(size_t) i]) << "block " << b << " frame " << i;
        }
    }
}

TEST (Bundle, LoadsAndUnloadsRepeatedly)
{
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE (round);
        Module m;
        ASSERT_NE (m.factory, nullptr);
        PClassInfo info;
        m.factory->getClassInfo (0, &info);
        auto* c = m.create<Vst::IComponent> (info.cid);
        ASSERT_NE (c, nullptr);
        ASSERT_EQ (c->initialize (nullptr), kResultOk);
        MemoryStream state;
        ASSERT_EQ (c->getState (&state), kResultOk);
        c->terminate();
        c->release();
    }
}

TEST (Hosted, ThirtyTwoInstancesAtOnce)
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < 32; ++i)
    {
        juce::String error;
        instances.push_back (velmo::loadVst3 (bundlePath, 48000, 256, error));
        ASSERT_NE (instances.back(), nullptr) << error;
        instances.back()->enableAllBuses();
        instances.back()->prepareToPlay (48000, 256);
        instances.back()->getParameters()[5]->setValueNotifyingHost ((float) i / 32.0f);
    }
    // each instance keeps its own state
    juce::AudioBuffer<float> buffer (4, 256);
    juce::MidiBuffer midi;
    std::vector<float> peaks;
    for (auto& plugin : instances)
    {
        for (int b = 0; b < 20; ++b)
        {
            for (int ch = 0; ch < 4; ++ch)
                for (int s = 0; s < 256; ++s)
                    buffer.setSample (ch, s, 0.9f * (float) std::sin (s * 0.05));
            plugin->processBlock (buffer, midi);
        }
        peaks.push_back (buffer.getMagnitude (0, 0, 256));
    }
    EXPECT_LT (peaks.front(), peaks.back());   // lowest threshold: most reduction
    for (auto& plugin : instances)
        plugin->releaseResources();
    instances.clear();
}

//==============================================================================
// The factory presets: each file that the build made from tools/generators/presets/presets.md,
// loaded into a fresh instance as a host loads a .vstpreset, sets every parameter the
// table names to the table's value and leaves every other one at its default.
using velmo::test::presetTable;

TEST (Hosted, FactoryPresetsSetTheirTablesValues)
{
    const auto table = presetTable();
    ASSERT_GE (table.size(), 8u);

    juce::StringArray files;
    for (const auto& f : juce::File (VELMO_PRESET_DIR).findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        files.add (f.getFileNameWithoutExtension());
    files.sort (false);
    juce::StringArray names;
    for (const auto& preset : table)
        names.add (preset.name);
    names.sort (false);
    EXPECT_EQ (files, names) << "the build's presets are the table's";

    for (const auto& preset : table)
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock data;
        ASSERT_TRUE (juce::File (VELMO_PRESET_DIR).getChildFile (preset.name + ".vstpreset").loadFileAsData (data));

        juce::String error;
        auto plugin = velmo::loadVst3 (bundlePath, 48000, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
        std::map<juce::String, float> expected;
        for (auto* p : plugin->getParameters())
            expected[p->getName (100)] = p->getValue();   // the defaults
        int changes = 0;
        for (const auto& [name, value] : preset.values)
        {
            ASSERT_EQ (expected.count (name), 1u) << name;
            changes += expected[name] != value;
            expected[name] = value;
        }
        EXPECT_GE (changes, 3) << "a starting point of its own, not the defaults";

        ASSERT_TRUE (velmo::loadVst3Preset (*plugin, data));
        for (auto* p : plugin->getParameters())
            EXPECT_EQ (p->getValue(), expected[p->getName (100)]) << p->getName (100);
    }
}

namespace
{
using velmo::test::ControllerRig;
using velmo::test::NamedHost;
using velmo::test::RecordingHandler;
using velmo::test::normalizedValueOf;

// The component's state after a project with Ratio 0.5 and M/S on was loaded into it.
MemoryStream editedState (Vst::IComponent& component)
{
    MemoryStream stored, edited, out;
    component.getState (&stored);
    std::string xml (defaultStateXml);
    xml.replace (xml.find ("dbRatio=\"0.1780000030994415\""), 28, "dbRatio=\"0.5\"               ");
    xml.replace (xml.find ("dbMS=\"0\""), 8, "dbMS=\"1\"");
    const auto block = expectedBlock (xml);
    edited.bytes.reserve (176 + block.size());
    edited.bytes.assign (stored.bytes.begin(), stored.bytes.begin() + 176);
    const uint32 n = (uint32) block.size();
    char* sizeField = edited.bytes.data() + 16 + 156;
    sizeField[0] = (char) (n >> 24); sizeField[1] = (char) (n >> 16); sizeField[2] = (char) (n >> 8); sizeField[3] = (char) n;
    edited.bytes.insert (edited.bytes.end(), block.begin(), block.end());
    component.setState (&edited);
    component.getState (&out);
    return out;
}
} // namespace

// A host that loads a state (a preset, a project) finds the controller's values the
// new ones as soon as its call returns. The library's controller then asks the host to
// read them (restartComponent) from inside the call; Ardour 7.3 waits there for the lock
// it holds over the call and froze. On Ardour's VST3 host, under whatever product name,
// the answer tells instead, after which the host reads the values itself. Other hosts,
// a host merely named Ardour among them, see the library's call.
TEST (Bundle, ControllerTellsTheHostOfANewState)
{
    ControllerRig rig;
    ASSERT_NE (rig.component, nullptr);
    auto state = editedState (*rig.component);

    NamedHost ardour { "Ardour", true }, mixbus { "Mixbus32C", true }, other { "Another Host", false },
        nameOnly { "Ardour", false };
    struct Row { const char* what; Vst::IHostApplication* host; bool blocks; int restarts; tresult answer; };
    for (const Row row : { Row { "Ardour", &ardour, true, 0, kResultOk },
                           Row { "Ardour's host under another product name", &mixbus, true, 0, kResultOk },
                           Row { "another host", &other, false, 1, kNotImplemented },
                           Row { "a host that only calls itself Ardour", &nameOnly, false, 1, kNotImplemented },
                           Row { "no host context", nullptr, false, 1, kNotImplemented } })
    {
        SCOPED_TRACE (row.what);
        auto* controller = rig.newController (row.host);
        ASSERT_NE (controller, nullptr);
        RecordingHandler host;
        ASSERT_EQ (controller->setComponentHandler (&host), kResultTrue);

        state.position = 0;
        host.locked = row.blocks;
        EXPECT_EQ (controller->setComponentState (&state), row.answer);
        host.locked = false;
        EXPECT_EQ (host.froze, 0);
        EXPECT_EQ (host.restarts, row.restarts);
        if (row.restarts > 0)
        {
            EXPECT_EQ (host.lastFlags, Vst::kParamValuesChanged);
        }
        EXPECT_NEAR (normalizedValueOf (*controller, "Ratio"), 0.5, 1e-7);
        EXPECT_NEAR (normalizedValueOf (*controller, "M/S"), 1.0, 1e-7);

        rig.close (controller);
        EXPECT_EQ (host.references, 1) << "the controller keeps a reference to a handler it no longer has";
    }
}

// Presets load on the host's thread, on Ardour's VST3 host, as hosts load them (the
// component's state, then the controller's), while an audio thread runs automation
// through the component (the filter swap among it, which reaches the controller from
// that thread). Neither waits for the other, and once both stop the controller holds
// the last state's values. Run under the thread sanitizer too.
TEST (Bundle, PresetLoadsWhileTheAudioThreadAutomates)
{
    ControllerRig rig;
    ASSERT_NE (rig.component, nullptr);
    auto state = editedState (*rig.component);
    ASSERT_TRUE (rig.startProcessing());

    NamedHost mixbus { "Mixbus32C", true };
    auto* controller = rig.newController (&mixbus);
    ASSERT_NE (controller, nullptr);
    RecordingHandler host;
    ASSERT_EQ (controller->setComponentHandler (&host), kResultTrue);

    velmo::test::AudioThread audio (*rig.processor, [] (velmo::ParameterChanges& changes, int b) {
        for (int offset = 0; offset < 512; offset += 32)
            changes.add (thresholdId, offset, 0.1 * ((b + offset / 32) % 9 + 1));
        changes.add (hpfId, 256, b % 2 == 0 ? 0.9 : 0.1);   // above LPF every other block: swapped
    });
    // Both go on until each has done its share; a wait on either side would stop that.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    for (int load = 0; (load < 200 || audio.blocks() < 200) && std::chrono::steady_clock::now() < giveUp; ++load)
    {
        state.position = 0;
        EXPECT_EQ (rig.component->setState (&state), kResultTrue);
        state.position = 0;
        host.locked = true;
        EXPECT_EQ (controller->setComponentState (&state), kResultOk);
        host.locked = false;
    }
    audio.stop();

    EXPECT_GE (audio.blocks(), 200);
    EXPECT_EQ (host.froze, 0);
    state.position = 0;
    controller->setComponentState (&state);
    EXPECT_NEAR (normalizedValueOf (*controller, "Ratio"), 0.5, 1e-7);
    EXPECT_NEAR (normalizedValueOf (*controller, "M/S"), 1.0, 1e-7);
    rig.close (controller);
}
