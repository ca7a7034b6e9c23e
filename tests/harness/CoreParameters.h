#pragma once

#include "Core/CDSP.h"
#include "ReferenceModel.h"

// The reference model's settings as the core takes them; the corners go to the core
// as a filter design instead.
inline CDSP::Parameters coreParameters (const ReferenceCompressor::Settings& s)
{
    namespace Id = velmo::parameter;
    CDSP::Parameters p;
    p.set (Id::input, s.input);
    p.set (Id::output, s.output);
    p.set (Id::dryWet, s.dryWet);
    p.set (Id::threshold, s.threshold);
    p.set (Id::ratio, s.ratio);
    p.set (Id::attack, s.attack);
    p.set (Id::release, s.release);
    p.set (Id::knee, s.knee);
    p.set (Id::chLink, s.link);
    p.set (Id::peakRms, s.peakRms);
    p.set (Id::sideChain, s.sideChain ? 1.0 : 0.0);
    p.set (Id::midSide, s.midSide ? 1.0 : 0.0);
    p.set (Id::autoRelease, s.autoRelease ? 1.0 : 0.0);
    p.set (Id::limit, s.limiter ? 1.0 : 0.0);
    return p;
}
