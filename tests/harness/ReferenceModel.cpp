/*
 * A sample-by-sample reference compressor in double precision, for tests to compare the plug-in's
 * output against. referenceBlock designs the two detector filters, then feeds each frame through
 * ReferenceCompressor::process, which carries filter history, the RMS window and the gain
 * envelopes across samples and blocks. Settings arrive as 0..1 values and are mapped to decibels,
 * ratios and milliseconds inside process.
 */
#include "ReferenceModel.h"

#include <algorithm>
#include <cmath>

namespace
{
// Decibels to an amplitude ratio: 20 dB gives 10, -20 dB gives 0.1.
double toLinear (double db) { return std::exp (db / 20 * 2.302585092994046); }
// One-pole coefficient for a time in milliseconds at rate fs; longer times give values nearer 1,
// so the envelope moves more slowly.
double coefficient (double ms, double fs) { return std::exp (-4.605170185988091 / (ms * fs * 0.001)); }

// Soft knee 2K wide around T. With T=-20, K=10, R=4: x=-35 passes unchanged, x=-5 gives -16.25,
// x=-20 gives -21.875. K=0 never reaches the division, since the first two cases cover every x.
double curve (double x, double T, double K, double R)
{
    if (x <= T - K)
        return x;
    if (x > T + K)
        return T + (x - T) / R;
    return x + (1 / R - 1) * ((x - T + K) * (x - T + K)) / (4 * K);
}
} // namespace

void ReferenceCompressor::designFilters (double hpf, double lpf, double fs)
{
    const double v[2] = { hpf, lpf };
    for (int k = 0; k < 2; ++k)
    {
        // Section 0 is a high-pass at hpf, section 1 a low-pass at lpf; 0..1 maps to 10..20010 Hz,
        // capped at 0.49 fs, so at 32 kHz an lpf of 1 lands at 15680 Hz.
        const double f = std::min (20000 * v[k] + 10, 0.49 * fs);
        const double w0 = 6.283185307179586 * f / fs;
        const double alpha = std::sin (w0) / 1.6;
        if (k == 0)
        {
            B0[k] = (1 + std::cos (w0)) / 2;
            B1[k] = -(1 + std::cos (w0));
            B2[k] = (1 + std::cos (w0)) / 2;
        }
        else
        {
            B0[k] = (1 - std::cos (w0)) / 2;
            B1[k] = 1 - std::cos (w0);
            B2[k] = (1 - std::cos (w0)) / 2;
        }
        A0[k] = 1 + alpha;
        A1[k] = -2 * std::cos (w0);
        A2[k] = 1 - alpha;
    }
}

