#pragma once

#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>

namespace velmo
{
// The parameter changes a host hands a VST3 process() call, one value per parameter
// (the last one given), all at the block's start.
class ParameterChanges : public Steinberg::Vst::IParameterChanges
{
public:
    void clear() noexcept { used = 0; }
    void set (Steinberg::Vst::ParamID id, double value)
    {
        Steinberg::int32 index = 0;
        if (auto* queue = addParameterData (id, index))
            queue->addPoint (0, value, index);
    }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override
    {
        for (index = 0; index < used; ++index)
            if (queues[(size_t) index].id == id)
                return &queues[(size_t) index];
        if (used == (Steinberg::int32) queues.size())
            return nullptr;
        queues[(size_t) used] = Queue {};
        queues[(size_t) used].id = id;
        index = used;
        return &queues[(size_t) used++];
    }
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        return answer (this, iid, Steinberg::Vst::IParameterChanges::iid, object);
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }   // lives as long as its owner
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    struct Queue : Steinberg::Vst::IParamValueQueue
    {
        Steinberg::Vst::ParamID id = 0;
        Steinberg::Vst::ParamValue last = 0.0;
        Steinberg::int32 points = 0;

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return points; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32, Steinberg::int32& offset, Steinberg::Vst::ParamValue& value) override
        {
            if (points == 0)
                return Steinberg::kResultFalse;
            offset = 0;
            value = last;
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override
        {
            last = value;
            points = 1;
            index = 0;
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
        {
            return answer (this, iid, Steinberg::Vst::IParamValueQueue::iid, object);
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    template <typename Interface>
    static Steinberg::tresult answer (Interface* self, const Steinberg::TUID iid, const Steinberg::TUID own, void** object)
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, own) || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            *object = self;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    std::array<Queue, 64> queues;
    Steinberg::int32 used = 0;
};
} // namespace velmo
