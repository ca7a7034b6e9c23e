#include "PluginProcessor.h"
#include "Editor/PluginEditor.h"
#include "Parameters/ParameterTable.h"
#include "StateReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <emmintrin.h>

namespace
{
using velmo::dbToGain;
using velmo::info;
namespace parameter = velmo::parameter;
using velmo::isOn;

constexpr double twoPi = 6.283185307179586;
const char* const stateTag = "MYPLUGINSETTINGS";

// max() that passes over a NaN operand, so a NaN level never replaces a hold
inline double maxIgnoringNaN (double a, double b)
{
    if (std::isnan (a)) return b;
    if (std::isnan (b)) return a;
    return a > b ? a : b;
}

// LEDs of an eleven-LED bar lit by a reading: one for each upper edge it reaches. A NaN
// reading lights none.
int ledsLit (const double (&upperEdges)[11], double reading)
{
    // Counted two edges at a time and without branches, which changing readings
    // mispredict (the edges rise, so the count is where a search would stop).
    const __m128d r = _mm_set1_pd (reading);
    __m128i reached = _mm_setzero_si128();
    for (int k = 0; k + 1 < 11; k += 2)
        reached = _mm_sub_epi64 (reached, _mm_castpd_si128 (_mm_cmpge_pd (r, _mm_loadu_pd (upperEdges + k))));
    const int64_t twoEdges = _mm_cvtsi128_si64 (_mm_add_epi64 (reached, _mm_unpackhi_epi64 (reached, reached)));
    return (int) twoEdges + (reading >= upperEdges[10] ? 1 : 0);
}

// Largest |sample| times the input gain; faults (non-finite, or beyond the fault level
// after the gain) are metered as silence, as the core processes them.
double gainedMagnitude (const double* samples, int numSamples, double gain)
{
    double m = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double a = std::abs (samples[i]) * gain;
        if (a > m && a <= velmo::faultLevel)
            m = a;
    }
    return m;
}

// The same for the host's usual samples, four at a time: a finite float stays far below
// the fault level after any input gain.
double gainedMagnitude (const float* samples, int numSamples, double gain)
{
    const __m128 sign = _mm_set1_ps (-0.0f), largest = _mm_set1_ps (std::numeric_limits<float>::max());
    __m128 m = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 a = _mm_andnot_ps (sign, _mm_loadu_ps (samples + i));
        m = _mm_max_ps (m, _mm_and_ps (a, _mm_cmple_ps (a, largest)));
    }
    float lanes[4];
    _mm_storeu_ps (lanes, m);
    float result = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
    for (; i < numSamples; ++i)
    {
        const float a = std::abs (samples[i]);
        if (a > result && a <= std::numeric_limits<float>::max())
            result = a;
    }
    return (double) result * gain;
}

// Denormals flushed to zero for a block. The control register is written only when its
// flags must change: writing it costs more than reading it, and hosts mostly leave them set.
class FlushDenormals
{
public:
    FlushDenormals() noexcept
    {
        if ((saved & flags) != flags)
            _mm_setcsr (saved | flags);
    }
    ~FlushDenormals()
    {
        if ((saved & flags) != flags)
            _mm_setcsr (saved);
    }
    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
    static constexpr unsigned flags = 0x8040;   // flush to zero, denormals are zero
    const unsigned saved = _mm_getcsr();
};

// Parameters that count their changes, so that the audio thread notices one mid-block
// with a single load per frame.
struct CountedFloat final : juce::AudioParameterFloat
{
    CountedFloat (std::atomic<uint32_t>& counter, const velmo::ParameterInfo& info)
        : AudioParameterFloat (juce::ParameterID { info.id, 0 }, info.name, 0.0f, 1.0f, info.defaultValue), changes (counter) {}
    void valueChanged (float) override { changes.fetch_add (1, std::memory_order_release); }
    std::atomic<uint32_t>& changes;
};

struct CountedBool final : juce::AudioParameterBool
{
    CountedBool (std::atomic<uint32_t>& counter, const velmo::ParameterInfo& info)
        : AudioParameterBool (juce::ParameterID { info.id, 0 }, info.name, isOn (info.defaultValue)), changes (counter) {}
    void valueChanged (bool) override { changes.fetch_add (1, std::memory_order_release); }
    std::atomic<uint32_t>& changes;
};
juce::NormalisableRange<float> knobRange() { return { 0.0f, 1.0f, (float) velmo::valueStep, 1.0f }; }
} // namespace

