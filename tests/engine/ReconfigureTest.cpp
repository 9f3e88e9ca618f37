/*
 * Tests how the engine applies a new configuration while it runs. Structural changes (function,
 * detector kind, lookahead, process routing, mode) are held behind a 5 ms fade to silence and back
 * and take effect at the fade's bottom; other settings act at once with no fade. Each test warms a
 * rig up on a steady sine, changes the config with setConfig, then records per-sample traces
 * through GateEngineProbe and the meters. expectOneFade checks the fade's shape. The other tests
 * check what changes on either side of the bottom sample: reported latency, the applied function,
 * and the detector's states.
 */
#include "EngineRig.h"
#include "GateEngineProbe.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
// 5 ms at 48 kHz. The fade steps by 1/240 per sample; the rounding of those sums may leave a
// few ulps above 0 (or below 1) after 240 steps, so one more sample is allowed.
constexpr size_t fadeSamples = 240;
constexpr double fadeSlack = 1.0;

// The vectors are filled in step by runTraced, so index i of each one refers to the same sample.
struct Trace
{
    std::vector<double> fade, gainDb;
    std::vector<int32_t> delay, function;
};

/** Runs a steady open-gate signal sample by sample, recording the fade and the applied state. */
Trace runTraced (EngineRig& rig, double ms, double amplitude = 0.2)
{
    Trace t;
    // A block size of 1 lets the callback see the state after every single sample.
    rig.runBoth (sine (amplitude, 440.0, msToSamples (ms)), 1,
                 [&] (size_t)
                 {
                     t.fade.push_back (GateEngineProbe (rig.engine).fadeLevel());
                     t.gainDb.push_back (rig.engine.getMeters().gainDb);
                     t.delay.push_back (rig.engine.getAppliedLatencySamples());
                     t.function.push_back (GateEngineProbe (rig.engine).appliedFunction());
                 });
    return t;
}

// Returns v.size() when the value is absent; callers test that with ASSERT_LT before indexing.
size_t firstIndexOf (const std::vector<double>& v, double value)
{
    return (size_t) (std::find (v.begin(), v.end(), value) - v.begin());
}

/** Checks a whole fade: down to 0 in 5 ms, back up to 1 in another 5 ms, never anywhere else. */
void expectOneFade (const std::vector<double>& fade, const char* name)
{
    // The first recorded sample is already one step below 1, so the exact 0 falls at index 239,
    // and bottom + 1 counts the 240 steps.
    const size_t bottom = firstIndexOf (fade, 0.0);
    ASSERT_LT (bottom, fade.size()) << name;
    EXPECT_NEAR ((double) bottom + 1, (double) fadeSamples, fadeSlack) << name;
    for (size_t i = 1; i <= bottom; ++i)
        ASSERT_LT (fade[i], fade[i - 1]) << name << ", sample " << i;
    // The search for the return to 1 starts at the bottom, so the 1.0 values from before the fade
    // are not found.
    const size_t top = bottom
                       + (size_t) (std::find (fade.begin() + (long) bottom, fade.end(), 1.0)
                                   - (fade.begin() + (long) bottom));
    ASSERT_LT (top, fade.size()) << name;
    EXPECT_NEAR ((double) (top - bottom), (double) fadeSamples, fadeSlack) << name;
    for (size_t i = bottom + 1; i <= top; ++i)
        ASSERT_GT (fade[i], fade[i - 1]) << name << ", sample " << i;
    // After the fade the level must stay exactly 1, which rules out a second fade inside the
    // trace.
    for (size_t i = top; i < fade.size(); ++i)
        ASSERT_EQ (fade[i], 1.0) << name << ", sample " << i;
}
} // namespace

