/*
 * Converts between command-line text and a plug-in's normalised parameter values. resolveSetting
 * splits NAME=VALUE and finds the parameter by name, by host ID or, for VelmoCompressor, by the
 * plug-in's own ID. For VelmoCompressor it reads the value through the plug-in's table, which
 * knows units; for other plug-ins it uses the hosting library's text conversion with a read-back
 * range check. applySettings pushes the values in order, and applySettingsAgainIfLost repeats that
 * for LV2. knobFor and shownValue turn values back into the editor's units for display.
 */
#include "Parameters.h"

#include <cmath>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace velmo::render
{
juce::String parameterId (const juce::AudioProcessorParameter& p)
{
    // A hosted parameter reports its format's ID; any other parameter falls back to its index as
    // text, which --set can also match.
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&p))
        return hosted->getParameterID();
    return juce::String (p.getParameterIndex());
}

const Knob* knobFor (const juce::AudioPluginInstance& plugin, const juce::AudioProcessorParameter& p)
{
    // Only VelmoCompressor has a table, so other plug-ins never get a knob. The name match is
    // exact and case-sensitive, and the returned pointer refers into the table itself.
    if (plugin.getName() != "VelmoCompressor")
        return nullptr;
    const auto name = p.getName (100);
    for (const auto& k : velmo::parameterTable)
        if (name == k.name)
            return &k;
    return nullptr;
}

juce::String shownValue (const juce::AudioPluginInstance& plugin, const juce::AudioProcessorParameter& p)
{
    const auto* k = knobFor (plugin, p);
    if (k == nullptr)
        return {};
    const float v = p.getValue();
    // An entry without a unit is a switch shown as on or off. A ratio is shown as "4.0:1", and
    // other units follow after a space, as in "-24.0 dB".
    if (k->unit == nullptr)
        return isOn (v) ? "on" : "off";
    const auto number = juce::String (k->shown (v), k->decimals);
    return juce::String (k->unit) == ":1" ? number + ":1" : number + " " + k->unit;
}

namespace
{
juce::String unitList (const Knob& k)
{
    const juce::String u (k.unit);
    if (u == "ms") return "ms or s";
    if (u == "Hz") return "Hz or kHz";
    if (u == ":1") return "a ratio such as 4 or 4:1";
    return u;
}

// A number followed by an optional unit; false when the text does not start with one.
bool splitNumber (const juce::String& text, double& number, juce::String& suffix)
{
    // The first character must be a digit, sign or point, which keeps words such as "on" out.
    // strtod then reads as far as it can, and an infinite result such as "+inf" or "1e999" is
    // refused. "-24dB" gives -24 and "dB"; "5 ms" gives 5 and "ms".
    const auto utf8 = text.trim().toStdString();
    const char* start = utf8.c_str();
    if (*start == '\0' || ! (std::isdigit ((unsigned char) *start) || *start == '-' || *start == '+' || *start == '.'))
        return false;
    char* end = nullptr;
    number = std::strtod (start, &end);
    if (end == start || ! std::isfinite (number))
        return false;
    suffix = juce::String (end).trim();
    return true;
}

std::optional<float> parseSwitch (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "true" || t == "yes" || t == "1") return 1.0f;
    if (t == "off" || t == "false" || t == "no" || t == "0") return 0.0f;
    return std::nullopt;
}

float fromKnob (const Knob& k, const juce::String& name, const juce::String& text)
{
    if (k.unit == nullptr)
    {
        if (auto v = parseSwitch (text))
            return *v;
        usageError (name + "=" + text + ": " + name + " is a switch; use on or off");
    }

    double number = 0;
    juce::String suffix;
    if (! splitNumber (text, number, suffix))
        usageError (name + "=" + text + ": not a number (" + name + " takes " + unitList (k) + ", or a plain 0..1 value)");

    const juce::String unit (k.unit);
    const auto s = suffix.toLowerCase();
    bool physical = true;
    // With no suffix the number is read as a normalised 0..1 value, except for a ratio above 1. So
    // "Ratio=4" means 4:1, while "Ratio=1" is the normalised 1.
    if (s.isEmpty())
        physical = unit == ":1" && number > 1.0;   // a bare ratio above 1 cannot be a 0..1 value
    else if (s == unit.toLowerCase() || (unit == ":1" && s == "x"))
        ;
    else if (unit == "ms" && s == "s")
        number *= 1000.0;
    else if (unit == "Hz" && s == "khz")
        number *= 1000.0;
    else
        usageError (name + "=" + text + ": " + name + " takes " + unitList (k) + ", or a plain 0..1 value");

    if (! physical)
    {
        if (number < 0.0 || number > 1.0)
            usageError (name + "=" + text + " is outside 0..1 (or give a unit: " + unitList (k) + ")");
        return (float) number;
    }

    // Since the editor shows scale * value + offset, the physical range runs from offset to offset
    // + scale, and the inverse gives the normalised value. The tolerance lets a typed end value a
    // hair outside still pass, and jlimit then keeps the result inside 0..1.
    const double low = k.offset, high = k.offset + k.scale;
    const double tolerance = 1.0e-9 * k.scale;
    if (number < low - tolerance || number > high + tolerance)
        usageError (name + "=" + text + " is outside " + juce::String (low, k.decimals > 0 ? 1 : 0) + " .. "
                    + juce::String (high, k.decimals > 0 ? 1 : 0) + (unit == ":1" ? juce::String() : " " + unit));
    return (float) juce::jlimit (0.0, 1.0, (number - k.offset) / k.scale);
}

