/*
 * Holds the per-parameter point lists that a host passes to a VST3 plug-in's process call, in
 * fixed arrays that are reused from block to block. A caller clears it, then fills it with set for
 * one value held over the block, or with add for points at sample offsets. The plug-in reads it
 * back through getParameterCount, getParameterData and each queue's getPoint. Queues are found by
 * parameter id, so a second call for the same id extends that id's queue instead of opening
 * another. Reference counting does nothing, so the owner alone decides how long the object lives.
 */
#pragma once

#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>

namespace velmo
{
// The parameter changes a host hands a VST3 process() call: per parameter, points in
// the order of their offsets, a later point at the same offset replacing the earlier
// one, as the SDK's host classes keep them. Fixed room, so that filling and reading
// it allocates nothing.
class ParameterChanges : public Steinberg::Vst::IParameterChanges
{
public:
    static constexpr int maxQueues = 32, maxPoints = 256;

    // Only the count of used queues is reset; a queue's points are zeroed when addParameterData
    // hands that queue out again.
    void clear() noexcept { used = 0; }
    // One point, at the block's start, instead of any the parameter had.
    void set (Steinberg::Vst::ParamID id, double value)
    {
        Steinberg::int32 index = 0;
        if (auto* queue = addParameterData (id, index))
        {
            // The cast holds because addParameterData only returns entries of this object's own
            // queues array.
            static_cast<Queue*> (queue)->points = 0;
            queue->addPoint (0, value, index);
        }
    }
    void add (Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value)
    {
        Steinberg::int32 index = 0;
        if (auto* queue = addParameterData (id, index))
            queue->addPoint (offset, value, index);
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
        // Once all 32 queues hold other ids, a new id gets null, and set or add then drop its
        // point without any error.
        if (used == (Steinberg::int32) queues.size())
            return nullptr;
        queues[(size_t) used].id = id;
        queues[(size_t) used].points = 0;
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
        struct Point
        {
            Steinberg::int32 offset;
            Steinberg::Vst::ParamValue value;
        };
        Steinberg::Vst::ParamID id = 0;
        Steinberg::int32 points = 0;
        std::array<Point, maxPoints> point {};

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return points; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, Steinberg::Vst::ParamValue& value) override
        {
            if (index < 0 || index >= points)
                return Steinberg::kResultFalse;
            offset = point[(size_t) index].offset;
            value = point[(size_t) index].value;
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 offset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override
        {
            // A linear scan finds the first point at or after offset. For example, with points at
            // 0 and 64, an offset of 32 stops at index 1, and the point at 64 shifts up one slot.
            for (index = 0; index < points && point[(size_t) index].offset < offset; ++index) {}
            if (index < points && point[(size_t) index].offset == offset)
            {
                point[(size_t) index].value = value;
                return Steinberg::kResultOk;
            }
            // With 256 points stored, a new offset is refused, but a point at an offset already
            // present still replaces the old value.
            if (points == maxPoints)
                return Steinberg::kResultFalse;
            for (Steinberg::int32 i = points; i > index; --i)
                point[(size_t) i] = point[(size_t) i - 1];
            point[(size_t) index] = { offset, value };
            ++points;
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
        // Only this interface's own iid and FUnknown are answered, and the object is handed out
        // without taking a reference.
        if (Steinberg::FUnknownPrivate::iidEqual (iid, own) || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            *object = self;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    std::array<Queue, maxQueues> queues;
    Steinberg::int32 used = 0;
};
} // namespace velmo
