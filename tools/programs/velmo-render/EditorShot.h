#pragma once

#include "Common.h"

namespace velmo::render
{
// True when the arguments ask for an editor picture.
bool wantsEditor (int argc, char** argv);

// Without a display, runs this same command again under xvfb-run (returns only when
// that is impossible, after printing why); with one, does nothing.
void ensureDisplay (int argc, char** argv);

// Opens the plug-in's own editor in a window, lets it paint, and returns what the
// screen shows of it. A scale above 1 is handed to the editor as a HiDPI host hands
// over its content scale.
juce::Image snapshotEditor (juce::AudioPluginInstance&, double scale = 1.0);
} // namespace velmo::render
