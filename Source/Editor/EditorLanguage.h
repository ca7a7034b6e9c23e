#pragma once

#include <JuceHeader.h>

#include <functional>

namespace velmo
{
// The user's first preferred language as a BCP 47-like tag ("ja-JP", "zh-Hans",
// "en-US"), or empty when none is known. getEnv returns an environment variable's
// value, empty when unset; on Linux LANGUAGE's first entry wins, then LC_ALL,
// LC_MESSAGES and LANG.
juce::String preferredLanguage (const std::function<juce::String (const char*)>& getEnv);
juce::String preferredLanguage();

// The default sans-serif typeface that renders the language's script, chosen from
// the installed typefaces; empty when the library default is fine or nothing fits.
juce::String typefaceForLanguage (const juce::String& language, const juce::StringArray& installedTypefaces);

// Makes the library's default sans-serif a typeface that renders the preferred
// language's script, where the library's own would not (Chinese, Japanese).
void applyDefaultTypeface();
} // namespace velmo
