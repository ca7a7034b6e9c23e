#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>

namespace velmo::render
{
// Exit codes: 1 for a file, bundle or plug-in that cannot be used, 2 for a command
// line that asks for something impossible.
enum ExitCode
{
    exitOk = 0,
    exitFailure = 1,
    exitUsage = 2
};

// Thrown for anything the user can fix; main prints it as one line and exits.
struct Failure : std::runtime_error
{
    Failure (int exitCodeToUse, const juce::String& message)
        : std::runtime_error (message.toStdString()), exitCode (exitCodeToUse) {}
    int exitCode;
};

[[noreturn]] inline void fail (const juce::String& message) { throw Failure (exitFailure, message); }
[[noreturn]] inline void usageError (const juce::String& message) { throw Failure (exitUsage, message); }

// Notes go to stderr so that stdout stays the summary or table.
void note (const juce::String& message);

juce::File fileFromArgument (const juce::String& argument);

inline double toDb (double linear) { return linear > 1.0e-10 ? 20.0 * std::log10 (linear) : -200.0; }

juce::String formatDb (double db, int decimals = 1);
} // namespace velmo::render
