// libFuzzer target for the host's way into saved state: IComponent::setState of the
// built bundle, where the wrapper reads its own framing before our state reader sees
// the block. Any bytes must be taken or ignored, never crash or hang, and the component
// must still save a complete state afterwards.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop
#include "../harness/Vst3MemoryStream.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Steinberg;

namespace
{
// One component for the whole run, as a host keeps one through many project loads.
Vst::IComponent* loadComponent()
{
    void* handle = dlopen (VELMO_BUNDLE_PATH "/Contents/x86_64-linux/VelmoCompressor.so", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        std::abort();
    if (auto entry = (bool (*) (void*)) dlsym (handle, "ModuleEntry"))
        entry (handle);
    auto get = (IPluginFactory* (*)()) dlsym (handle, "GetPluginFactory");
    IPluginFactory* factory = get != nullptr ? get() : nullptr;
    PClassInfo component;
    void* obj = nullptr;
    if (factory == nullptr || factory->getClassInfo (0, &component) != kResultOk
        || factory->createInstance (component.cid, Vst::IComponent::iid, &obj) != kResultOk)
        std::abort();
    auto* c = static_cast<Vst::IComponent*> (obj);
    if (c->initialize (nullptr) != kResultOk)
        std::abort();
    return c;
}

Vst::IComponent& component()
{
    static Vst::IComponent* c = loadComponent();
    return *c;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    component(); // loaded before fuzzing so that its coverage counts
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;

    velmo_test::MemoryStream project;
    project.bytes.assign (data, data + size);
    component().setState (&project);

    velmo_test::MemoryStream saved;
    if (component().getState (&saved) != kResultOk || saved.bytes.size() < 176 + 9
        || std::memcmp (saved.bytes.data(), "VstW", 4) != 0 || std::memcmp (saved.bytes.data() + 176, "VC2!", 4) != 0)
        std::abort();
    return 0;
}