VelmoCompressorAudioProcessor::VelmoCompressorAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
{
    // In the table's order: the host stores automation by a parameter's index.
    for (int i = 0; i < parameter::count; ++i)
    {
        const auto& about = velmo::parameterTable[i];
        if (about.kind == velmo::ParameterKind::knob)
        {
            // Built with the 0..1 constructor (step 0.01) so that the host text keeps two
            // decimals, then given the finer step that values snap to.
            auto* p = new CountedFloat (parameterChanges, about);
            p->range = knobRange();
            parameters[(size_t) i] = p;
        }
        else
        {
            parameters[(size_t) i] = new CountedBool (parameterChanges, about);
        }
        addParameter (parameters[(size_t) i]);
    }
}

VelmoCompressorAudioProcessor::~VelmoCompressorAudioProcessor() = default;

juce::AudioParameterFloat* VelmoCompressorAudioProcessor::knob (parameter::Index i) const noexcept
{
    jassert (info (i).kind == velmo::ParameterKind::knob);
    return static_cast<juce::AudioParameterFloat*> (parameters[(size_t) i]);
}

juce::AudioParameterBool* VelmoCompressorAudioProcessor::toggle (parameter::Index i) const noexcept
{
    jassert (info (i).kind == velmo::ParameterKind::toggle);
    return static_cast<juce::AudioParameterBool*> (parameters[(size_t) i]);
}

bool VelmoCompressorAudioProcessor::approximatelyEqual (float a, float b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const float diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

float VelmoCompressorAudioProcessor::heldValue (velmo::parameter::Index i, float hostValue) noexcept
{
    if (velmo::info (i).kind == velmo::ParameterKind::toggle)
        return velmo::isOn (hostValue) ? 1.0f : 0.0f;
    // As the parameter takes a plain value (to 0..1) and reports its own (from 0..1).
    const auto range = knobRange();
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (hostValue));
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

void VelmoCompressorAudioProcessor::setValueNotifyingHost (juce::AudioParameterFloat& parameter, float plainValue)
{
    if (approximatelyEqual (parameter.get(), plainValue))
        return;
    const float normalised = parameter.convertTo0to1 (plainValue);
    // setValue is public only on the base: it stores without notifying anyone
    static_cast<juce::AudioProcessorParameter&> (parameter).setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
}

//==============================================================================
void VelmoCompressorAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    juce::ignoreUnused (maximumExpectedSamplesPerBlock);
    cdsp.prepare (sampleRate);
    designedRate = 0.0;   // preparing clears the core's design
}

void VelmoCompressorAudioProcessor::releaseResources() {}

bool VelmoCompressorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                       : layouts.outputBuses.getReference (0);
    const auto mainIn = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                     : layouts.inputBuses.getReference (0);

    if (mainOut != juce::AudioChannelSet::mono() && mainOut != juce::AudioChannelSet::stereo())
        return false;

    return mainIn == mainOut;
}

//==============================================================================
void VelmoCompressorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runChain (buffer);
}

void VelmoCompressorAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    runChain (buffer);
}

// The core works in double precision whatever the host's samples are: it converts
// them as it reads and writes them, so a block that is not processed stays bit for
// bit as the host gave it.
template <typename Sample>
void VelmoCompressorAudioProcessor::runChain (juce::AudioBuffer<Sample>& buffer)
{
    const FlushDenormals flushDenormals;

    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int mainChannels = juce::jmin (getChannelCountOfBus (true, 0), bufferChannels);
    const int sideChannels = juce::jmin (getChannelCountOfBus (true, 1), bufferChannels - mainChannels);
    const int totalIn = getTotalNumInputChannels();
    const int totalOut = getTotalNumOutputChannels();

    for (int ch = totalIn; ch < juce::jmin (totalOut, bufferChannels); ++ch)
        buffer.clear (ch, 0, numSamples);

    // Write pointers: the block counts as audible from here on.
    Sample* left = mainChannels > 0 ? buffer.getWritePointer (0) : nullptr;
    const bool stereo = mainChannels >= 2 && totalOut >= 2;
    Sample* right = stereo ? buffer.getWritePointer (1) : left;
    const Sample* side0 = sideChannels > 0 ? buffer.getReadPointer (mainChannels) : nullptr;
    const Sample* side1 = sideChannels > 1 ? buffer.getReadPointer (mainChannels + 1) : side0;

    auto& hpf = *knob (parameter::hpf);
    auto& lpf = *knob (parameter::lpf);
    if (hpf.get() > lpf.get())
    {
        const float formerHpf = hpf.get();
        const float formerLpf = lpf.get();
        setValueNotifyingHost (hpf, formerLpf);
        setValueNotifyingHost (lpf, formerHpf);
    }

    const double fs = getSampleRate();
    designFilters (fs);

    // Without a valid rate there is nothing to design the detector for: pass audio through.
    if (! isOn (toggle (parameter::enable)->get()) || left == nullptr || ! (fs > 0.0))
    {
        if (left != nullptr)
            measureInput (left, stereo ? right : nullptr, numSamples);
        return;
    }

    // The core stops where a parameter changed, so that the change takes effect at the
    // next frame; the rest of the block goes on with the new values.
    // The core meters the input as it reads it.
    cdsp.resetPeaks();
    for (int done = 0; done < numSamples;)
    {
        const uint32_t seen = parameterChanges.load (std::memory_order_acquire);
        done += cdsp.processBlock (left + done, right + done,
                                   side0 != nullptr ? side0 + done : nullptr,
                                   side1 != nullptr ? side1 + done : nullptr,
                                   numSamples - done, fs, parametersAsOf (seen), ! stereo,
                                   &parameterChanges, seen);
    }

    storeInputLevels (cdsp.inputPeak[0], stereo ? cdsp.inputPeak[1] : 0.0);
    measureOutput (cdsp.outputPeak[0], stereo ? cdsp.outputPeak[1] : 0.0);
}

