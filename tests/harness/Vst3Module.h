/*
 * Opens the bundle's x86-64 Linux shared object, runs its ModuleEntry and keeps the factory that
 * GetPluginFactory returns. The destructor releases the factory, runs ModuleExit and closes the
 * library. A failed step leaves handle or factory null. Copying is deleted so that one handle is
 * never closed twice.
 */
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

#include <dlfcn.h>

#include <string>

namespace velmo::test
{
// A VST3 bundle loaded as a host loads it: dlopen + ModuleEntry + GetPluginFactory,
// undone in reverse order.
struct Vst3Module
{
    void* handle = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;

    explicit Vst3Module (const std::string& bundlePath)
    {
        const auto so = bundlePath + "/Contents/x86_64-linux/VelmoCompressor.so";
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than
        // mid-test.
        handle = dlopen (so.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        if (auto entry = (bool (*) (void*)) dlsym (handle, "ModuleEntry"))
            entry (handle);
        if (auto get = (Steinberg::IPluginFactory* (*)()) dlsym (handle, "GetPluginFactory"))
            factory = get();
    }
    ~Vst3Module()
    {
        // The factory is released while its library is still loaded.
        if (factory != nullptr) factory->release();
        if (handle != nullptr)
        {
            if (auto exit = (bool (*)()) dlsym (handle, "ModuleExit"))
                exit();
            dlclose (handle);
        }
    }
    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    // The first class, created and initialised as a host does; null on any failure.
    Steinberg::Vst::IComponent* initialisedComponent()
    {
        Steinberg::PClassInfo component;
        // Class 0 is taken to be the component, and it is initialised with no host context.
        if (factory == nullptr || factory->getClassInfo (0, &component) != Steinberg::kResultOk)
            return nullptr;
        auto* c = create<Steinberg::Vst::IComponent> (component.cid);
        if (c != nullptr && c->initialize (nullptr) != Steinberg::kResultOk)
        {
            c->release();
            return nullptr;
        }
        return c;
    }

    template <typename Interface>
    Interface* create (const Steinberg::TUID cid)
    {
        void* obj = nullptr;
        // The instance comes back already as the requested interface, so no queryInterface is
        // needed.
        if (factory->createInstance (cid, Interface::iid, &obj) != Steinberg::kResultOk)
            return nullptr;
        return static_cast<Interface*> (obj);
    }
};
} // namespace velmo::test
