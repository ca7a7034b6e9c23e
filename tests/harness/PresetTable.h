#pragma once

// The factory presets' table, tools/generators/presets/presets.md, read as the tests of either
// format check it: each preset's name and the 0..1 values it sets.
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace velmo::test
{
struct TablePreset
{
    juce::String name;
    std::map<juce::String, float> values;   // parameter name -> 0..1 value
};

// A setting in the editor's units as the plug-in keeps it: the README's mapping from the
// knob's reading to the 0..1 value, on the parameter's 0.001 grid.
inline float presetValue (const juce::String& name, juce::String text)
{
    struct Knob { const char* name; const char* unit; double scale, offset; };
    static const Knob knobs[] = {
        { "HPF", "Hz", 20000, 0 },     { "LPF", "Hz", 20000, 0 },       { "CH Link", "%", 100, 0 },
        { "Peak/RMS", "%", 100, 0 },   { "Threshold", "dB", 50, -50 },  { "Ratio", ":1", 19.5, 0.5 },
        { "Knee", "dB", 45, 0 },       { "Attack", "ms", 50, 0 },       { "Release", "ms", 1500, 0 },
        { "Input", "dB", 40, -20 },    { "Output", "dB", 40, -20 },     { "Dry/Wet", "%", 100, 0 },
    };
    if (text == "on" || text == "off")
        return text == "on" ? 1.0f : 0.0f;
    for (const auto& k : knobs)
        if (name == k.name)
        {
            if (text.endsWith (k.unit))
                text = text.dropLastCharacters ((int) std::strlen (k.unit));
            else
                EXPECT_STREQ (k.unit, ":1") << name << "=" << text << " needs its unit";   // a bare ratio
            const double v = (text.getDoubleValue() - k.offset) / k.scale;
            EXPECT_TRUE (text.containsOnly ("+-.0123456789") && v >= 0.0 && v <= 1.0) << name << "=" << text;
            return juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f).snapToLegalValue ((float) v);
        }
    ADD_FAILURE() << "no parameter " << name;
    return -1.0f;
}

inline std::vector<TablePreset> presetTable()
{
    std::vector<TablePreset> presets;
    for (const auto& line : juce::StringArray::fromLines (juce::File (VELMO_PRESET_TABLE).loadFileAsString()))
    {
        auto cells = juce::StringArray::fromTokens (line, "|", {});
        cells.trim();
        if (! line.startsWith ("|") || cells.size() < 4 || cells[1] == "Name" || cells[1].startsWith ("-"))
            continue;
        TablePreset preset { cells[1], {} };
        for (auto setting : juce::StringArray::fromTokens (cells[2], ",", {}))
        {
            setting = setting.trim();
            const auto name = setting.upToFirstOccurrenceOf ("=", false, false);
            preset.values[name] = presetValue (name, setting.fromFirstOccurrenceOf ("=", false, false));
        }
        presets.push_back (preset);
    }
    return presets;
}

} // namespace velmo::test
