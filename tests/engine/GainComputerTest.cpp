/*
 * Tests the gate's static gain curve twice: once by calling computeStaticGain directly, and once
 * by letting a running EngineRig settle on DC. It then tests the timing around that curve: the
 * gate's open/close hysteresis, the PEAK detector's hold and release, the gate's own hold with and
 * without keep, the RMS and TRANSIENT detectors, and exact silence at full reduction. One table of
 * curve points is shared by the first two tests, so each expected gain is checked through the
 * formula and through the whole engine. The timing tests step the rig one sample at a time and
 * read the meters from its callback.
 */
#include "EngineRig.h"
#include "GateEngineProbe.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Builds a curve from the gain-shaping fields only. Reduction defaults to -40 dB, and boost
// defaults to a 12 dB cap with ratio 3; most table rows rely on these defaults.
GateCurve makeCurve (int32_t function, double ratio, double kneeDb, double reductionDb = -40.0,
                     double boostMaxDb = 12.0, double boostRatio = 3.0)
{
    GateCurve c;
    c.function = function;
    c.ratio = ratio;
    c.kneeDb = kneeDb;
    c.reductionDb = reductionDb;
    c.boostMaxDb = boostMaxDb;
    c.boostRatio = boostRatio;
    return c;
}

// Copies a curve onto the general configuration so the running engine sees the same shape as the
// direct computeStaticGain call. Fields not listed here keep generalConfig's values.
EngineConfig configFrom (const GateCurve& curve, double thresholdDb)
{
    EngineConfig c = generalConfig();
    c.function = curve.function;
    c.thresholdDb = thresholdDb;
    c.ratio = curve.ratio;
    c.kneeDb = curve.kneeDb;
    c.reductionDb = curve.reductionDb;
    c.boostMaxDb = curve.boostMaxDb;
    c.boostRatio = curve.boostRatio;
    return c;
}

// One table row: the curve, the threshold and input level in dB, and the gain in dB the curve must
// give.
struct CurvePoint
{
    const char* name;
    GateCurve curve;
    double thresholdDb;
    double levelDb;
    double expectedDb;
};

// A ratio of 100 makes the hard gate lose 99 dB per dB under the threshold, so it reaches its
// floor by about 0.4 dB under.
const GateCurve hardGate = makeCurve (functionGate, 100.0, 0.0);
const GateCurve duck = makeCurve (functionDuck, 4.0, 0.0);
const GateCurve boost = makeCurve (functionBoost, 1.0, 0.0, -40.0, 12.0, 3.0);
const GateCurve softGate = makeCurve (functionGate, 2.0, 6.0);

// Hard slopes lose (ratio − 1) dB per dB past the threshold. For the gate, -0.2 × 99 = -19.8, and
// -1 × 99 is clamped to -40. For the duck, 10 × 3 = -30, and 15 × 3 = -45 is clamped to -40. For
// the boost, 3 × 2 = 6, and 10 × 2 = 20 is capped at 12. Inside a 6 dB knee the values fit (ratio
// − 1) × (3 + d)² / 12, with d the dB under the threshold: d = 1 gives 16/12, d = 0 gives 0.75, d
// = 3 gives 3, and d = -3 gives 0.
const CurvePoint curvePoints[] = {
    { "gate 1 dB over passes", hardGate, -40, -39, 0.0 },
    { "gate at threshold passes", hardGate, -40, -40, 0.0 },
    { "gate 0.2 dB under on the ratio slope", hardGate, -40, -40.2, -19.8 },
    { "gate 0.4 dB under just above the floor", hardGate, -40, -40.4, -39.6 },
    { "gate 1 dB under at the floor", hardGate, -40, -41, -40.0 },
    { "gate in silence rests at the floor", hardGate, -40, -120, -40.0 },
    { "duck under threshold untouched", duck, -20, -25, 0.0 },
    { "duck 10 dB over", duck, -20, -10, -30.0 },
    { "duck 15 dB over clamped at reduction", duck, -20, -5, -40.0 },
    { "boost under threshold untouched", boost, -20, -30, 0.0 },
    { "boost 3 dB over", boost, -20, -17, 6.0 },
    { "boost 10 dB over capped", boost, -20, -10, 12.0 },
    { "knee 6 gate at threshold", softGate, -40, -40, -0.75 },
    { "knee 6 gate at the knee's upper edge", softGate, -40, -37, 0.0 },
    { "knee 6 gate inside the knee", softGate, -40, -41, -16.0 / 12.0 },
    { "knee 6 gate at the knee's lower edge", softGate, -40, -43, -3.0 },
    { "knee 6 gate below the knee", softGate, -40, -50, -10.0 },
    { "knee 6 duck at threshold", makeCurve (functionDuck, 2.0, 6.0), -20, -20, -0.75 },
    { "knee 6 boost at threshold", makeCurve (functionBoost, 1.0, 6.0, -40.0, 12.0, 3.0), -20, -20, 1.5 },
    { "negative knee acts as a hard knee", makeCurve (functionGate, 2.0, -6.0), -40, -40, 0.0 },
    { "ratio 1 expander does nothing", makeCurve (functionGate, 1.0, 0.0), -40, -60, 0.0 },
};
} // namespace

