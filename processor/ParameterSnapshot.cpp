/*
 * Turns the audio thread's parameter snapshot into the engine's configuration in one pass. Numbers
 * pass through as doubles, choices become integer codes clamped into range, and toggles and flags
 * count as on above one half. The two percentage parameters become fractions, and the sidechain EQ
 * fields are filled by a separate helper.
 */
#include "processor/ParameterSnapshot.h"

#include <algorithm>

namespace velmora
{
namespace
{
    // Choices arrive as plain floats; the engine takes them as codes, truncated into range.
    int32_t code (float v, int32_t last) noexcept { return std::clamp ((int32_t) v, 0, last); }

    constexpr double percent = 100.0;

    EqSettings buildEqSettings (const ParameterSnapshot& s) noexcept
    {
        auto num = [&s] (Param p) { return (double) s[p]; };
        EqSettings eq;
        eq.on = s.isOn (Param::eqOn);
        eq.lowCutOn = s.isOn (Param::eqLowCut);
        eq.highCutOn = s.isOn (Param::eqHighCut);
        eq.lowCutHz = num (Param::eqLowCutHz);
        eq.highCutHz = num (Param::eqHighCutHz);
        eq.bell1On = s.isOn (Param::eqBell1);
        eq.bell2On = s.isOn (Param::eqBell2);
        eq.bell1Hz = num (Param::eqBell1Hz);
        eq.bell1Db = num (Param::eqBell1Db);
        eq.bell1Q = num (Param::eqBell1Q);
        eq.bell2Hz = num (Param::eqBell2Hz);
        eq.bell2Db = num (Param::eqBell2Db);
        eq.bell2Q = num (Param::eqBell2Q);
        return eq;
    }
} // namespace

EngineConfig buildEngineConfig (const ParameterSnapshot& s) noexcept
{
    const bool mainMono = s.isSet (ParameterSnapshot::mainMono);
    const bool sidechainMono = s.isSet (ParameterSnapshot::sidechainMono);
    auto num = [&s] (Param p) { return (double) s[p]; };

    EngineConfig c;
    // The code helper truncates, then clamps to 0..functionBoost. A stored 1.9 becomes 1, and a
    // stray -0.4 becomes 0.
    c.function = code (s[Param::function], functionBoost);
    c.thresholdDb = num (Param::threshold);
    c.toleranceDb = num (Param::tolerance);
    c.reductionDb = num (Param::reduction);
    // A ratio below 1 is lifted to 1, so a stored 0.5 reaches the engine as 1:1; boostRatio gets
    // the same floor.
    c.ratio = std::max (num (Param::ratio), 1.0);
    c.kneeDb = num (Param::knee);
    c.boostMaxDb = num (Param::boost);
    c.boostRatio = std::max (num (Param::boostRatio), 1.0);
    c.attackMs = num (Param::attack);
    c.holdMs = num (Param::hold);
    c.releaseMs = num (Param::release);
    c.keep = s.isOn (Param::keep);
    c.detectorKind = code (s[Param::detector], detectorRms);
    c.rmsWindowMs = num (Param::rmsWindow);
    // The lookahead choice index picks its milliseconds from lookaheadChoicesMs, so index 2 gives
    // 10 ms. The clamp keeps the index inside the array's four entries.
    c.lookaheadMs = lookaheadChoicesMs[(size_t) code (s[Param::lookahead], (int32_t) lookaheadChoicesMs.size() - 1)];
    c.externalSidechain = s.isOn (Param::externalSidechain);
    // One channel has no sides: both routings hear and treat it whole.
    c.detectRouting = mainMono ? routeAll : code (s[Param::detectRouting], routeSide);
    // A mono sidechain has no side either, so a SIDE detect routing falls back to ALL. The L, R
    // and MID routings are left as chosen.
    if (sidechainMono && c.detectRouting == routeSide)
        c.detectRouting = routeAll;
    c.processRouting = mainMono ? routeAll : code (s[Param::processRouting], routeSide);
    c.eq = buildEqSettings (s);
    c.listen = s.isSet (ParameterSnapshot::listen);
    // Mix and bleed are stored as percentages. Dividing by 100 gives the engine a fraction, so 75
    // % becomes 0.75.
    c.mix = num (Param::mix) / percent;
    c.wetInvert = s.isOn (Param::wetInvert);
    c.outputDb = num (Param::output);
    c.delta = s.isOn (Param::delta);
    // Either the bypass parameter or the host's own disable flag bypasses the engine.
    c.bypass = s.isOn (Param::bypass) || s.isSet (ParameterSnapshot::hostDisabled);
    c.mode = code (s[Param::mode], modeGeneral);
    c.bleed = num (Param::bleed) / percent;
    c.lengthMs = num (Param::length);
    c.softHits = s.isOn (Param::softHits);
    return c;
}
} // namespace velmora
