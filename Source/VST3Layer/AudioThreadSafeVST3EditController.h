#pragma once

// Included by VST3Wrapper.cpp after the library's wrapper, whose controller it extends.

namespace juce
{
// The library's controller hears every change the processor makes to its own parameters,
// on whichever thread makes it, and first reads a plain flag that the component's
// setState sets and clears on the host's UI thread. The processor swaps HPF and LPF on
// the audio thread, so a state loaded meanwhile was a data race. Off the message thread
// the library only keeps the value for the component to report from process(), which is
// right during a load as well; this does the same without a look at the flag.
class AudioThreadSafeVST3EditController : public JuceVST3EditController
{
public:
    using JuceVST3EditController::JuceVST3EditController;

    tresult PLUGIN_API connect (IConnectionPoint* other) override
    {
        // Before the library starts listening: its listener lock then orders this write
        // before any call from the audio thread.
        if (other != nullptr && book == nullptr)
            book.loadFrom (other);
        return JuceVST3EditController::connect (other);
    }

    void audioProcessorParameterChanged (AudioProcessor* processor, int index, float value) override
    {
        // A host that joins the halves through proxies leaves the library's way.
        if (book == nullptr || MessageManager::getInstance()->isThisTheMessageThread())
            JuceVST3EditController::audioProcessorParameterChanged (processor, index, value);
        else if (! inParameterChangedCallback)
            book->setParameterValue (index, value);
    }

private:
    VSTComSmartPtr<JuceAudioProcessor> book;
};
} // namespace juce
