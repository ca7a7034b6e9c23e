#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

// Records what a host hears from a processor's parameters, in order. The processor,
// state and editor tests all listen as a host does, so they share one listener.
namespace velmo::test
{
class ParameterListener : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterListener (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~ParameterListener() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    // "value dbThreshold", "begin dbMS", "end dbMS", ...
    std::vector<std::string> events() const
    {
        std::vector<std::string> result;
        for (const auto& e : heard)
            result.push_back (std::string (e.kind == Kind::value ? "value " : e.kind == Kind::begin ? "begin " : "end ")
                              + id (e.index));
        return result;
    }

    // The index of the parameter behind each value change.
    juce::Array<int> changedIndices() const
    {
        juce::Array<int> result;
        for (const auto& e : heard)
            if (e.kind == Kind::value)
                result.add (e.index);
        return result;
    }

    int valueChanges() const { return changedIndices().size(); }
    int gestureChanges() const { return (int) heard.size() - valueChanges(); } // begins and ends

    void clear() { heard.clear(); }

private:
    enum class Kind { value, begin, end };

    struct Event
    {
        Kind kind;
        int index;
    };

    std::string id (int index) const
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        return parameter != nullptr ? parameter->paramID.toStdString() : "?";
    }

    void parameterValueChanged (int index, float) override { heard.push_back ({ Kind::value, index }); }

    void parameterGestureChanged (int index, bool starting) override
    {
        heard.push_back ({ starting ? Kind::begin : Kind::end, index });
    }

    juce::AudioProcessor& processor;
    std::vector<Event> heard;
};
} // namespace velmo::test
