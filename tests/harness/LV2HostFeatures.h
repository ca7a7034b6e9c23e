#pragma once

// The URID map, buffer-size options and host features that JUCE's LV2 plug-in refuses
// to instantiate without, for the lilv test host and the state fuzzer alike. Plain LV2
// headers only, so that the fuzzer needs neither lilv nor JUCE for it.
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmo::test
{
class UridMap
{
public:
    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*> (h)->unmap (u); } };

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// Neither copied nor moved: the features point into it.
class Lv2HostFeatures
{
public:
    Lv2HostFeatures();
    Lv2HostFeatures (const Lv2HostFeatures&) = delete;
    Lv2HostFeatures& operator= (const Lv2HostFeatures&) = delete;

    // Null-terminated, as instantiate() and the state interface take them.
    const LV2_Feature* const* get() const { return features.data(); }

    UridMap urids;
    // The plug-in reads them when it is instantiated: set them before that.
    int32_t maxBlockLength = 0, minBlockLength = 1, sequenceSize = 65536;

    // A block-length option in another form than the four-byte atom:Int above.
    struct BlockLengthOption
    {
        const char* key;  // e.g. LV2_BUF_SIZE__maxBlockLength
        const char* type; // e.g. LV2_ATOM__Long
        std::vector<uint8_t> value;
    };
    // The block-length options given instead of the two above; before instantiating.
    void setBlockLengthOptions (std::vector<BlockLengthOption>);

private:
    void makeOptions();

    std::vector<BlockLengthOption> blockLengthOptions;
    std::vector<LV2_Options_Option> options;
    std::array<LV2_Feature, 4> featureStore;
    std::array<const LV2_Feature*, 5> features;
};
} // namespace velmo::test
