// velmo-moduleinfo BUNDLE.vst3 VERSION: writes the bundle's Contents/Resources/moduleinfo.json
// from what its factory says about itself, so the file cannot drift from the binary.
// Hosts read it instead of loading the module; the compatibility section is the JSON
// of the factory's "Plugin Compatibility Class", as that class gives it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#pragma GCC diagnostic pop

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Steinberg;

// Newer than the SDK that comes with our JUCE. Interface IDs are used as plain TUIDs
// here, so the tool needs none of the SDK's compiled sources. Outside an anonymous
// namespace: with no implementation in sight the optimiser would turn its calls into
// the pure-virtual trap.
namespace velmo_moduleinfo
{
// Declared by layout alone: the plug-in's object is reached through this vtable, whose only
// addition to FUnknown is getCompatibilityJSON.
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
};
// Defines IPluginCompatibility_iid from the four 32-bit words given here; main passes it to
// createInstance as a plain TUID.
DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
} // namespace velmo_moduleinfo
using velmo_moduleinfo::IPluginCompatibility;
using velmo_moduleinfo::IPluginCompatibility_iid;

namespace
{
// Collects what the compatibility object writes; nothing else is asked of it.
class WriteOnlyStream final : public IBStream
{
public:
    std::string bytes;

    // read and seek are never asked for, because the compatibility object only writes; tell
    // reports the byte count so far.
    tresult PLUGIN_API read (void*, int32, int32*) override { return kNotImplemented; }
    tresult PLUGIN_API write (void* buffer, int32 count, int32* written) override
    {
        // A negative count is refused rather than cast to a huge size_t.
        if (buffer == nullptr || count < 0) return kInvalidArgument;
        bytes.append ((const char*) buffer, (size_t) count);
        if (written != nullptr) *written = count;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64, int32, int64*) override { return kNotImplemented; }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr) *pos = (int64) bytes.size();
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\') { out += '\\'; out += (char) c; }
        else if (c < 0x20) { char u[8]; std::snprintf (u, sizeof u, "\\u%04x", c); out += u; }
        else out += (char) c;
    }
    return out + "\"";
}

// The SDK writes class IDs as 32 hex digits in the TUID's byte order (non-COM layout).
std::string cidText (const TUID cid)
{
    std::string out;
    char hex[3];
    for (int i = 0; i < 16; ++i)
    {
        // Each byte goes through unsigned char first so that a negative char prints as two digits:
        // -1 becomes FF, not FFFFFFFF.
        std::snprintf (hex, sizeof hex, "%02X", (unsigned) (unsigned char) cid[i]);
        out += hex;
    }
    return out;
}

std::string subCategoryArray (const std::string& list)
{
    std::string out = "[";
    std::stringstream parts (list);
    std::string part;
    bool first = true;
    // Splits the '|'-separated list and drops empty parts: 'Fx|Dynamics' gives ["Fx", "Dynamics"],
    // 'Fx||' gives ["Fx"], and an empty list gives [].
    while (std::getline (parts, part, '|'))
    {
        if (part.empty()) continue;
        out += (first ? "" : ", ") + quoted (part);
        first = false;
    }
    return out + "]";
}

std::string boolText (bool b) { return b ? "true" : "false"; }

