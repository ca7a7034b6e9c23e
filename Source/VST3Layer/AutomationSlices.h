#pragma once

#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <algorithm>
#include <limits>

namespace velmo::vst3
{
// Cuts a host's block where its parameter points lie, so that each point takes effect at
// its own frame, as if the host had split the block there. The host's queues are read in
// place: nothing is copied or allocated, however many points there are.
// The work per block is bounded: a block is cut into at most maxSlices slices, and points
// that would need more take effect at the start of the last one, the nearest earlier
// frame that fits. Queues beyond the first maxQueues take effect at the block's start,
// where the library's own wrapper applies every queue. A point at or beyond the block's
// end takes effect after the block.
class AutomationSlices
{
public:
    static constexpr int maxSlices = 256;
    static constexpr int maxQueues = 64;

    // A block that cannot be cut is one slice, with all its points at its start.
    AutomationSlices (Steinberg::Vst::IParameterChanges* hostChanges, Steinberg::int32 blockLength, bool cuttable) noexcept
        : changes (hostChanges), numSamples (blockLength), canCut (cuttable)
    {
        const Steinberg::int32 count = changes != nullptr ? changes->getParameterCount() : 0;
        for (Steinberg::int32 i = 0; i < count; ++i)
            if (auto* queue = changes->getParameterData (i))
            {
                if (queues == maxQueues)
                {
                    firstUntracked = i;
                    break;
                }
                cursors[queues++] = { queue, queue->getPointCount(), 0 };
            }
    }

    // Applies the points due at the next slice's start through apply (id, value) and gives
    // the slice as [start, end). False once the block is done; the points beyond its end
    // have then been applied too.
    template <typename Apply>
    bool next (Steinberg::int32& start, Steinberg::int32& end, Apply&& apply)
    {
        if (slices > 0 && position >= numSamples)
        {
            if (! finished)
                applyUpTo (std::numeric_limits<Steinberg::int32>::max(), apply);
            finished = true;
            return false;
        }
        if (slices == 0)
            applyUntracked (apply);

        const bool last = ! canCut || slices + 1 >= maxSlices;
        applyUpTo (last ? std::max<Steinberg::int32> (numSamples - 1, 0) : position, apply);
        start = position;
        end = last ? numSamples : std::min (nextOffset(), numSamples);
        position = std::max (end, start);
        ++slices;
        return true;
    }

private:
    struct Cursor
    {
        Steinberg::Vst::IParamValueQueue* queue = nullptr;
        Steinberg::int32 points = 0, next = 0;
    };

    // Points come in the order of their offsets; one out of order is taken with the next.
    template <typename Apply>
    void applyUpTo (Steinberg::int32 frame, Apply& apply)
    {
        for (int q = 0; q < queues; ++q)
        {
            Cursor& c = cursors[q];
            for (; c.next < c.points; ++c.next)
            {
                Steinberg::int32 offset = 0;
                Steinberg::Vst::ParamValue value = 0.0;
                if (c.queue->getPoint (c.next, offset, value) != Steinberg::kResultTrue)
                {
                    c.next = c.points;
                    break;
                }
                if (offset > frame)
                    break;
                apply (c.queue->getParameterId(), value);
            }
        }
    }

    Steinberg::int32 nextOffset() const
    {
        Steinberg::int32 nearest = numSamples;
        for (int q = 0; q < queues; ++q)
        {
            const Cursor& c = cursors[q];
            Steinberg::int32 offset = 0;
            Steinberg::Vst::ParamValue value = 0.0;
            if (c.next < c.points && c.queue->getPoint (c.next, offset, value) == Steinberg::kResultTrue)
                nearest = std::min (nearest, offset);
        }
        return nearest;
    }

    template <typename Apply>
    void applyUntracked (Apply& apply)
    {
        const Steinberg::int32 count = firstUntracked >= 0 ? changes->getParameterCount() : 0;
        for (Steinberg::int32 i = std::max<Steinberg::int32> (firstUntracked, 0); i < count; ++i)
            if (auto* queue = changes->getParameterData (i))
                for (Steinberg::int32 p = 0; p < queue->getPointCount(); ++p)
                {
                    Steinberg::int32 offset = 0;
                    Steinberg::Vst::ParamValue value = 0.0;
                    if (queue->getPoint (p, offset, value) == Steinberg::kResultTrue)
                        apply (queue->getParameterId(), value);
                }
    }

    Steinberg::Vst::IParameterChanges* const changes;
    const Steinberg::int32 numSamples;
    const bool canCut;
    Cursor cursors[maxQueues];
    int queues = 0;
    Steinberg::int32 firstUntracked = -1;
    Steinberg::int32 position = 0;
    int slices = 0;
    bool finished = false;
};
} // namespace velmo::vst3
