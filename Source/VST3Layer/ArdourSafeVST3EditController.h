#pragma once

// Included by VST3Wrapper.cpp after the library's wrapper, whose controller it extends.
#include "AudioThreadSafeVST3EditController.h"

#include <atomic>

namespace juce
{
// Stands between the controller and the host's component handler: passes every call on,
// except a request to re-read parameter values while it is told to hold those back.
// Installed once, when the host gives its handler, so that nothing another thread reads
// (an editor gesture reaches the handler from the message thread) changes meanwhile.
class RestartHoldingHandler final : public Vst::IComponentHandler
{
public:
    ~RestartHoldingHandler() { forwardTo (nullptr); }

    // The host's setup calls only.
    void forwardTo (Vst::IComponentHandler* handler)
    {
        if (handler != nullptr)
            handler->addRef();
        if (host != nullptr)
            host->release();
        host = handler;
    }

    void holdBackValueRestarts (bool hold) noexcept { holding.store (hold, std::memory_order_release); }

    tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override
    {
        if (holding.load (std::memory_order_acquire))
            flags &= ~Vst::kParamValuesChanged;
        if (flags == 0)
            return kResultOk;
        return host != nullptr ? host->restartComponent (flags) : kResultFalse;
    }

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return host != nullptr ? host->beginEdit (id) : kResultFalse; }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue v) override { return host != nullptr ? host->performEdit (id, v) : kResultFalse; }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return host != nullptr ? host->endEdit (id) : kResultFalse; }

    // The host's other handler interfaces (IComponentHandler2 and on) are the host's own.
    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (wanted, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        if (host != nullptr)
            return host->queryInterface (wanted, obj);
        *obj = nullptr;
        return kNoInterface;
    }

    // Counted so that the host's handler is let go when the library lets go of this one.
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        const int left = --references;
        if (left == 0)
            forwardTo (nullptr);
        return (Steinberg::uint32) left;
    }

private:
    Vst::IComponentHandler* host = nullptr;
    std::atomic<bool> holding { false };
    std::atomic<int> references { 0 };
};

// The library's controller tells the host about a new state (restartComponent) from
// inside setComponentState, and answers kNotImplemented although it took the values
// over. Ardour 7.3 holds its plug-in lock while it hands us a state, and its
// restartComponent waits for that same lock: every preset load froze it. Ardour reads
// the values itself once a controller says it took them (kResultOk). So on Ardour's VST3
// host the call goes without the restart and says what happened; other hosts, some of
// which read the values only when told (JUCE's hosting, the SDK's preset loader), see
// the library's call.
class ArdourSafeVST3EditController final : public AudioThreadSafeVST3EditController
{
public:
    using AudioThreadSafeVST3EditController::AudioThreadSafeVST3EditController;

    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        onArdoursHost = isArdoursVst3Host (context);
        return AudioThreadSafeVST3EditController::initialize (context);
    }

    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
    {
        // Cleared first, so that the library asks the new handler for its other interfaces.
        AudioThreadSafeVST3EditController::setComponentHandler (nullptr);
        if (handler == nullptr)
            return kResultTrue;
        forwarder.forwardTo (handler);
        return AudioThreadSafeVST3EditController::setComponentHandler (&forwarder);
    }

    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        if (! onArdoursHost)
            return AudioThreadSafeVST3EditController::setComponentState (state);

        forwarder.holdBackValueRestarts (true);
        AudioThreadSafeVST3EditController::setComponentState (state);
        forwarder.holdBackValueRestarts (false);
        return kResultOk;
    }

private:
    // Products built on Ardour's engine (Ardour itself, Harrison's Mixbus) share its VST3
    // host and report each its own product name. That host's context answers a query for
    // PreSonus's context info provider (an interface of the component handler) with
    // kResultOk and no object, for plug-ins that ask the wrong object; no other host we
    // know of does.
    static bool isArdoursVst3Host (FUnknown* context)
    {
        FUnknownPtr<Vst::IHostApplication> host (context);
        if (host == nullptr)
            return false;
        static const TUID contextInfoProvider = INLINE_UID (0x483E61EA, 0x17994494, 0x8199A35A, 0xEBB35E3C);
        void* provider = nullptr;
        const auto answer = host->queryInterface (contextInfoProvider, &provider);
        if (provider != nullptr)
        {
            static_cast<FUnknown*> (provider)->release();
            return false;
        }
        return answer == kResultOk;
    }

    RestartHoldingHandler forwarder;
    bool onArdoursHost = false;
};
} // namespace juce
