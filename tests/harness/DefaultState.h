#pragma once

// The saved-state text of a fresh plug-in, which the processor tests and the hosted
// bundle's tests both compare against: one copy, so they cannot drift apart.
namespace velmo::test
{
inline constexpr const char* defaultStateXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS dbEnable=\"1\" dbHPF=\"0.0\" dbLPF=\"1.0\""
    " dbCH_link=\"0.699999988079071\" dbPeakRMS=\"0.2049999982118607\" dbThreshold=\"0.8790000081062317\""
    " dbRatio=\"0.1780000030994415\" dbKnee=\"0.06589999794960022\" dbAttack=\"0.009999999776482582\""
    " dbRelease=\"0.06700000166893005\" dbSideChain=\"0\" dbMS=\"0\" dbAutoRelease=\"0\" dbLimit=\"0\""
    " dbInput=\"0.5\" dbOutput=\"0.5\" dbDryWet=\"1.0\"/>";
} // namespace velmo::test
