#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include <emmintrin.h>

namespace
{
constexpr double ln10 = 2.302585092994046;
constexpr double twoPi = 6.283185307179586;
const char* const stateTag = "MYPLUGINSETTINGS";

inline double dbToGain (double db) { return std::exp (db / 20.0 * ln10); }

inline bool isOn (float value) { return value >= 0.5f; }

// max() that passes over a NaN operand, so a NaN level never replaces a hold
inline double maxIgnoringNaN (double a, double b)
{
    if (std::isnan (a)) return b;
    if (std::isnan (b)) return a;
    return a > b ? a : b;
}

// Largest |sample|; non-finite samples are metered as silence, as the core processes them.
double magnitude (const double* samples, int numSamples)
{
    double m = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double a = std::abs (samples[i]);
        if (a > m && a <= std::numeric_limits<double>::max())
            m = a;
    }
    return m;
}

// The same for the host's usual samples, four at a time.
double magnitude (const float* samples, int numSamples)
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
    return (double) result;
}

// Parameters that count their changes, so that the audio thread notices one mid-block
// with a single load per frame.
struct CountedFloat final : juce::AudioParameterFloat
{
    CountedFloat (std::atomic<uint32_t>& counter, const char* id, const char* parameterName, float defaultValue)
        : AudioParameterFloat (juce::ParameterID { id, 0 }, parameterName, 0.0f, 1.0f, defaultValue), changes (counter) {}
    void valueChanged (float) override { changes.fetch_add (1, std::memory_order_release); }
    std::atomic<uint32_t>& changes;
};

struct CountedBool final : juce::AudioParameterBool
{
    CountedBool (std::atomic<uint32_t>& counter, const char* id, const char* parameterName, bool defaultValue)
        : AudioParameterBool (juce::ParameterID { id, 0 }, parameterName, defaultValue), changes (counter) {}
    void valueChanged (bool) override { changes.fetch_add (1, std::memory_order_release); }
    std::atomic<uint32_t>& changes;
};
} // namespace

VelmoCompressorAudioProcessor::VelmoCompressorAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
{
    addBool (dbEnable, "dbEnable", "Enable", true);
    addFloat (dbHPF, "dbHPF", "HPF", 0.0f);
    addFloat (dbLPF, "dbLPF", "LPF", 1.0f);
    addFloat (dbCH_link, "dbCH_link", "CH Link", 0.7f);
    addFloat (dbPeakRMS, "dbPeakRMS", "Peak/RMS", 0.205f);
    addFloat (dbThreshold, "dbThreshold", "Threshold", 0.879f);
    addFloat (dbRatio, "dbRatio", "Ratio", 0.178f);
    addFloat (dbKnee, "dbKnee", "Knee", 0.0659f);
    addFloat (dbAttack, "dbAttack", "Attack", 0.01f);
    addFloat (dbRelease, "dbRelease", "Release", 0.067f);
    addBool (dbSideChain, "dbSideChain", "Side Chain", false);
    addBool (dbMS, "dbMS", "M/S", false);
    addBool (dbAutoRelease, "dbAutoRelease", "Auto Release", false);
    addBool (dbLimit, "dbLimit", "Limit", false);
    addFloat (dbInput, "dbInput", "Input", 0.5f);
    addFloat (dbOutput, "dbOutput", "Output", 0.5f);
    addFloat (dbDryWet, "dbDryWet", "Dry/Wet", 1.0f);
}

VelmoCompressorAudioProcessor::~VelmoCompressorAudioProcessor() = default;

void VelmoCompressorAudioProcessor::addFloat (juce::AudioParameterFloat*& handle, const char* id,
                                              const char* name, float defaultValue)
{
    // Built with the 0..1 constructor (step 0.01) so that the host text keeps two
    // decimals, then given the finer step that values snap to.
    auto* p = new CountedFloat (parameterChanges, id, name, defaultValue);
    p->range = juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 1.0f);
    addParameter (p);
    handle = p;
}

void VelmoCompressorAudioProcessor::addBool (juce::AudioParameterBool*& handle, const char* id,
                                             const char* name, bool defaultValue)
{
    auto* p = new CountedBool (parameterChanges, id, name, defaultValue);
    addParameter (p);
    handle = p;
}