// Prints the reason and returns 1, so a caller can either return the result or store it in status.
int fail (const std::string& why)
{
    std::cerr << "velmo-moduleinfo: " << why << "\n";
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return fail ("usage: velmo-moduleinfo BUNDLE.vst3 VERSION");
    std::string bundle = argv[1];
    // Trailing slashes are dropped so that 'Foo.vst3/' still yields the bundle name; a lone '/' is
    // kept.
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    const std::string version = argv[2];
    const auto slash = bundle.find_last_of ('/');
    const std::string bundleName = bundle.substr (slash == std::string::npos ? 0 : slash + 1);
    // The name must be longer than the suffix, so '.vst3' alone is refused. 'Foo.vst3' gives the
    // name 'Foo', and the tool looks for Contents/x86_64-linux/Foo.so.
    if (bundleName.size() <= 5 || bundleName.compare (bundleName.size() - 5, 5, ".vst3") != 0)
        return fail (bundle + " is not a .vst3 bundle");
    const std::string name = bundleName.substr (0, bundleName.size() - 5);
    const std::string so = bundle + "/Contents/x86_64-linux/" + name + ".so";

    void* handle = dlopen (so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return fail (dlerror());
    auto entry = (bool (*) (void*)) dlsym (handle, "ModuleEntry");
    auto exit = (bool (*)()) dlsym (handle, "ModuleExit");
    auto getFactory = (IPluginFactory * (*) ()) dlsym (handle, "GetPluginFactory");
    // All three entry points are required. ModuleExit is looked up now so that it can be called
    // after the factory work whatever its outcome.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
        return fail (so + " lacks a VST3 entry point");
    if (! entry (handle))
        return fail ("ModuleEntry failed");

    // status holds the first failure so that the module is still shut down before main returns it.
    int status = 0;
    std::ostringstream json;
    if (IPluginFactory* factory = getFactory())
    {
        IPluginFactory2* f2 = nullptr;
        // IPluginFactory2 supplies each class's sub-categories, version and SDK version; whether
        // the query succeeded is judged only by f2.
        factory->queryInterface (IPluginFactory2_iid, (void**) &f2);
        PFactoryInfo info {};
        // A failure here sets status, which stops the class loop before its first pass. The
        // factory is still released and the module still unloaded below.
        if (factory->getFactoryInfo (&info) != kResultOk || f2 == nullptr)
            status = fail ("the factory gives no factory info or no IPluginFactory2");

        std::string classes, compatibility;
        // Classes are numbered from 0, and only the first gets no leading comma, so the array
        // stays valid JSON.
        for (int32 i = 0; status == 0 && i < factory->countClasses(); ++i)
        {
            PClassInfo2 c {};
            if (f2->getClassInfo2 (i, &c) != kResultOk)
            {
                status = fail ("no class info for class " + std::to_string (i));
                break;
            }
            // Snapshots are always written as an empty array.
            classes += std::string (i == 0 ? "" : ",\n") + "    {\n"
                       + "      \"CID\": " + quoted (cidText (c.cid)) + ",\n"
                       + "      \"Category\": " + quoted (c.category) + ",\n"
                       + "      \"Name\": " + quoted (c.name) + ",\n"
                       + "      \"Vendor\": " + quoted (c.vendor) + ",\n"
                       + "      \"Version\": " + quoted (c.version) + ",\n"
                       + "      \"SDKVersion\": " + quoted (c.sdkVersion) + ",\n"
                       + "      \"Sub Categories\": " + subCategoryArray (c.subCategories) + ",\n"
                       + "      \"Class Flags\": " + std::to_string (c.classFlags) + ",\n"
                       + "      \"Cardinality\": " + std::to_string (c.cardinality) + ",\n"
                       + "      \"Snapshots\": []\n"
                       + "    }";

            // Only a class of exactly this category is created. With several such classes, the
            // last one's JSON is kept.
            if (std::strcmp (c.category, "Plugin Compatibility Class") == 0)
            {
                void* object = nullptr;
                if (factory->createInstance (c.cid, IPluginCompatibility_iid, &object) != kResultOk || object == nullptr)
                {
                    status = fail ("the compatibility class cannot be created");
                    break;
                }
                auto* compat = static_cast<IPluginCompatibility*> (object);
                WriteOnlyStream stream;
                // The bytes are kept even when this call fails, but the status then stops both the
                // loop and the file write.
                if (compat->getCompatibilityJSON (&stream) != kResultOk)
                    status = fail ("the compatibility class gives no JSON");
                compat->release();
                compatibility = stream.bytes;
            }
        }
        if (f2 != nullptr) f2->release();
        // Released before the JSON is assembled; from here on, only values copied into info,
        // classes and compatibility are used.
        factory->release();

        const auto flags = info.flags;
        // The compatibility text is inserted verbatim, so it must already be valid JSON; with no
        // compatibility class it is an empty array. Each flag test yields an int that converts to
        // bool, so any set bit prints as true.
        json << "{\n"
             << "  \"Name\": " << quoted (name) << ",\n"
             << "  \"Version\": " << quoted (version) << ",\n"
             << "  \"Factory Info\": {\n"
             << "    \"Vendor\": " << quoted (info.vendor) << ",\n"
             << "    \"URL\": " << quoted (info.url) << ",\n"
             << "    \"E-Mail\": " << quoted (info.email) << ",\n"
             << "    \"Flags\": {\n"
             << "      \"Unicode\": " << boolText (flags & PFactoryInfo::kUnicode) << ",\n"
             << "      \"Classes Discardable\": " << boolText (flags & PFactoryInfo::kClassesDiscardable) << ",\n"
             << "      \"Component Non Discardable\": " << boolText (flags & PFactoryInfo::kComponentNonDiscardable) << "\n"
             << "    }\n"
             << "  },\n"
             << "  \"Compatibility\": " << (compatibility.empty() ? "[]" : compatibility) << ",\n"
             << "  \"Classes\": [\n" << classes << "\n  ]\n"
             << "}\n";
    }
    else
    {
        status = fail ("GetPluginFactory returned nothing");
    }
    // ModuleExit and dlclose run whether or not the factory gave anything, and before any file is
    // touched. So a failure leaves an existing moduleinfo.json as it was.
    exit();
    dlclose (handle);
    if (status != 0)
        return status;

    const std::string out = bundle + "/Contents/Resources/moduleinfo.json";
    // The file is truncated, so an older one is replaced whole. If the Resources folder is
    // missing, the open fails and the flush check below reports it.
    std::ofstream file (out, std::ios::binary | std::ios::trunc);
    file << json.str();
    if (! file.flush())
        return fail ("cannot write " + out);
    return 0;
}