// Each case starts from the same config with 5 ms lookahead, runs 100 ms, and applies one change.
// It then checks the pending flag right after setConfig and the next 30 ms, which is enough for
// the whole 10 ms fade. In KICK mode, changes to function, detector kind and lookahead cause no
// fade.
TEST (Reconfigure, FadeOnlyOnStructuralChanges)
{
    struct Case
    {
        const char* name;
        int32_t baseMode;
        void (*change) (EngineConfig&);
        bool fades;
    };
    const Case cases[] = {
        { "function to DUCK", modeGeneral, [] (EngineConfig& c) { c.function = functionDuck; }, true },
        { "function to BOOST", modeGeneral, [] (EngineConfig& c) { c.function = functionBoost; }, true },
        { "detector to RMS", modeGeneral, [] (EngineConfig& c) { c.detectorKind = detectorRms; }, true },
        { "detector to TRANSIENT", modeGeneral, [] (EngineConfig& c) { c.detectorKind = detectorTransient; }, true },
        { "lookahead 5 to 10", modeGeneral, [] (EngineConfig& c) { c.lookaheadMs = 10; }, true },
        { "lookahead 5 to 0", modeGeneral, [] (EngineConfig& c) { c.lookaheadMs = 0; }, true },
        { "process routing to L", modeGeneral, [] (EngineConfig& c) { c.processRouting = routeLeft; }, true },
        { "process routing to SIDE", modeGeneral, [] (EngineConfig& c) { c.processRouting = routeSide; }, true },
        { "mode to KICK", modeGeneral, [] (EngineConfig& c) { c.mode = modeKick; }, true },
        { "mode KICK to GENERAL", modeKick, [] (EngineConfig& c) { c.mode = modeGeneral; }, true },
        { "nothing", modeGeneral, [] (EngineConfig&) {}, false },
        { "threshold", modeGeneral, [] (EngineConfig& c) { c.thresholdDb = -30.0; }, false },
        { "mix", modeGeneral, [] (EngineConfig& c) { c.mix = 0.5; }, false },
        { "output", modeGeneral, [] (EngineConfig& c) { c.outputDb = -12.0; }, false },
        { "reduction, ratio, knee, tolerance", modeGeneral,
          [] (EngineConfig& c)
          {
              c.reductionDb = -60;
              c.ratio = 3;
              c.kneeDb = 6;
              c.toleranceDb = 4;
          },
          false },
        { "attack, hold, release, keep", modeGeneral,
          [] (EngineConfig& c)
          {
              c.attackMs = 5;
              c.holdMs = 50;
              c.releaseMs = 500;
              c.keep = true;
          },
          false },
        { "RMS window", modeGeneral, [] (EngineConfig& c) { c.rmsWindowMs = 5.0; }, false },
        { "detect routing", modeGeneral, [] (EngineConfig& c) { c.detectRouting = routeRight; }, false },
        { "bypass, delta, wet phase, listen", modeGeneral,
          [] (EngineConfig& c)
          {
              c.bypass = true;
              c.delta = true;
              c.wetInvert = true;
              c.listen = true;
          },
          false },
        { "function in KICK", modeKick, [] (EngineConfig& c) { c.function = functionDuck; }, false },
        { "detector in KICK", modeKick, [] (EngineConfig& c) { c.detectorKind = detectorRms; }, false },
        { "lookahead in KICK", modeKick, [] (EngineConfig& c) { c.lookaheadMs = 100; }, false },
    };

    for (const auto& tc : cases)
    {
        EngineConfig config = generalConfig (5);
        config.mode = tc.baseMode;
        EngineRig rig (config);
        runTraced (rig, 100);
        tc.change (config);
        rig.setConfig (config);
        EXPECT_EQ (GateEngineProbe (rig.engine).fadePending(), tc.fades) << tc.name;
        const auto t = runTraced (rig, 30);
        if (tc.fades)
            expectOneFade (t.fade, tc.name);
        else
            EXPECT_EQ (*std::min_element (t.fade.begin(), t.fade.end()), 1.0) << tc.name;
    }
}

