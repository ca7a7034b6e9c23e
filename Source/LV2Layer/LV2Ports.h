#pragma once

#include "Parameters/ParameterTable.h"

#include <cstdint>

// The bundle's port numbers. The library's client numbers its own ports from the
// processor's channels (main in, sidechain, main out, then its atom and control
// ports); the parameters follow as control ports of ours. LV2Turtle.cpp writes them
// from the same constants and checks them against the processor.
namespace velmo::lv2
{
#define VELMO_LV2_UI_URI JucePlugin_LV2URI "#ui"

namespace port
{
inline constexpr uint32_t mainInLeft = 0, mainInRight = 1, sideLeft = 2, sideRight = 3,
                          outLeft = 4, outRight = 5,
                          events = 6, notifications = 7, latency = 8, freeWheeling = 9, enabled = 10,
                          firstParameter = 11,
                          count = firstParameter + velmo::parameter::count;
inline constexpr uint32_t audioInputs = 4, audioOutputs = 2;
} // namespace port

// The library's event ports must hold a patch message for every parameter; this is
// the size its own description asks hosts for.
inline constexpr uint32_t eventPortMinimumSize = velmo::parameter::count * 72 + 8192;

// The library's property IRI for a parameter, which its client reads in patch:Set.
inline const char* const propertySeparator = ":";
} // namespace velmo::lv2
