#include "CDSP.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double ln10 = 2.302585092994046;
constexpr double ln100 = 4.605170185988091;
constexpr double silence = 1e-8;

inline double dbToGain (double db) noexcept { return std::exp (db / 20.0 * ln10); }

// exp (y) rounds to exactly 1 for |y| far below 2^-53: a settled envelope needs no exp.
inline double envelopeGain (double db) noexcept
{
    const double y = db / 20.0 * ln10;
    return std::abs (y) < 0x1p-60 ? 1.0 : std::exp (y);
}

inline double levelDb (double level) noexcept
{
    return level < silence ? -160.0 : 20.0 * std::log10 (level);
}

inline double flush (double x) noexcept { return std::abs (x) < silence ? 0.0 : x; }

// NaN or infinity from the host would otherwise stay in the envelopes, filters and
// RMS sum for good.
inline double finiteOrZero (double x) noexcept { return std::isfinite (x) ? x : 0.0; }
} // namespace

double CDSP::timeCoefficient (double ms, double sampleRate) noexcept
{
    return std::exp (-ln100 / (ms * sampleRate * 0.001));
}

double CDSP::gainChange (double x, double t, double k, double r) noexcept
{
    double y;
    if (x <= t - k)
        y = x;
    else if (x > t + k)
        y = t + (x - t) / r;
    else
    {
        const double depth = x - t + k;
        y = x + (1.0 / r - 1.0) * (depth * depth) / (4.0 * k);
    }
    return y - x;
}

int CDSP::rmsWindowLength (double sampleRate)
{
    // At least one entry: a rate below 2.5 Hz would otherwise give an empty window.
    const double n = std::trunc (0.4 * sampleRate);
    return n >= 1.0 ? (n < 1.0e9 ? (int) n : 1000000000) : 1;
}