void ReferenceCompressor::process (double inL, double inR, double scL, double scR, double* outL, double* outR,
                                   double fs, const Settings& s, bool mono)
{
    // 1. input gain
    const double gL = inL * toLinear (40 * s.input - 20);
    const double gR = inR * toLinear (40 * s.input - 20);
    // 2. detector source
    double d[2] = { gL, gR };
    // The side chain replaces only what the detector hears; the audio path keeps the gained input.
    if (s.sideChain) { d[0] = scL; d[1] = scR; }
    // 3. mid/side
    double a[2] = { gL, gR };
    if (s.midSide)
    {
        const double m = (d[0] + d[1]) / 2, sd = (d[0] - d[1]) / 2;
        d[0] = m; d[1] = sd;
        a[0] = (gL + gR) / 2; a[1] = (gL - gR) / 2;
    }
    // 4. filters
    double f[2];
    for (int k = 0; k < 2; ++k)
    {
        double in = d[k];
        for (int sec = 0; sec < 2; ++sec)
        {
            // Both sections run in series per channel, each with its own two-sample history.
            double out = (B0[sec] / A0[sec]) * in + (B1[sec] / A0[sec]) * X1[sec][k] + (B2[sec] / A0[sec]) * X2[sec][k]
                         - (A1[sec] / A0[sec]) * Y1[sec][k] - (A2[sec] / A0[sec]) * Y2[sec][k];
            if (std::abs (out) < 1e-8) out = 0;
            X2[sec][k] = X1[sec][k]; X1[sec][k] = in;
            Y2[sec][k] = Y1[sec][k]; Y1[sec][k] = out;
            in = out;
        }
        f[k] = in;
    }
    // 5. linked peak
    const double p = std::max (std::abs (d[0]), std::abs (d[1]));
    // 6. RMS window
    int n = (int) std::trunc (0.4 * fs);
    if (n < 1) n = 1;
    // The window holds 0.4 s of squared peaks (17640 samples at 44.1 kHz) and is cleared on the
    // first call or a rate change.
    if (window.empty() || fs != rmsRate)
    {
        window.assign ((size_t) n, 0.0);
        rmsSum = 0; rmsIndex = 0; rmsRate = fs;
    }
    const double old = window[(size_t) rmsIndex];
    // The clamp keeps rounding from driving the running sum below zero.
    rmsSum = std::max (0.0, rmsSum - old) + p * p;
    window[(size_t) rmsIndex] = p * p;
    if (++rmsIndex == n) rmsIndex = 0;
    const double rms = std::sqrt (rmsSum / n);
    // 7.-9. levels and static curve
    const double T = 50 * s.threshold - 50, R = 19.5 * s.ratio + 0.5, K = 45 * s.knee;
    double g[2];
    for (int k = 0; k < 2; ++k)
    {
        // peakRms blends the filtered per-channel level with the linked RMS; silence reads as -160
        // dB, and g is never positive.
        const double L = std::abs ((1 - s.peakRms) * f[k] + s.peakRms * rms);
        const double x = L < 1e-8 ? -160 : 20 * std::log10 (L);
        g[k] = curve (x, T, K, R) - x;
    }
    // 10.-11. release time and coefficients
    const double rel = 1500 * s.release + 0.1;
    const double fast = s.autoRelease ? 1.6 : rel;
    const double slow = s.autoRelease ? 350 : rel + 3;
    // Below the RMS the peak gets the slow time; otherwise release moves toward slow as rms/p
    // grows, so with automatic release and p twice the RMS it is about 175.8 ms.
    const double releaseMs = (p + 1e-5) < (rms + 1e-5) ? slow : fast + (rms + 1e-5) / (p + 1e-5) * (slow - fast);
    const double aRel = coefficient (releaseMs, fs);
    const double aAtt = coefficient (50 * s.attack + 0.01, fs);
    // 12.-14. link, envelopes, published reduction
    const double m = std::min (g[0], g[1]);
    for (int k = 0; k < 2; ++k)
    {
        const double t = (1 - s.link) * g[k] + s.link * m;
        // Attack applies while the target asks for more reduction than the envelope holds.
        const double c = t < compEnvelope[k] ? aAtt : aRel;
        compEnvelope[k] = t + (compEnvelope[k] - t) * c;
    }
    gainReductionDb = -std::min (compEnvelope[0], compEnvelope[1]);
    // 15.-16. gain and decoding
    const double a0 = a[0] * toLinear (compEnvelope[0]);
    const double a1 = a[1] * toLinear (compEnvelope[1]);
    const double left = s.midSide ? a0 + a1 : a0;
    const double right = s.midSide ? a0 - a1 : a1;
    // 17. output gain and mix
    double out[2] = { s.dryWet * toLinear (40 * s.output - 20) * left + (1 - s.dryWet) * gL,
                      s.dryWet * toLinear (40 * s.output - 20) * right + (1 - s.dryWet) * gR };
    // 18. limiter
    if (s.limiter)
    {
        double h[2];
        for (int k = 0; k < 2; ++k)
        {
            double x = -160, y = -160;
            if (std::abs (out[k]) >= 1e-8)
            {
                x = 20 * std::log10 (std::abs (out[k]));
                // Above 0 dB the output rises 1 dB per 1000 dB.
                y = x <= 0 ? x : x / 1000;
            }
            h[k] = y - x;
        }
        const double la = coefficient (0.0001, fs), lr = coefficient (500, fs);
        for (int k = 0; k < 2; ++k)
        {
            const double t = (1 - s.link) * h[k] + s.link * std::min (h[0], h[1]);
            const double c = t < limitEnvelope[k] ? la : lr;
            limitEnvelope[k] = t + (limitEnvelope[k] - t) * c;
        }
        // When the limiter runs, its reduction replaces the compressor's as the published value.
        gainReductionDb = -std::min (limitEnvelope[0], limitEnvelope[1]);
        for (int k = 0; k < 2; ++k)
            out[k] = out[k] * toLinear (limitEnvelope[k]);
    }
    // 19. flush and write
    for (double& o : out)
        if (std::abs (o) < 1e-8) o = 0;
    *outL = out[0];
    // In mono outR points at the left sample just written, so it is left alone.
    if (! mono) *outR = out[1];
}

void referenceBlock (ReferenceCompressor& ref, double* left, double* right,
                     const double* sc0, const double* sc1, int numSamples, double fs,
                     const ReferenceCompressor::Settings& s)
{
    // Filters are redesigned every block, but their history is kept.
    ref.designFilters (s.hpf, s.lpf, fs);
    const bool mono = right == nullptr;
    for (int i = 0; i < numSamples; ++i)
    {
        double a = 0, b = 0;
        // Without a side chain both detector inputs are zero; with one, sc1 must be as long as
        // sc0.
        if (sc0 != nullptr)
        {
            a = std::abs (sc0[i]) < 1e-8 ? 0 : sc0[i];
            b = std::abs (sc1[i]) < 1e-8 ? 0 : sc1[i];
        }
        double* r = mono ? &left[i] : &right[i];
        ref.process (left[i], *r, a, b, &left[i], r, fs, s, mono);
    }
}