TEST (StaticCurve, Points)
{
    // Checked to 1e-9, since the static curve depends only on its inputs.
    for (const auto& p : curvePoints)
        EXPECT_NEAR (computeStaticGain (p.curve, p.levelDb, p.thresholdDb), p.expectedDb, 1e-9) << p.name;
}

TEST (StaticCurve, RunningEngineSettlesOnTheCurve)
{
    // A DC input makes the PEAK detector read exactly the DC level, so the settled gain is a
    // point of the static curve and the output is the input scaled by it.
    for (const auto& p : curvePoints)
    {
        // The silent row is skipped: levels at or below -100 dB are not run through the engine.
        if (p.levelDb <= -100.0)
            continue;
        EngineRig rig (configFrom (p.curve, p.thresholdDb));
        const double amplitude = dbToLinear (p.levelDb);
        // Runs 500 ms of DC and takes the last meter reading and the last output sample as the
        // settled values.
        const auto out = rig.runBoth (constant (amplitude, msToSamples (500)));
        EXPECT_NEAR (rig.engine.getMeters().gainDb, p.expectedDb, 1e-6) << p.name;
        // The tolerance scales with the amplitude, so quiet rows are held to the same relative
        // accuracy as loud ones.
        EXPECT_NEAR (out.back(), amplitude * dbToLinear (p.expectedDb), 1e-9 * amplitude) << p.name;
    }
}

// Steps through levels that cross the opening threshold (-40) and the closing one (-40 − 6 = -46)
// in both directions. A hold of 0 and a 10 ms release let each step settle.
TEST (GateCore, ToleranceHysteresis)
{
    EngineConfig c = generalConfig();
    c.thresholdDb = -40.0;
    c.toleranceDb = 6.0;
    c.holdMs = 0.0;
    c.releaseMs = 10.0;
    EngineRig rig (c);

    struct Step
    {
        double levelDb;
        bool open;
    };
    // Opened at -38 the gate follows the level down to -46 and closes only below it; closed,
    // it reopens only above -40.
    const Step steps[] = { { -38, true }, { -45, true },   { -47, false },   { -42, false },
                           { -39, true }, { -45.5, true }, { -46.5, false }, { -40.5, false } };

    // Each step lasts 300 ms. The gate state is checked on every sample after the first 100 ms,
    // then once more at the end together with the gain, which must be 0 dB when open or -40 dB
    // when closed.
    for (const auto& s : steps)
    {
        bool stateHeld = true;
        const auto samples = msToSamples (300);
        rig.runBoth (constant (dbToLinear (s.levelDb), samples), kBlock,
                     [&] (size_t done)
                     {
                         // After the detector's 10 ms hold and 20 ms release it has reached the new level.
                         if (done > msToSamples (100))
                             stateHeld = stateHeld && GateEngineProbe (rig.engine).gate().isOpen() == s.open;
                     });
        EXPECT_TRUE (stateHeld) << s.levelDb;
        EXPECT_EQ (GateEngineProbe (rig.engine).gate().isOpen(), s.open) << s.levelDb;
        EXPECT_NEAR (rig.engine.getMeters().gainDb, s.open ? 0.0 : -40.0, 1e-6) << s.levelDb;
    }
}

