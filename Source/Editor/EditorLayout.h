#pragma once

#include "Parameters/ParameterTable.h"
#include "PluginEditor.h"

#include <cstddef>
#include <iterator>
#include <memory>

// Where everything sits on the panel, in panel pixels (the 1x artwork's).
namespace velmo::layout
{
namespace P = velmo::parameter;
using Editor = VelmoCompressorAudioProcessorEditor;

inline constexpr int panelWidth = 960, panelHeight = 512;

// The numeric displays in painting order, in the order of displayValues().
struct DisplayPlace
{
    int shows; // an Editor::Readout, or a knob's parameter index
    int x, y;
    bool integerFormat;
    int cells;
    bool signedDisplay;

    // Everything a value can put there: the cells of 12-pixel glyphs 22 rows high, and
    // the sign's 10 pixels.
    juce::Rectangle<int> area() const { return { x, y, cells * 12 + (signedDisplay ? 10 : 0), 22 }; }
};

inline constexpr DisplayPlace displayPlaces[] = {
    { P::hpf, 51, 229, true, 5, false },                 { P::lpf, 150, 229, true, 5, false },
    { P::chLink, 63, 405, true, 3, false },              { P::peakRms, 162, 405, true, 3, false },
    { P::threshold, 298, 229, false, 4, true },          { P::ratio, 405, 229, false, 4, false },
    { P::knee, 507, 229, false, 4, false },              { P::attack, 290, 405, false, 5, false },
    { P::release, 385, 405, true, 5, false },            { Editor::peakInReadout, 655, 280, false, 4, true },
    { Editor::peakOutReadout, 755, 280, false, 4, true }, { Editor::peakGRReadout, 860, 280, false, 4, false },
    { P::input, 655, 435, false, 4, true },              { P::output, 755, 435, false, 4, true },
    { P::dryWet, 852, 435, true, 3, true },
};
static_assert (std::size (displayPlaces) == Editor::numDisplays, "one place for each numeric display");

// The RESET buttons (input, output, gain reduction): where each takes clicks, and where
// its pressed plate is painted.
inline const juce::Rectangle<int> resetButtonAreas[3] = { { 643, 305, 60, 20 }, { 743, 305, 60, 20 },
                                                          { 843, 305, 60, 20 } };
inline const juce::Rectangle<int> resetPlateAreas[3] = { { 645, 306, 56, 17 }, { 744, 306, 56, 17 },
                                                         { 842, 306, 56, 17 } };

// The logo's top-left corner (its size is its image's), and the update badge over it.
inline const juce::Point<int> logoPosition { 630, 6 };
inline const juce::Rectangle<int> badgeArea { 930, 6, 24, 24 };

// The columns of the LED bars in Editor::Bar order: 18 x 178 strips. The level bars
// grow up from a column's bottom, the gain-reduction bar down from its top.
inline const juce::Rectangle<int> barColumns[Editor::numBars] = { { 645, 91, 18, 178 }, { 701, 91, 18, 178 },
                                                                  { 745, 91, 18, 178 }, { 800, 91, 18, 178 },
                                                                  { 871, 93, 18, 178 } };

// The knobs in the host's order, which is the panel's: where each sits and how it turns.
// IDs, names and defaults are the parameter table's.
inline constexpr int knobSize = 66;
struct KnobPlace
{
    P::Index parameter;
    int x, y;
    int dragDistance;
    double midPoint; // value at half rotation; 0 when the skew is given directly
    double skew;
};

inline constexpr KnobPlace knobPlaces[] = {
    { P::hpf, 48, 151, 200, 0.1, 1.0 },        { P::lpf, 148, 151, 200, 0.2, 1.0 },
    { P::chLink, 48, 328, 200, 0.5, 1.0 },     { P::peakRms, 148, 328, 200, 0.5, 1.0 },
    { P::threshold, 289, 151, 300, 0.5, 1.0 }, { P::ratio, 389, 151, 200, 0.0, 0.5 },
    { P::knee, 489, 151, 200, 0.2, 1.0 },      { P::attack, 289, 328, 300, 0.0, 0.5 },
    { P::release, 389, 328, 300, 0.15, 1.0 },  { P::input, 649, 358, 200, 0.5, 1.0 },
    { P::output, 748, 358, 200, 0.5, 1.0 },    { P::dryWet, 847, 358, 200, 0.5, 1.0 },
};

template <typename Look>
std::unique_ptr<CustomLookAndFeel> makeLook()
{
    return std::make_unique<Look>();
}

// The switches in the host's order: the click area, and for a mode the face that is
// painted lit over exactly that area while it is on. The power switch has no face of its
// own: it chooses between the dark and the lit panel.
struct SwitchPlace
{
    P::Index parameter;
    int x, y, width, height;
    int litFace; // art number, 0 for none
    std::unique_ptr<CustomLookAndFeel> (*look)();

    juce::Rectangle<int> area() const { return { x, y, width, height }; }
};

inline constexpr SwitchPlace switchPlaces[] = {
    { P::enable, 43, 16, 40, 40, 0, makeLook<CustomLookAndFeel_EnableBtn> },
    { P::sideChain, 500, 304, 98, 39, 14, makeLook<CustomLookAndFeel_SideChainBtn> },
    { P::midSide, 500, 346, 98, 39, 11, makeLook<CustomLookAndFeel_MSBtn> },
    { P::autoRelease, 500, 388, 98, 39, 1, makeLook<CustomLookAndFeel_AutoReleaseBtn> },
    { P::limit, 500, 431, 98, 39, 9, makeLook<CustomLookAndFeel_LimitBtn> },
};
inline constexpr std::size_t powerSwitchPlace = 0;
static_assert (switchPlaces[powerSwitchPlace].parameter == P::enable && switchPlaces[powerSwitchPlace].litFace == 0);

template <typename Place, std::size_t n>
constexpr bool placesInHostOrder (const Place (&places)[n], velmo::ParameterKind kind)
{
    std::size_t next = 0;
    for (int i = 0; i < P::count; ++i)
        if (velmo::parameterTable[i].kind == kind)
            if (next == n || places[next++].parameter != i)
                return false;
    return next == n;
}
static_assert (placesInHostOrder (knobPlaces, velmo::ParameterKind::knob),
               "knobPlaces must follow the parameter table's knobs");
static_assert (placesInHostOrder (switchPlaces, velmo::ParameterKind::toggle),
               "switchPlaces must follow the parameter table's switches");
} // namespace velmo::layout
