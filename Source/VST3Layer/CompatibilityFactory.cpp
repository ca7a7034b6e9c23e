// Hosts ask the factory for a "Plugin Compatibility Class" to learn which older classes
// a plug-in replaces. The VST3 wrapper of our JUCE version does not register one, so the
// exported entry point wraps the wrapper's factory (whose entry point the build renames
// to juceGetPluginFactory) and adds that third class.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <cstring>
#include <string>

using namespace Steinberg;

// Provided by the library's wrapper under the renamed entry point; each call hands over one
// reference, which the factory below keeps and gives back in its destructor.
extern "C" IPluginFactory* PLUGIN_API juceGetPluginFactory();

namespace
{
// The compatibility query interface, newer than the SDK that comes with our JUCE.
class IPluginCompatibility : public FUnknown
{
public:
    // Writes the list of replaced classes as JSON into the host's stream.
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
    static const FUID iid;
};
DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
DEF_CLASS_IID (IPluginCompatibility)

const char compatibilityCategory[] = "Plugin Compatibility Class";

// 0xABCDEF01 0xC0DEF00D, then the manufacturer and plug-in codes as ASCII
const TUID compatibilityClassId = { (char) 0xAB, (char) 0xCD, (char) 0xEF, (char) 0x01,
                                    (char) 0xC0, (char) 0xDE, (char) 0xF0, (char) 0x0D,
                                    'M', 'a', 'n', 'u', 'C', 'm', 'k', 'k' };

// Compares a queried id with the id that an interface declares; used by both query methods below.
template <typename Interface>
bool iidMatches (const TUID iid)
{
    return FUnknownPrivate::iidEqual (iid, Interface::iid);
}

// Answers the compatibility query. Instances come only from CompatibilityFactory::createInstance,
// which keeps one alive only when the host asked for an interface it has.
class Compatibility final : public IPluginCompatibility
{
public:
    // We supply no VST3 client extensions, so the component replaces no other class.
    // The SDK's reader wants at least one old class in every entry it finds, so the
    // list has no entry at all rather than one with an empty "Old".
    Compatibility() : json ("[]") {}

    tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;
        int32 written = 0;
        // The whole string goes out in one write, and the stream's own result is what the host
        // sees.
        return stream->write ((void*) json.data(), (int32) json.size(), &written);
    }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        // Only this interface and FUnknown are served; a successful query adds a reference that
        // the caller must release.
        if (iidMatches<IPluginCompatibility> (queried) || iidMatches<FUnknown> (queried))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;
        if (remaining == 0)
            delete this;
        return remaining;
    }

private:
    std::string json;
    // Starts at 1 for whoever created the object, so that reference has to be released once.
    std::atomic<uint32> refCount { 1 };
};

class CompatibilityFactory;
// The one factory shared by every call to GetPluginFactory; cleared when its last reference goes,
// so the next call builds a new one.
CompatibilityFactory* activeFactory = nullptr;

class CompatibilityFactory final : public IPluginFactory3
{
public:
    explicit CompatibilityFactory (IPluginFactory* juceFactory) : inner (juceFactory)
    {
        // Each query that succeeds adds a reference, released in the destructor; a factory without
        // the newer interface leaves the pointer null.
        inner->queryInterface (IPluginFactory2::iid, (void**) &inner2);
        inner->queryInterface (IPluginFactory3::iid, (void**) &inner3);
    }

    ~CompatibilityFactory()
    {
        if (inner3 != nullptr) inner3->release();
        if (inner2 != nullptr) inner2->release();
        inner->release();
    }

    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        // Offers a factory interface only when the wrapped factory has it too. For example, if
        // inner3 is null, a query for IPluginFactory3 fails, while IPluginFactory still succeeds.
        if (iidMatches<IPluginFactory3> (queried) || iidMatches<IPluginFactory2> (queried)
            || iidMatches<IPluginFactory> (queried) || iidMatches<FUnknown> (queried))
        {
            // Single inheritance chain: one pointer serves every base.
            if ((iidMatches<IPluginFactory3> (queried) && inner3 == nullptr)
                || (iidMatches<IPluginFactory2> (queried) && inner2 == nullptr))
            {
                *obj = nullptr;
                return kNoInterface;
            }
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;
        if (remaining == 0)
        {
            activeFactory = nullptr;
            delete this;
        }
        return remaining;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }

    // The compatibility class takes the index just past the wrapper's classes: with 2 classes
    // there, countClasses gives 3 and index 2 is ours.
    int32 PLUGIN_API countClasses() override { return inner->countClasses() + 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        // Any other index, out of range included, is left to the wrapped factory to answer or
        // refuse.
        if (! isCompatibilityIndex (index))
            return inner->getClassInfo (index, info);
        if (info == nullptr)
            return kInvalidArgument;
        *info = PClassInfo (compatibilityClassId, PClassInfo::kManyInstances, compatibilityCategory, JucePlugin_Name);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (! isCompatibilityIndex (index))
            return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;
        if (info == nullptr)
            return kInvalidArgument;
        *info = compatibilityInfo2();
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (! isCompatibilityIndex (index))
            return inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented;
        if (info == nullptr)
            return kInvalidArgument;
        *info = PClassInfoW();
        // Builds the ASCII description once and converts it, so both info forms stay the same.
        info->fromAscii (compatibilityInfo2());
        return kResultOk;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString wanted, void** obj) override
    {
        // Only an exact match of the compatibility class id is built here; every other id, and a
        // null one, goes to the wrapped factory.
        if (cid == nullptr || ! FUnknownPrivate::iidEqual (cid, compatibilityClassId))
            return inner->createInstance (cid, wanted, obj);

        auto* instance = new Compatibility();
        // The query adds the caller's reference, and the release below drops the creator's. If the
        // query fails, the count reaches 0, the object is deleted and obj is left null.
        const auto result = instance->queryInterface (wanted, obj);
        instance->release();
        return result;
    }

private:
    bool isCompatibilityIndex (int32 index) { return index == inner->countClasses(); }

    static PClassInfo2 compatibilityInfo2()
    {
        return PClassInfo2 (compatibilityClassId, PClassInfo::kManyInstances, compatibilityCategory,
                            JucePlugin_Name, 0, "", JucePlugin_Manufacturer, JucePlugin_VersionString,
                            kVstVersionString);
    }

    IPluginFactory* inner;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
    std::atomic<uint32> refCount { 1 };
};
} // namespace

// Exported entry point that hosts call. Every call returns the same live factory with one more
// reference, which the host releases.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (activeFactory == nullptr)
    {
        // If the wrapper yields no factory, none is created and null is returned.
        if (auto* juceFactory = juceGetPluginFactory())
            activeFactory = new CompatibilityFactory (juceFactory);
    }
    else
    {
        activeFactory->addRef();
    }
    return activeFactory;
}