bool VelmoCompressorAudioProcessor::approximatelyEqual (float a, float b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const float diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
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
    juce::ScopedNoDenormals noDenormals;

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

    if (dbHPF->get() > dbLPF->get())
    {
        const float formerHpf = dbHPF->get();
        const float formerLpf = dbLPF->get();
        setValueNotifyingHost (*dbHPF, formerLpf);
        setValueNotifyingHost (*dbLPF, formerHpf);
    }

    if (left != nullptr)
        measureInput (left, stereo ? right : nullptr, numSamples);

    const double fs = getSampleRate();
    designFilters (fs);

    // Without a valid rate there is nothing to design the detector for: pass audio through.
    if (! isOn (dbEnable->get()) || left == nullptr || ! (fs > 0.0))
        return;

    // The core stops where a parameter changed, so that the change takes effect at the
    // next frame; the rest of the block goes on with the new values.
    cdsp.resetOutputPeaks();
    for (int done = 0; done < numSamples;)
    {
        const uint32_t seen = parameterChanges.load (std::memory_order_acquire);
        done += cdsp.processBlock (left + done, right + done,
                                   side0 != nullptr ? side0 + done : nullptr,
                                   side1 != nullptr ? side1 + done : nullptr,
                                   numSamples - done, fs, currentParameters(), ! stereo,
                                   &parameterChanges, seen);
    }

    measureOutput (cdsp.outputPeak[0], stereo ? cdsp.outputPeak[1] : 0.0);
}

CDSP::Parameters VelmoCompressorAudioProcessor::currentParameters() const noexcept
{
    CDSP::Parameters p;
    p.inputGain = dbInput->get();
    p.outputGain = dbOutput->get();
    p.dryWet = dbDryWet->get();
    p.threshold = dbThreshold->get();
    p.ratio = dbRatio->get();
    p.attack = dbAttack->get();
    p.release = dbRelease->get();
    p.knee = dbKnee->get();
    p.channelLink = dbCH_link->get();
    p.peakRms = dbPeakRMS->get();
    p.sideChainOn = isOn (dbSideChain->get());
    p.midSideOn = isOn (dbMS->get());
    p.autoReleaseOn = isOn (dbAutoRelease->get());
    p.limiterOn = isOn (dbLimit->get());
    return p;
}

