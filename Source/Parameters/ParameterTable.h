#pragma once

#include <cmath>

// The seventeen parameters in host order, and what their plain 0..1 values mean.
// No framework types: the core, the processor, the editor and velmo-render all read
// this one table.
namespace velmo
{
enum class ParameterKind { toggle, knob };

struct ParameterInfo
{
    const char* id;      // the host's parameter ID and the saved state's attribute
    const char* name;    // the host's name, also the editor's knob name
    ParameterKind kind;
    float defaultValue;
    // What the panel shows for a value v: scale * v + offset, in unit.
    double scale, offset;
    // Added by the signal path only, so that a time or a corner never reaches zero.
    double guard;
    const char* unit;    // nullptr for a switch
    int decimals;        // digits after the point when a value is written out as text

    constexpr double shown (double v) const noexcept { return scale * v + offset; }
    // The same two operations, with the guard folded into the offset beforehand.
    constexpr double physical (double v) const noexcept { return scale * v + (offset + guard); }
};

namespace parameter
{
enum Index : int
{
    enable, hpf, lpf, chLink, peakRms, threshold, ratio, knee, attack, release,
    sideChain, midSide, autoRelease, limit, input, output, dryWet, count
};
} // namespace parameter

inline constexpr ParameterInfo parameterTable[parameter::count] = {
    { "dbEnable",      "Enable",       ParameterKind::toggle, 1.0f,    1.0,     0.0,   0.0,  nullptr, 0 },
    { "dbHPF",         "HPF",          ParameterKind::knob,   0.0f,    20000.0, 0.0,   10.0, "Hz",    0 },
    { "dbLPF",         "LPF",          ParameterKind::knob,   1.0f,    20000.0, 0.0,   10.0, "Hz",    0 },
    { "dbCH_link",     "CH Link",      ParameterKind::knob,   0.7f,    100.0,   0.0,   0.0,  "%",     1 },
    { "dbPeakRMS",     "Peak/RMS",     ParameterKind::knob,   0.205f,  100.0,   0.0,   0.0,  "%",     1 },
    { "dbThreshold",   "Threshold",    ParameterKind::knob,   0.879f,  50.0,    -50.0, 0.0,  "dB",    1 },
    { "dbRatio",       "Ratio",        ParameterKind::knob,   0.178f,  19.5,    0.5,   0.0,  ":1",    1 },
    { "dbKnee",        "Knee",         ParameterKind::knob,   0.0659f, 45.0,    0.0,   0.0,  "dB",    1 },
    { "dbAttack",      "Attack",       ParameterKind::knob,   0.01f,   50.0,    0.0,   0.01, "ms",    2 },
    { "dbRelease",     "Release",      ParameterKind::knob,   0.067f,  1500.0,  0.0,   0.1,  "ms",    1 },
    { "dbSideChain",   "Side Chain",   ParameterKind::toggle, 0.0f,    1.0,     0.0,   0.0,  nullptr, 0 },
    { "dbMS",          "M/S",          ParameterKind::toggle, 0.0f,    1.0,     0.0,   0.0,  nullptr, 0 },
    { "dbAutoRelease", "Auto Release", ParameterKind::toggle, 0.0f,    1.0,     0.0,   0.0,  nullptr, 0 },
    { "dbLimit",       "Limit",        ParameterKind::toggle, 0.0f,    1.0,     0.0,   0.0,  nullptr, 0 },
    { "dbInput",       "Input",        ParameterKind::knob,   0.5f,    40.0,    -20.0, 0.0,  "dB",    1 },
    { "dbOutput",      "Output",       ParameterKind::knob,   0.5f,    40.0,    -20.0, 0.0,  "dB",    1 },
    { "dbDryWet",      "Dry/Wet",      ParameterKind::knob,   1.0f,    100.0,   0.0,   0.0,  "%",     1 },
};

constexpr const ParameterInfo& info (parameter::Index i) noexcept { return parameterTable[i]; }

// A knob's 0..1 value lies on this grid: the host's parameter snaps to it and the
// editor's knob steps by it.
inline constexpr double valueStep = 0.001;

// A switch is on from 0.5 up: a host may store any number in it.
constexpr bool isOn (float value) noexcept { return value >= 0.5f; }

// Levels below this count as silence: samples, filter outputs and meter readings.
inline constexpr double silenceLevel = 1e-8;
// Samples (after the input gain) and sidechain samples above this, and non-finite ones,
// are faults and count as silence: below it every square, sum, logarithm and gain the
// signal path takes stays finite, so no fault can reach the running state (+2000 dBFS
// is far beyond any real signal).
inline constexpr double faultLevel = 1e100;

inline double dbToGain (double db) noexcept
{
    constexpr double ln10 = 2.302585092994046;
    return std::exp (db / 20.0 * ln10);
}
} // namespace velmo
