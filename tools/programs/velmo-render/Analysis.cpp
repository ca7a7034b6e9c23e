/*
 * Measures both buffers hop by hop, keeping per-hop peaks and mean squares, then smooths the mean
 * squares over a sliding window to derive gain reduction.
 */
#include "Analysis.h"

namespace velmo::render
{
Analysis analyse (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, double sampleRate,
                  double staticGainDb)
{
    Analysis a;
    a.sampleRate = sampleRate;
    // 5 ms hops, which is 240 samples at 48 kHz; jmax keeps a hop at least one sample long.
    const int hop = juce::jmax (1, juce::roundToInt (sampleRate * 0.005));
    a.hopSeconds = hop / sampleRate;
    const int n = in.getNumSamples();
    // Rounds up, so a final partial hop counts: 1000 samples at 240 per hop give 5 hops, the last
    // holding 40.
    const int hops = (n + hop - 1) / hop;

    std::vector<double> msIn ((size_t) hops), msOut ((size_t) hops);
    a.peakInDb.resize ((size_t) hops);
    a.peakOutDb.resize ((size_t) hops);
    double sumIn = 0, sumOut = 0;
    for (int h = 0; h < hops; ++h)
    {
        const int start = h * hop, end = juce::jmin (n, start + hop);
        double pIn = 0, pOut = 0, sIn = 0, sOut = 0;
        // Both buffers must have at least two channels, as readWav guarantees.
        for (int c = 0; c < 2; ++c)
        {
            const float* x = in.getReadPointer (c);
            const float* y = out.getReadPointer (c);
            for (int i = start; i < end; ++i)
            {
                pIn = juce::jmax (pIn, (double) std::abs (x[i]));
                pOut = juce::jmax (pOut, (double) std::abs (y[i]));
                sIn += (double) x[i] * x[i];
                sOut += (double) y[i] * y[i];
            }
        }
        sumIn += sIn;
        sumOut += sOut;
        // Mean square per sample across both channels, dividing by the hop's real length so a
        // short last hop is not diluted.
        msIn[(size_t) h] = sIn / (2.0 * (end - start));
        msOut[(size_t) h] = sOut / (2.0 * (end - start));
        a.peakInDb[(size_t) h] = (float) toDb (pIn);
        a.peakOutDb[(size_t) h] = (float) toDb (pOut);
        a.peakIn = juce::jmax (a.peakIn, pIn);
        a.peakOut = juce::jmax (a.peakOut, pOut);
    }
    a.rmsIn = std::sqrt (sumIn / (2.0 * n));
    a.rmsOut = std::sqrt (sumOut / (2.0 * n));

    // 30 ms windows: long enough to see through single cycles of a bass note.
    const int half = 3;
    a.rmsInDb.resize ((size_t) hops);
    a.rmsOutDb.resize ((size_t) hops);
    a.reductionDb.resize ((size_t) hops);
    for (int h = 0; h < hops; ++h)
    {
        double wIn = 0, wOut = 0;
        int count = 0;
        // Takes hops h-3 to h+2, six hops of 5 ms each, clipped at both ends: for h = 0 only hops
        // 0 to 2 count, so count is 3.
        for (int k = juce::jmax (0, h - half); k < juce::jmin (hops, h + half); ++k, ++count)
        {
            wIn += msIn[(size_t) k];
            wOut += msOut[(size_t) k];
        }
        const double dbIn = toDb (std::sqrt (wIn / count)), dbOut = toDb (std::sqrt (wOut / count));
        a.rmsInDb[(size_t) h] = (float) dbIn;
        a.rmsOutDb[(size_t) h] = (float) dbOut;
        // Below -60 dBFS the ratio of two near-silences says nothing about the compressor.
        const double reduction = dbIn > -60.0 ? dbIn + staticGainDb - dbOut : 0.0;
        a.reductionDb[(size_t) h] = (float) reduction;
        if (reduction > a.largestReductionDb)
        {
            a.largestReductionDb = reduction;
            // Time of the hop's centre: hop 10 at 5 ms hops gives 0.0525 s.
            a.largestReductionAt = (h + 0.5) * a.hopSeconds;
        }
    }
    return a;
}
} // namespace velmo::render