TEST (LevelDetector, PeakHoldsTenMsThenReleasesTwentyMs)
{
    EngineRig rig (generalConfig());
    std::vector<double> levels;
    const auto tone = msToSamples (50);
    rig.runBoth (concat ({ constant (0.1, tone), constant (0.0, msToSamples (100)) }), 1,
                 [&] (size_t) { levels.push_back (rig.engine.getMeters().detectorLevelDb); });

    // Per-sample release factor for a 20 ms time constant. At this rate the detector's 10 ms hold
    // is 480 samples.
    const double k = std::exp (-1.0 / (0.02 * kRate));
    // Samples counted from the first silent one: 480 samples of hold, then the release.
    for (size_t s : { (size_t) 0, (size_t) 479, (size_t) 480, (size_t) 960, (size_t) 2690, (size_t) 4000 })
    {
        // Inside the hold the level stays at 0.1, which is -20 dB. From sample 480 on it decays as
        // 0.1 × k^(s − 479), one factor per sample after the last held one.
        const double expected = s < 480 ? -20.0 : levelToDb (0.1 * std::pow (k, (double) s - 479.0));
        EXPECT_NEAR (levels[tone + s], expected, 1e-9) << s;
    }
    // It passes the -40 dB threshold 10 ms + 20 ms × ln 10 = 56.05 ms after the tone.
    EXPECT_GT (levels[tone + msToSamples (56.0)], -40.0);
    EXPECT_LT (levels[tone + msToSamples (56.1)], -40.0);
}

TEST (GateCore, HoldWithAndWithoutKeep)
{
    // The PEAK detector holds a -20 dB tone 10 ms after it stops and falls below -40 dB after
    // 56.05 ms in all; the gate's own hold is 100 ms.
    struct Check
    {
        double msAfterTone;
        bool frozenOpen;
    };
    struct Case
    {
        const char* name;
        bool keep;
        double toneMs;
        std::vector<Check> checks;
    };
    // Times are counted from the tone's end. Without keep, the gain stays at 0 dB until the level
    // falls at 56.05 ms. With keep, the 100 ms hold starts there and ends at 156.05 ms. For the 20
    // ms tone, the hold runs from the tone's start and ends 80 ms after its end, which is later
    // than the level's fall.
    const Case cases[] = {
        { "long tone without keep: releases once the level falls",
          false,
          300,
          { { 50, true }, { 55, true }, { 66, false }, { 100, false } } },
        { "long tone with keep: holds 100 ms after the level falls",
          true,
          300,
          { { 66, true }, { 120, true }, { 155, true }, { 166, false } } },
        { "short tone without keep: the hold runs from the tone's start",
          false,
          20,
          { { 60, true }, { 79, true }, { 90, false } } },
    };

    for (const auto& tc : cases)
    {
        EngineConfig c = generalConfig();
        c.holdMs = 100.0;
        c.releaseMs = 50.0;
        c.keep = tc.keep;
        EngineRig rig (c);
        const auto lead = msToSamples (50);
        const auto toneEnd = lead + msToSamples (tc.toneMs);
        std::vector<double> gains;
        rig.runBoth (concat ({ constant (0.0, lead), constant (0.1, msToSamples (tc.toneMs)),
                               constant (0.0, msToSamples (300)) }),
                     1, [&] (size_t) { gains.push_back (rig.engine.getMeters().gainDb); });

        // The gate must be fully open on the tone's last sample, or the later check points would
        // not measure the hold.
        ASSERT_EQ (gains[toneEnd - 1], 0.0) << tc.name;
        for (const auto& check : tc.checks)
        {
            const double g = gains[toneEnd + msToSamples (check.msAfterTone)];
            // A held gate reads exactly 0 dB. A released one need only be 2 dB down, since its
            // release may still be under way.
            if (check.frozenOpen)
                EXPECT_EQ (g, 0.0) << tc.name << " at " << check.msAfterTone << " ms";
            else
                EXPECT_LT (g, -2.0) << tc.name << " at " << check.msAfterTone << " ms";
        }
    }
}

