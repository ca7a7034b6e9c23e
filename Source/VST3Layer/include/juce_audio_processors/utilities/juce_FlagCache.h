// Found ahead of the library's header of this name, which has no include guard: the
// wrapper includes it, and InPlaceInputMapping.h needs it earlier too.
#pragma once
#pragma GCC system_header   // #include_next is an extension; this file is only a guard
#include_next <juce_audio_processors/utilities/juce_FlagCache.h>
