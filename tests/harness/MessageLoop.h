#pragma once

#include <juce_events/juce_events.h>

// The window, hosted-editor and update tests wait for what the message loop brings;
// they share one way of waiting.
namespace velmo::test
{
// Runs the message loop until the condition holds or the time is up, and returns the
// condition. The bound only turns a hang into a failure.
template <typename Condition>
bool pumpUntil (Condition condition, int maxMilliseconds = 5000)
{
    for (int waited = 0; waited < maxMilliseconds && ! condition(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return condition();
}

inline void pumpFor (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}
} // namespace velmo::test
