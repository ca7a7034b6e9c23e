// libFuzzer target for restoring saved state: any bytes a host or a damaged project
// hands over must pass through the state reader (the XML, then every number in it) and
// restore or be ignored, never crash or hang, and every parameter must
// end finite and inside its range. A restored state must also survive a second save
// and restore unchanged (up to the float tolerance under which a restore leaves a
// parameter alone).
#include "Plugin/PluginProcessor.h"
#include "Plugin/StateReader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
volatile double lastNumber = 0.0;

void checkParameters (VelmoCompressorAudioProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        const float normalised = param->getValue();
        if (! (normalised >= 0.0f && normalised <= 1.0f))
            std::abort();
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (param))
            if (! (f->get() >= 0.0f && f->get() <= 1.0f))
                std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;

    // The sanitizers judge these: an overrun in the parser, an overflow in the number reader.
    if (const auto xml = velmo::state::readStateXml (data, (int) size))
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            lastNumber = velmo::state::readNumber (xml->getAttributeValue (i));

    VelmoCompressorAudioProcessor p;
    p.setStateInformation (data, (int) size);
    checkParameters (p);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    VelmoCompressorAudioProcessor q;
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    for (int i = 0; i < p.getParameters().size(); ++i)
    {
        auto* a = dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[i]);
        auto* b = dynamic_cast<juce::AudioParameterFloat*> (q.getParameters()[i]);
        if (a != nullptr && ! VelmoCompressorAudioProcessor::approximatelyEqual (a->get(), b->get()))
            std::abort();
        if (a == nullptr && p.getParameters()[i]->getValue() != q.getParameters()[i]->getValue())
            std::abort();
    }
    return 0;
}