// A 100 ms lookahead is 4800 samples at 48 kHz. latencySamples reports it as soon as setConfig
// returns, while the applied delay keeps the old 240 samples up to the fade's bottom and switches
// on that very sample.
TEST (Reconfigure, LatencyIsReportedBeforeTheDelayChanges)
{
    EngineConfig config = generalConfig (5);
    EngineRig rig (config);
    runTraced (rig, 50);
    config.lookaheadMs = 100;
    rig.setConfig (config);
    EXPECT_EQ (rig.engine.latencySamples(), 4800);
    EXPECT_EQ (rig.engine.getAppliedLatencySamples(), 240);

    const auto t = runTraced (rig, 30);
    const size_t bottom = firstIndexOf (t.fade, 0.0);
    ASSERT_LT (bottom, t.fade.size());
    for (size_t i = 0; i < t.fade.size(); ++i)
        ASSERT_EQ (t.delay[i], i < bottom ? 240 : 4800) << i;
}

TEST (Reconfigure, FunctionChangeWaitsForTheBottomAndRestartsTheGain)
{
    // A quiet signal keeps the gate closed at -40 dB; DUCK rests at 0 dB.
    EngineConfig config = generalConfig (5);
    EngineRig rig (config);
    runTraced (rig, 100, 0.001);
    ASSERT_EQ (rig.engine.getMeters().gainDb, -40.0);

    // Both changes go into one setConfig: the threshold reaches the gate curve at once, while the
    // function is queued behind the fade.
    config.function = functionDuck;
    config.thresholdDb = -30.0;
    rig.setConfig (config);
    // The threshold acts at once, the function waits.
    EXPECT_EQ (GateEngineProbe (rig.engine).gate().getCurve().thresholdDb, -30.0);
    EXPECT_EQ (GateEngineProbe (rig.engine).gate().getCurve().function, functionGate);

    // A second function change during the fade-out only updates what the bottom applies.
    const auto first = runTraced (rig, 2, 0.001);
    // 2 ms is 96 samples, well short of the 240-sample fade-out, so the second change arrives
    // while the fade is still going down.
    EXPECT_GT (first.fade.back(), 0.0);
    config.function = functionBoost;
    rig.setConfig (config);
    auto rest = runTraced (rig, 30, 0.001);

    // The two traces are joined and checked as one run: the queued BOOST replaces DUCK, and there
    // is exactly one fade.
    auto fade = first.fade;
    fade.insert (fade.end(), rest.fade.begin(), rest.fade.end());
    expectOneFade (fade, "function change");
    auto function = first.function;
    function.insert (function.end(), rest.function.begin(), rest.function.end());
    auto gain = first.gainDb;
    gain.insert (gain.end(), rest.gainDb.begin(), rest.gainDb.end());
    const size_t bottom = firstIndexOf (fade, 0.0);
    // The gain is -40 dB up to the bottom and 0 dB from it on: the -60 dB signal sits under
    // BOOST's -30 dB threshold, so the restarted gain does nothing.
    for (size_t i = 0; i < fade.size(); ++i)
    {
        ASSERT_EQ (function[i], i < bottom ? functionGate : functionBoost) << i;
        ASSERT_EQ (gain[i], i < bottom ? -40.0 : 0.0) << i;
    }
    EXPECT_EQ (GateEngineProbe (rig.engine).gate().getCurve().function, functionBoost);
}