void CDSP::prepare (double expectedSampleRate)
{
    for (int i = 0; i < 2; ++i)
    {
        compEnvelope[i] = limitEnvelope[i] = 0.0;
        setFilterDesign (i, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
        for (int c = 0; c < 2; ++c)
            filterX1[i][c] = filterX2[i][c] = filterY1[i][c] = filterY2[i][c] = 0.0;
    }

    rmsWindow.clear();
    if (expectedSampleRate > 0.0)
        rmsWindow.reserve ((size_t) rmsWindowLength (expectedSampleRate));
    rmsSum = 0.0;
    rmsIndex = 0;
    rmsSampleRate = 0.0;
}

void CDSP::setFilterDesign (int filter, double b0, double b1, double b2, double a0, double a1, double a2)
{
    filterB0[filter] = b0;
    filterB1[filter] = b1;
    filterB2[filter] = b2;
    filterA0[filter] = a0;
    filterA1[filter] = a1;
    filterA2[filter] = a2;
    normB0[filter] = b0 / a0;
    normB1[filter] = b1 / a0;
    normB2[filter] = b2 / a0;
    normA1[filter] = a1 / a0;
    normA2[filter] = a2 / a0;
}

void CDSP::buildRmsWindow (double sampleRate)
{
    rmsWindow.assign ((size_t) rmsWindowLength (sampleRate), 0.0);
    rmsSum = 0.0;
    rmsIndex = 0;
    rmsSampleRate = sampleRate;
}

double CDSP::runFilter (int f, int ch, double in) noexcept
{
    double& x1 = filterX1[f][ch];
    double& x2 = filterX2[f][ch];
    double& y1 = filterY1[f][ch];
    double& y2 = filterY2[f][ch];

    double out = 0.0;
    // A silent section fed silence stays exactly silent.
    if (in != 0.0 || x1 != 0.0 || x2 != 0.0 || y1 != 0.0 || y2 != 0.0)
        out = flush (normB0[f] * in + normB1[f] * x1 + normB2[f] * x2 - normA1[f] * y1 - normA2[f] * y2);

    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = out;
    return out;
}

void CDSP::DoProcess (double inputLeft, double inputRight,
                      double sideChainLeft, double sideChainRight,
                      double* outputLeft, double* outputRight,
                      double fs,
                      double inputGain, double outputGain, double dryWet,
                      double threshold, double ratio, double attack, double release,
                      double knee, double channelLink, double peakRms,
                      bool sideChainOn, bool midSideOn, bool autoReleaseOn, bool limiterOn,
                      bool mono)
{
    const double inGain = inputGainCache.get (inputGain, 0.0, [&] { return dbToGain (40.0 * inputGain - 20.0); });

    const double gL = finiteOrZero (inputLeft) * inGain;
    const double gR = finiteOrZero (inputRight) * inGain;

    double d0, d1;
    if (sideChainOn)
    {
        d0 = finiteOrZero (sideChainLeft);
        d1 = finiteOrZero (sideChainRight);
    }
    else
    {
        d0 = gL;
        d1 = gR;
    }

    double a0 = gL, a1 = gR;
    if (midSideOn)
    {
        const double m = (d0 + d1) / 2.0, s = (d0 - d1) / 2.0;
        d0 = m;
        d1 = s;
        a0 = (gL + gR) / 2.0;
        a1 = (gL - gR) / 2.0;
    }

    const double f0 = runFilter (1, 0, runFilter (0, 0, d0));
    const double f1 = runFilter (1, 1, runFilter (0, 1, d1));

    const double p = std::max (std::abs (d0), std::abs (d1));

    if (rmsWindow.empty() || fs != rmsSampleRate)
        buildRmsWindow (fs);

    const int n = (int) rmsWindow.size();
    const double old = rmsWindow[(size_t) rmsIndex];
    const double p2 = p * p;
    rmsSum = std::max (0.0, rmsSum - old) + p2;
    rmsWindow[(size_t) rmsIndex] = p2;
    if (++rmsIndex == n)
        rmsIndex = 0;
    const double rms = std::sqrt (rmsSum / n);

    const double q = peakRms;
    const double L0 = std::abs ((1.0 - q) * f0 + q * rms);
    const double L1 = std::abs ((1.0 - q) * f1 + q * rms);

    const double T = 50.0 * threshold - 50.0;
    const double R = 19.5 * ratio + 0.5;
    const double K = 45.0 * knee;

    // Below the knee the curve is the identity and the change exactly 0, so the
    // logarithm is only needed for levels near or above it. The margin keeps the
    // shortcut far from any rounding at the boundary.
    const double kneeStart = kneeStartCache.get (T - K, 0.0, [&] { return dbToGain (T - K) * 0.999999; });
    const auto curveChange = [&] (double level) { return level < kneeStart ? 0.0 : gainChange (levelDb (level), T, K, R); };
    const double g0 = curveChange (L0);
    const double g1 = L1 == L0 ? g0 : curveChange (L1);

    const double c = channelLink;
    const double m = std::min (g0, g1);
    const double t0 = (1.0 - c) * g0 + c * m;
    const double t1 = (1.0 - c) * g1 + c * m;

    const double aAtt = attackCache.get (attack, fs, [&] { return timeCoefficient (50.0 * attack + 0.01, fs); });

    const bool attacks0 = t0 < compEnvelope[0];
    const bool attacks1 = t1 < compEnvelope[1];
    // A releasing channel that already sits on its target stays there whatever the
    // coefficient, so silence settles without an exp per frame.
    const bool releases0 = ! attacks0 && compEnvelope[0] != t0;
    const bool releases1 = ! attacks1 && compEnvelope[1] != t1;
    double aRel = 0.0;
    if (releases0 || releases1)
    {
        double fast, slow;
        if (autoReleaseOn)
        {
            fast = 1.6;
            slow = 350.0;
        }
        else
        {
            fast = 1500.0 * release + 0.1;
            slow = fast + 3.0;
        }
        const double releaseMs = (p + 1e-5) < (rms + 1e-5) ? slow
                                                            : fast + (rms + 1e-5) / (p + 1e-5) * (slow - fast);
        aRel = releaseCache.get (releaseMs, fs, [&] { return timeCoefficient (releaseMs, fs); });
    }

    compEnvelope[0] = t0 + (compEnvelope[0] - t0) * (attacks0 ? aAtt : aRel);
    compEnvelope[1] = t1 + (compEnvelope[1] - t1) * (attacks1 ? aAtt : aRel);
    gainReductionDb = -std::min (compEnvelope[0], compEnvelope[1]);

    // Linked or mono material often has both envelopes equal: convert once.
    const double gain0 = envelopeGain (compEnvelope[0]);
    const double gain1 = compEnvelope[1] == compEnvelope[0] ? gain0 : envelopeGain (compEnvelope[1]);
    a0 *= gain0;
    a1 *= gain1;

    double left = a0, right = a1;
    if (midSideOn)
    {
        left = a0 + a1;
        right = a0 - a1;
    }

    const double outGain = outputGainCache.get (outputGain, 0.0, [&] { return dbToGain (40.0 * outputGain - 20.0); });
    const double w = dryWet;
    double outL = w * outGain * left + (1.0 - w) * gL;
    double outR = w * outGain * right + (1.0 - w) * gR;

    if (limiterOn)
    {
        if (fs != limiterRate)
        {
            limiterRate = fs;
            limiterAttack = timeCoefficient (0.0001, fs);
            limiterRelease = timeCoefficient (500.0, fs);
        }

        // At or below full scale the curve is the identity, so the change is exactly 0.
        const auto limiterChange = [] (double out) {
            const double mag = std::abs (out);
            if (mag <= 1.0)
                return 0.0;
            const double x = 20.0 * std::log10 (mag);
            return x / 1000.0 - x;
        };
        const double h0 = limiterChange (outL), h1 = limiterChange (outR);
        const double hm = std::min (h0, h1);
        const double u0 = (1.0 - c) * h0 + c * hm;
        const double u1 = (1.0 - c) * h1 + c * hm;
        limitEnvelope[0] = u0 + (limitEnvelope[0] - u0) * (u0 < limitEnvelope[0] ? limiterAttack : limiterRelease);
        limitEnvelope[1] = u1 + (limitEnvelope[1] - u1) * (u1 < limitEnvelope[1] ? limiterAttack : limiterRelease);
        gainReductionDb = -std::min (limitEnvelope[0], limitEnvelope[1]);

        const double limit0 = envelopeGain (limitEnvelope[0]);
        outL *= limit0;
        outR *= limitEnvelope[1] == limitEnvelope[0] ? limit0 : envelopeGain (limitEnvelope[1]);
    }

    *outputLeft = flush (outL);
    if (! mono)
        *outputRight = flush (outR);
}
