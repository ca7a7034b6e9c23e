// Found ahead of the library's header of this name, which has no include guard: the
// wrapper includes it, and CheckedWrapper.cpp needs it earlier too.
#pragma once
#include_next <juce_audio_processors/utilities/juce_FlagCache.h>