TEST (Reconfigure, StructuralChangeDuringFadeInFallsFromWhereItIs)
{
    EngineConfig config = generalConfig (5);
    EngineRig rig (config);
    runTraced (rig, 50);
    config.processRouting = routeMid;
    rig.setConfig (config);
    const auto first = runTraced (rig, 6); // 288 samples: bottom at 240, then 48 up
    const double reached = first.fade.back();
    // The fade-in therefore stands near 48/240 = 0.2 when the second change arrives.
    ASSERT_GT (reached, 0.1);
    ASSERT_LT (reached, 0.3);

    config.processRouting = routeSide;
    rig.setConfig (config);
    const auto second = runTraced (rig, 30);
    // The new fade-out continues down from where the fade-in stood rather than restarting at 1.
    // Its first sample is one step lower, and it reaches 0 after about reached × 240 ≈ 48 samples.
    EXPECT_NEAR (second.fade[0], reached - 1.0 / (double) fadeSamples, 1e-12);
    const size_t bottom = firstIndexOf (second.fade, 0.0);
    EXPECT_NEAR ((double) bottom + 1, reached * (double) fadeSamples, fadeSlack);
    EXPECT_EQ (GateEngineProbe (rig.engine).appliedProcessRouting(), routeSide);
    EXPECT_EQ (second.fade.back(), 1.0);
}

// In KICK mode a function change is stored but not applied, and causes no fade. Returning to
// GENERAL fades once and applies the stored DUCK to both the engine and the gate curve.
TEST (Reconfigure, DrumModeKeepsTheFunctionForTheReturnToGeneral)
{
    EngineConfig config = generalConfig (5);
    config.mode = modeKick;
    EngineRig rig (config);
    runTraced (rig, 50);
    config.function = functionDuck;
    rig.setConfig (config);
    EXPECT_FALSE (GateEngineProbe (rig.engine).fadePending());
    runTraced (rig, 20);
    EXPECT_EQ (GateEngineProbe (rig.engine).appliedFunction(), functionGate);

    config.mode = modeGeneral;
    rig.setConfig (config);
    const auto t = runTraced (rig, 30);
    expectOneFade (t.fade, "back to GENERAL");
    EXPECT_EQ (GateEngineProbe (rig.engine).appliedFunction(), functionDuck);
    EXPECT_EQ (GateEngineProbe (rig.engine).gate().getCurve().function, functionDuck);
}

TEST (Reconfigure, DetectorSwitchClearsItsStatesAtTheBottomWindowActsAtOnce)
{
    EngineConfig config = generalConfig (5);
    EngineRig rig (config);
    runTraced (rig, 50);
    // The peak envelope must hold a real value first, so that its clearing at the bottom can be
    // seen.
    ASSERT_GT (GateEngineProbe (rig.engine).peakEnvelope(), 0.1);

    // Changing only the RMS window is not structural: the coefficient is recomputed at once and no
    // fade is queued.
    config.rmsWindowMs = 50.0;
    rig.setConfig (config);
    // A 50 ms window at 48 kHz is 2400 samples: exp (-1/2400) = 0.99958342012683...
    EXPECT_NEAR (GateEngineProbe (rig.engine).rmsCoefficient(), 0.9995834201268338, 1e-15);
    EXPECT_FALSE (GateEngineProbe (rig.engine).fadePending());

    config.detectorKind = detectorRms;
    rig.setConfig (config);
    // The kind change waits: the detector still reports PEAK until the bottom.
    EXPECT_EQ (GateEngineProbe (rig.engine).detector().getKind(), detectorPeak);
    std::vector<double> peak, fade;
    // 300 samples cover the 240-sample fade-out. At the bottom the peak envelope drops to exactly
    // 0, and the RMS detector starts filling its mean square.
    rig.runBoth (sine (0.2, 440.0, 300), 1,
                 [&] (size_t)
                 {
                     peak.push_back (GateEngineProbe (rig.engine).peakEnvelope());
                     fade.push_back (GateEngineProbe (rig.engine).fadeLevel());
                 });
    const size_t bottom = firstIndexOf (fade, 0.0);
    ASSERT_LT (bottom, fade.size());
    EXPECT_GT (peak[bottom - 1], 0.1);
    EXPECT_EQ (peak[bottom], 0.0);
    EXPECT_EQ (GateEngineProbe (rig.engine).detector().getKind(), detectorRms);
    EXPECT_GT (GateEngineProbe (rig.engine).meanSquare(), 0.0);
}