// Read after the count: values at least as new as it, so an unchanged count means
// unchanged values, and the table is read again only after a change.
const CDSP::Parameters& VelmoCompressorAudioProcessor::parametersAsOf (uint32_t seen) noexcept
{
    if (! parametersTaken || seen != parametersSeen)
    {
        parametersNow = currentParameters();
        parametersSeen = seen;
        parametersTaken = true;
    }
    return parametersNow;
}

CDSP::Parameters VelmoCompressorAudioProcessor::currentParameters() const noexcept
{
    CDSP::Parameters p;
    for (int i = 0; i < parameter::count; ++i)
    {
        const auto index = static_cast<parameter::Index> (i);
        p.set (index, info (index).kind == velmo::ParameterKind::knob ? (double) knob (index)->get()
                                                                      : (toggle (index)->get() ? 1.0 : 0.0));
    }
    return p;
}

void VelmoCompressorAudioProcessor::designFilters (double fs)
{
    const float values[2] = { knob (parameter::hpf)->get(), knob (parameter::lpf)->get() };
    // The same corners at the same rate give the same design.
    if (values[0] == designedCorners[0] && values[1] == designedCorners[1] && fs == designedRate)
        return;
    designedCorners[0] = values[0];
    designedCorners[1] = values[1];
    designedRate = fs;

    for (int filter = 0; filter < 2; ++filter)
    {
        double corner = info (filter == 0 ? parameter::hpf : parameter::lpf).physical (values[filter]);
        // Below about 40 kHz the top of the range reaches Nyquist, where the design
        // turns unstable: such corners stay at 0.49 fs.
        corner = juce::jmin (corner, 0.49 * fs);

        const double w0 = twoPi * corner / fs;
        const double cosW0 = std::cos (w0);
        const double alpha = std::sin (w0) / 1.6;

        double b0, b1, b2;
        if (filter == 0)
        {
            b0 = (1.0 + cosW0) / 2.0;
            b1 = -(1.0 + cosW0);
            b2 = (1.0 + cosW0) / 2.0;
        }
        else
        {
            b0 = (1.0 - cosW0) / 2.0;
            b1 = 1.0 - cosW0;
            b2 = (1.0 - cosW0) / 2.0;
        }
        cdsp.setFilterDesign (filter, b0, b1, b2, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha);
    }
}

//==============================================================================
template <typename Sample>
void VelmoCompressorAudioProcessor::measureInput (const Sample* left, const Sample* right, int numSamples)
{
    const float input = knob (parameter::input)->get();
    const double gain = meterInputGain.get (input, 0.0, [&] { return dbToGain (info (parameter::input).physical (input)); });
    storeInputLevels (gainedMagnitude (left, numSamples, gain), right != nullptr ? gainedMagnitude (right, numSamples, gain) : 0.0);
}

void VelmoCompressorAudioProcessor::storeInputLevels (double inL, double inR)
{
    levelInL.store (inL < velmo::silenceLevel ? 0.0 : inL, std::memory_order_relaxed);
    levelInR.store (inR < velmo::silenceLevel ? 0.0 : inR, std::memory_order_relaxed);
}