float fromHostText (juce::AudioProcessorParameter& p, const juce::String& name, const juce::String& text)
{
    double number = 0;
    juce::String suffix;
    // A bare number in 0..1 is taken as the normalised value itself, before the plug-in's own text
    // parsing is tried.
    if (splitNumber (text, number, suffix) && suffix.isEmpty() && number >= 0.0 && number <= 1.0)
        return (float) number;
    if (p.isBoolean() || p.getNumSteps() == 2)
        if (auto v = parseSwitch (text))
            return *v;
    // Anything else is the plug-in's own text ("-24", "On"). Plug-ins clamp what they
    // read, so the value is read back to catch one outside the range.
    const float v = juce::jlimit (0.0f, 1.0f, p.getValueForText (text));
    // Example: if a plug-in's range ends at -60 and the text is "-90", the clamped value reads
    // back as -60. The difference of 30 exceeds 1e-3 * 90 = 0.09, so the setting is refused. Text
    // that is not a number, such as "Fast", skips this check.
    const auto back = p.getText (v, 100);
    double readBack = 0;
    juce::String backSuffix;
    if (splitNumber (text, number, suffix) && splitNumber (back, readBack, backSuffix)
        && std::abs (readBack - number) > 1.0e-3 * juce::jmax (1.0, std::abs (number)))
        usageError (name + "=" + text + " is outside the range of " + name + " (the plug-in reads it as " + back + ")");
    return v;
}
} // namespace

Setting resolveSetting (const juce::AudioPluginInstance& plugin, const juce::String& assignment)
{
    const int eq = assignment.indexOfChar ('=');
    // eq <= 0 covers both a missing '=' and an empty name such as "=5"; a trailing '=' leaves no
    // value.
    if (eq <= 0 || eq == assignment.length() - 1)
        usageError ("--set needs NAME=VALUE, got '" + assignment + "'");
    const auto name = assignment.substring (0, eq).trim();
    const auto text = assignment.substring (eq + 1).trim();

    juce::String wanted = name;
    // For VelmoCompressor, a name equal to one of its own IDs is replaced by that parameter's
    // display name before the search.
    if (plugin.getName() == "VelmoCompressor")
        for (const auto& k : velmo::parameterTable)
            if (name == k.id)
                wanted = k.name;

    for (auto* p : plugin.getParameters())
    {
        // The first parameter whose name matches regardless of case, or whose ID or index text
        // equals the name exactly, is the one used.
        if (p->getName (100).equalsIgnoreCase (wanted) || parameterId (*p) == name)
        {
            const auto* k = knobFor (plugin, *p);
            if (k == nullptr)
                return { p, fromHostText (*p, p->getName (100), text) };
            // The plug-in keeps its values on its grid; snapping here too lets the
            // host-side value and every text shown from it agree with the plug-in.
            static const juce::NormalisableRange<float> grid (0.0f, 1.0f, (float) velmo::valueStep);
            const float v = fromKnob (*k, p->getName (100), text);
            // Switches stay at exactly 0 or 1. The grid is built once and shared by every call.
            return { p, k->unit == nullptr ? v : grid.snapToLegalValue (v) };
        }
    }
    usageError ("unknown parameter '" + name + "' (velmo-render --list shows the names)");
}

void applySettings (juce::AudioPluginInstance&, const std::vector<Setting>& settings)
{
    // Settings go out in list order, so when one parameter appears twice the later value is the
    // one the plug-in keeps.
    for (const auto& s : settings)
        s.parameter->setValueNotifyingHost (s.value);
}

void applySettingsAgainIfLost (juce::AudioPluginInstance& plugin, const std::vector<Setting>& settings)
{
    // Only LV2 plug-ins get this second pass; other formats keep the values set before
    // prepareToPlay.
    if (plugin.getPluginDescription().pluginFormatName == "LV2")
        applySettings (plugin, settings);
}
} // namespace velmo::render
