/*
 * Gives the plug-in its host side: UridMap hands out ids from 1 in order of first request and maps
 * them back, and Lv2HostFeatures rebuilds its options list and feature array, which point at its
 * own fields, whenever the block-length options change.
 */
#include "LV2HostFeatures.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

namespace velmo::test
{
LV2_URID UridMap::map (const char* uri)
{
    // emplace inserts only on a URI's first sight, and the id is the count so far plus one, so the
    // first URI gets 1 and the second 2, and uris[id - 1] always holds the URI of id.
    const auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size() + 1);
    if (added)
        uris.push_back (uri);
    return it->second;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    // Id 0 and any id above the count give null.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

Lv2HostFeatures::Lv2HostFeatures()
{
    makeOptions();
}

void Lv2HostFeatures::setBlockLengthOptions (std::vector<BlockLengthOption> given)
{
    blockLengthOptions = std::move (given);
    makeOptions();
}

void Lv2HostFeatures::makeOptions()
{
    const auto intType = urids.map (LV2_ATOM__Int);
    options.clear();
    if (blockLengthOptions.empty())
    {
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlockLength });
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlockLength });
    }
    for (const auto& o : blockLengthOptions)
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (o.key), (uint32_t) o.value.size(), urids.map (o.type), o.value.data() });
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize });
    // The all-zero entry ends the options array.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    // The options feature points into the options vector's storage, which push_back may move, so
    // the features are rebuilt on every call.
    featureStore = { { { LV2_URID__map, &urids.mapFeature },
                       { LV2_URID__unmap, &urids.unmapFeature },
                       { LV2_OPTIONS__options, options.data() },
                       { LV2_BUF_SIZE__boundedBlockLength, nullptr } } };
    features = { &featureStore[0], &featureStore[1], &featureStore[2], &featureStore[3], nullptr };
}
} // namespace velmo::test