void VelmoCompressorAudioProcessor::designFilters (double fs)
{
    const float values[2] = { dbHPF->get(), dbLPF->get() };
    // The same corners at the same rate give the same design.
    if (values[0] == designedCorners[0] && values[1] == designedCorners[1] && fs == designedRate)
        return;
    designedCorners[0] = values[0];
    designedCorners[1] = values[1];
    designedRate = fs;

    for (int filter = 0; filter < 2; ++filter)
    {
        double corner = 20000.0 * values[filter] + 10.0;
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
    const float input = dbInput->get();
    const double gain = meterInputGain.get (input, 0.0, [&] { return dbToGain (40.0 * input - 20.0); });
    double inL = magnitude (left, numSamples) * gain;
    double inR = right != nullptr ? magnitude (right, numSamples) * gain : 0.0;
    if (inL < 1e-8) inL = 0.0;
    if (inR < 1e-8) inR = 0.0;
    levelInL.store (inL, std::memory_order_relaxed);
    levelInR.store (inR, std::memory_order_relaxed);
}

void VelmoCompressorAudioProcessor::measureOutput (double outL, double outR)
{
    levelOutL.store (outL, std::memory_order_relaxed);
    levelOutR.store (outR, std::memory_order_relaxed);

    const double inL = levelInL.load (std::memory_order_relaxed);
    const double inR = levelInR.load (std::memory_order_relaxed);

    const float output = dbOutput->get();
    const double outputGain = meterOutputGain.get (output, 0.0, [&] { return dbToGain (40.0 * output - 20.0); });
    double ratio;
    if (isOn (dbSideChain->get()))
        ratio = meterReduction.get (cdsp.gainReductionDb, 0.0, [&] { return dbToGain (cdsp.gainReductionDb); });
    else
        ratio = maxIgnoringNaN (inL, inR) / maxIgnoringNaN (outL / outputGain, outR / outputGain);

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
    if (std::isnan (level))
        return 0;
    int count = 0;
    while (count < 11 && ! (level < upperEdges[count]))
        ++count;
    return count;
}

int VelmoCompressorAudioProcessor::getNumOfLEDsGR (double ratio)
{
    static constexpr double upperEdges[] = { 1.1, 1.41253, 1.99526, 2.81838, 3.98107, 5.62341,
                                             7.94328, 11.22018, 15.84893, 22.38721, 31.62277 };
    if (std::isnan (ratio))
        return 0;
    int count = 0;
    while (count < 11 && ! (ratio < upperEdges[count]))
        ++count;
    return count;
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

namespace
{
// A reference after '&' that the library's XML parser reads correctly: a predefined
// entity, or a character reference (at most as many digits as the parser takes, then
// ';') to a Unicode code point. The parser steps past the end of the text on a
// reference cut off by it, and reads other forms into text that it then parses again.
bool isPlainReference (std::string_view r)
{
    for (const std::string_view name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (r.size() >= name.size()
            && std::equal (name.begin(), name.end(), r.begin(), [] (char a, char b) { return a == std::tolower ((unsigned char) b); }))
            return true;

    if (r.empty() || r[0] != '#')
        return false;
    const bool hex = r.size() > 1 && (r[1] == 'x' || r[1] == 'X');
    const size_t first = hex ? 2 : 1, maxDigits = hex ? 8 : 12;
    uint32_t code = 0;
    size_t i = first;
    for (; i < r.size() && i - first < maxDigits; ++i)
    {
        const char c = r[i];
        const int digit = std::isdigit ((unsigned char) c) ? c - '0'
                        : hex && std::isxdigit ((unsigned char) c) ? std::tolower ((unsigned char) c) - 'a' + 10
                        : -1;
        if (digit < 0)
            break;
        code = code * (hex ? 16u : 10u) + (uint32_t) digit;
        if (code > 0x10ffff)
            return false;
    }
    return i > first && i < r.size() && r[i] == ';' && code > 0;
}

// Well-formed UTF-8 only: the library's decoder also takes overlong forms, in which a
// '<' or '&' would hide from the checks below.
bool isWellFormedUtf8 (std::string_view s)
{
    for (size_t i = 0; i < s.size();)
    {
        const auto lead = (unsigned char) s[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t smallest;
        if ((lead & 0xe0) == 0xc0)      { extra = 1; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; smallest = 0x10000; }
        else                            return false;
        if (i + extra >= s.size())
            return false;
        uint32_t code = lead & (0x3fu >> extra);
        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = (unsigned char) s[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3fu);
        }
        if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// Texts that the library's XML parser cannot take. It never returns from a processing
// instruction that stands inside an element before text (it skips it as white space,
// then steps back in front of it), and it misreads references (above). A state we wrote
// has neither, and is plain UTF-8.
bool tripsTheXmlParser (const char* text, int length)
{
    const std::string_view s (text, ::strnlen (text, (size_t) length));
    if (! isWellFormedUtf8 (s))
        return true;

    size_t from = s.find_first_not_of (" \t\r\n");
    if (from != std::string_view::npos && s.compare (from, 5, "<?xml") == 0)
    {
        const auto end = s.find ("?>", from);
        from = end == std::string_view::npos ? s.size() : end + 2;
    }
    else
    {
        from = 0;
    }
    if (s.find ("<?", from) != std::string_view::npos)
        return true;

    for (auto at = s.find ('&'); at != std::string_view::npos; at = s.find ('&', at + 1))
        if (! isPlainReference (s.substr (at + 1)))
            return true;
    return false;
}

// The library's reader for the state block, with checks added against faults of its
// parser on damaged projects: text that is not valid UTF-8 (not XML anyway), past the end
// of which the parser reads, and the texts above.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declaredLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const int length = juce::jmin (sizeInBytes - 8, declaredLength);
    if (! juce::CharPointer_UTF8::isValidString (text, length) || tripsTheXmlParser (text, length))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, length));
}

// The library's number reader, except that it would overflow an int on an exponent of
// ten or more significant digits; such an exponent means the same as 999999999 (the
// value is then infinite or zero), so it is read as that.
double readNumber (const juce::String& text)
{
    juce::String safe;
    auto p = text.getCharPointer();
    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        safe << juce::String::charToString (c);
        if (c != 'e' && c != 'E')
            continue;
        if (*p == '+' || *p == '-')
            safe << juce::String::charToString (p.getAndAdvance());
        while (*p == '0')
            safe << juce::String::charToString (p.getAndAdvance());
        int digits = 0;
        auto run = p;
        while (run.isDigit())
        {
            ++run;
            ++digits;
        }
        if (digits > 9)
        {
            safe << "999999999";
            p = run;
        }
    }
    return safe.getDoubleValue();
}
} // namespace

void VelmoCompressorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateTag))
        return;

    for (auto* parameter : getParameters())
    {
        const auto id = static_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        if (! xml->hasAttribute (id))
            continue;

        const double restored = readNumber (xml->getStringAttribute (id));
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
