#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmo
{
// Opens a plug-in's own editor in a window of its own at the screen's top left, lets
// it paint, and returns what the screen shows of it. A scale other than 1 is handed to
// the editor as a HiDPI host hands over its content scale. On failure returns an
// invalid image and the reason; an editor that did not take the scale is pictured at
// its own size, and tookScale (when given) tells.
juce::Image pictureOfEditor (juce::AudioPluginInstance&, double scale, juce::String& error, bool* tookScale = nullptr);
} // namespace velmo
