#pragma once

#include <vector>

// A literal, per-frame transcription of the compressor with nothing cached:
// every coefficient is recomputed and divided at every frame. How closely the real
// core follows it: `tolerance` in tests/CoreTests.cpp.
struct ReferenceCompressor
{
    struct Settings
    {
        double input = 0.5, output = 0.5, dryWet = 1.0, threshold = 0.879, ratio = 0.178;
        double attack = 0.01, release = 0.067, knee = 0.0659, link = 0.7, peakRms = 0.205;
        double hpf = 0.0, lpf = 1.0;
        bool sideChain = false, midSide = false, autoRelease = false, limiter = false;
    };

    void designFilters (double hpf, double lpf, double fs);
    void process (double inL, double inR, double scL, double scR, double* outL, double* outR,
                  double fs, const Settings& s, bool mono);

    double compEnvelope[2] {}, limitEnvelope[2] {};
    double A0[2] {}, A1[2] {}, A2[2] {}, B0[2] {}, B1[2] {}, B2[2] {};
    double X1[2][2] {}, X2[2][2] {}, Y1[2][2] {}, Y2[2][2] {};
    std::vector<double> window;
    double rmsSum = 0.0, rmsRate = 0.0;
    int rmsIndex = 0;
    double gainReductionDb = 0.0;
};

// The block chain around it for one stereo or mono block, as the plug-in runs it
// with dbEnable on: filter design per block, sidechain flush, frame by frame.
void referenceBlock (ReferenceCompressor& ref, double* left, double* right,
                     const double* sc0, const double* sc1, int numSamples, double fs,
                     const ReferenceCompressor::Settings& s);