void VelmoCompressorAudioProcessor::measureOutput (double outL, double outR)
{
    levelOutL.store (outL, std::memory_order_relaxed);
    levelOutR.store (outR, std::memory_order_relaxed);

    const double inL = levelInL.load (std::memory_order_relaxed);
    const double inR = levelInR.load (std::memory_order_relaxed);

    const auto& p = parametersAsOf (parameterChanges.load (std::memory_order_acquire));
    const double output = p[parameter::output];
    const double outputGain = meterOutputGain.get (output, 0.0, [&] { return dbToGain (info (parameter::output).physical (output)); });
    double ratio;
    if (p.on (parameter::sideChain))
        ratio = meterReduction.get (cdsp.gainReductionDb, 0.0, [&] { return dbToGain (cdsp.gainReductionDb); });
    else
        // the output gain divided out of the larger output only: the same quotient
        ratio = maxIgnoringNaN (inL, inR) / (maxIgnoringNaN (outL, outR) / outputGain);

    numOfLEDsGR.store (getNumOfLEDsGR (ratio), std::memory_order_relaxed);

    const double holdIn = maxIgnoringNaN (peakHoldIn.load (std::memory_order_relaxed), maxIgnoringNaN (inL, inR));
    const double holdOut = maxIgnoringNaN (peakHoldOut.load (std::memory_order_relaxed), maxIgnoringNaN (outL, outR));
    peakHoldIn.store (holdIn, std::memory_order_relaxed);
    peakHoldOut.store (holdOut, std::memory_order_relaxed);
    peakInDb.store (peakInMemo.get (holdIn, 0.0, [&] { return juce::jmax (-99.9, 20.0 * std::log10 (holdIn)); }), std::memory_order_relaxed);
    peakOutDb.store (peakOutMemo.get (holdOut, 0.0, [&] { return juce::jmax (-99.9, 20.0 * std::log10 (holdOut)); }), std::memory_order_relaxed);

    const double holdGR = maxIgnoringNaN (peakHoldGR.load (std::memory_order_relaxed), ratio);
    peakHoldGR.store (holdGR, std::memory_order_relaxed);
    peakGRDb.store (peakGRMemo.get (holdGR, 0.0, [&] { return 20.0 * std::log10 (holdGR); }), std::memory_order_relaxed);

    numOfLEDsInL.store (getNumOfLEDs (inL), std::memory_order_relaxed);
    numOfLEDsInR.store (getNumOfLEDs (inR), std::memory_order_relaxed);
    numOfLEDsOutL.store (getNumOfLEDs (outL), std::memory_order_relaxed);
    numOfLEDsOutR.store (getNumOfLEDs (outR), std::memory_order_relaxed);
}

int VelmoCompressorAudioProcessor::getNumOfLEDs (double level)
{
    static constexpr double upperEdges[] = { 0.00001, 0.00398, 0.01584, 0.06309, 0.12589, 0.25118,
                                             0.35481, 0.50118, 0.70794, 1.001, 1.41253 };
    return ledsLit (upperEdges, level);
}

int VelmoCompressorAudioProcessor::getNumOfLEDsGR (double ratio)
{
    static constexpr double upperEdges[] = { 1.1, 1.41253, 1.99526, 2.81838, 3.98107, 5.62341,
                                             7.94328, 11.22018, 15.84893, 22.38721, 31.62277 };
    return ledsLit (upperEdges, ratio);
}

//==============================================================================
void VelmoCompressorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (stateTag);

    for (auto* parameter : getParameters())
    {
        const auto id = static_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        if (auto* b = dynamic_cast<juce::AudioParameterBool*> (parameter))
            xml.setAttribute (id, b->get() ? "1" : "0");
        else if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            xml.setAttribute (id, (double) f->get());
    }

    copyXmlToBinary (xml, destData);
}


void VelmoCompressorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = velmo::state::readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateTag))
        return;

    for (auto* parameter : getParameters())
    {
        const auto id = static_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        if (! xml->hasAttribute (id))
            continue;

        const double restored = velmo::state::readNumber (xml->getStringAttribute (id));
        // "nan" parses as a number; it must never reach the processing, so the value stays.
        if (std::isnan (restored))
            continue;

        if (auto* b = dynamic_cast<juce::AudioParameterBool*> (parameter))
        {
            const bool on = restored != 0.0;
            if (on != b->get())
            {
                const float value = on ? 1.0f : 0.0f;
                static_cast<juce::AudioProcessorParameter*> (b)->setValue (value);
                b->sendValueChangedMessageToListeners (value);
            }
        }
        else if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (parameter))
        {
            setValueNotifyingHost (*f, (float) restored);
        }
    }
}

//==============================================================================
juce::AudioProcessorEditor* VelmoCompressorAudioProcessor::createEditor()
{
    return new VelmoCompressorAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoCompressorAudioProcessor();
}