// A full-scale sine must read 0 dB, its peak, rather than an RMS value 3 dB lower. This is checked
// for 10, 20 and 50 ms windows, with readings taken only after 400 ms.
TEST (LevelDetector, RmsReadsASineAtItsPeak)
{
    for (double rmsMs : { 10.0, 20.0, 50.0 })
    {
        EngineConfig c = generalConfig();
        c.detectorKind = detectorRms;
        c.rmsWindowMs = rmsMs;
        EngineRig rig (c);
        double lo = 1e9, hi = -1e9;
        const auto start = msToSamples (400);
        rig.runBoth (sine (1.0, 1000.0, msToSamples (500)), 1,
                     [&] (size_t done)
                     {
                         if (done > start)
                         {
                             lo = std::min (lo, rig.engine.getMeters().detectorLevelDb);
                             hi = std::max (hi, rig.engine.getMeters().detectorLevelDb);
                         }
                     });
        EXPECT_GT (lo, -0.1) << rmsMs;
        EXPECT_LT (hi, 0.1) << rmsMs;
    }
}

TEST (LevelDetector, TransientClosesOnASteadySine)
{
    EngineConfig c = generalConfig();
    c.detectorKind = detectorTransient;
    EngineRig rig (c);
    std::vector<double> levels;
    rig.runBoth (sine (0.5, 1000.0, msToSamples (1500)), 1,
                 [&] (size_t) { levels.push_back (rig.engine.getMeters().detectorLevelDb); });

    // The onset is heard...
    EXPECT_GT (*std::max_element (levels.begin(), levels.begin() + (long) msToSamples (5)), -10.0);
    // ...and once the slow follower is within 3 dB of the fast one, only silence.
    size_t lastHeard = 0;
    // The last reading above -120 dB marks where the detector fell silent. It must lie between 5
    // and 100 ms, and the gate must end closed at -40 dB even though the sine goes on.
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i] > -120.0)
            lastHeard = i;
    EXPECT_GT (lastHeard, msToSamples (5));
    EXPECT_LT (lastHeard, msToSamples (100));
    EXPECT_NEAR (rig.engine.getMeters().gainDb, -40.0, 0.01);
}

TEST (GateCore, FullReductionGivesExactSilence)
{
    EngineConfig c = generalConfig();
    c.reductionDb = -120.0;
    c.releaseMs = 20.0;
    EngineRig rig (c);
    const auto quiet = msToSamples (100);
    const auto loud = msToSamples (100);
    // The gate starts on a 0.001 sine, opens on a 0.1 burst, and must give exact zeros both before
    // the burst and from 300 ms after it ends. The -120 dB reduction is meant to produce those
    // exact zeros.
    const auto out = rig.runBoth (
        concat ({ sine (0.001, 440.0, quiet), sine (0.1, 440.0, loud), sine (0.001, 440.0, msToSamples (600)) }));

    // Counts the samples in [from, to) that are not exactly zero.
    auto nonZero = [&] (size_t from, size_t to)
    { return std::count_if (out.begin() + (long) from, out.begin() + (long) to, [] (double v) { return v != 0.0; }); };
    EXPECT_EQ (nonZero (0, quiet), 0) << "closed from the start";
    EXPECT_GT (nonZero (quiet, quiet + loud), 0);
    EXPECT_EQ (nonZero (quiet + loud + msToSamples (300), out.size()), 0) << "closed again after the release";
}
