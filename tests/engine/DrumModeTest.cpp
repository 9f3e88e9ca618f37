#include "DrumFixtures.h"
#include "GateEngineProbe.h"
#include "engine/HitDetector.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double closingFactor[4] = { 0.0, 0.5, 1.0, 1.5 };

/** The kick body that starts the kick fixtures: 60 Hz from its peak, 40 ms decay. */
std::vector<double> kick (double amplitude = 0.8) { return toneBurst ({ amplitude, 60.0, 40.0, 200.0 }); }

/** A kick with a bright click on top, so all four bands ring for a while. */
std::vector<double> brightKick()
{
    auto x = kick();
    const auto click = noise (msToSamples (30.0), 99);
    for (size_t i = 0; i < click.size(); ++i)
        x[i] += 0.3 * click[i] * std::exp (-(double) i / kRate * 1000.0 / 4.0);
    return x;
}

std::vector<double> tom (double amplitude = 0.8) { return toneBurst ({ amplitude, 150.0, 60.0, 300.0 }); }

/** Thump amplitudes that put the snare fixture's band peak about 12, 5 and 1 dB over its 120 Hz
    content at the end of the candidate window (checked where they are used). */
constexpr double sureThump = 0.18, looseThump = 0.45, kickLikeThump = 0.8;

struct Evaluation
{
    size_t at;
    double ratioDb; // band peak over 120 Hz peak
    double bandPeak;
    double refPeakAfter;
    bool hit;
};

struct DetectorRun
{
    std::vector<size_t> hits;
    std::vector<size_t> windowStarts;
    std::vector<Evaluation> evaluations;
    double peakDb = -120.0;
};

DetectorRun runDetector (int32_t mode, double thresholdDb, bool softHits, const std::vector<double>& x)
{
    HitDetector detector;
    detector.prepare (kRate);
    detector.configure (mode, thresholdDb, softHits);
    detector.reset();
    DetectorRun run;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const bool inWindow = GateEngineProbe::windowSamplesLeft (detector) > 0;
        const bool evaluates = GateEngineProbe::windowSamplesLeft (detector) == 1;
        const bool hit = detector.step (x[i]);
        run.peakDb = std::max (run.peakDb, detector.getLevelDb());
        if (! inWindow && GateEngineProbe::windowSamplesLeft (detector) > 0)
            run.windowStarts.push_back (i);
        if (evaluates)
        {
            const double bandPeak = GateEngineProbe::windowBandPeak (detector);
            const double lowPeak = GateEngineProbe::windowLowPeak (detector);
            run.evaluations.push_back ({ i, 20.0 * std::log10 (bandPeak / lowPeak), bandPeak,
                                         GateEngineProbe::lastSureHitPeak (detector), hit });
        }
        if (hit)
            run.hits.push_back (i);
    }
    return run;
}

EngineConfig drumConfig (int32_t mode, double thresholdDb, double reductionDb, double bleed, double lengthMs)
{
    EngineConfig c;
    c.mode = mode;
    c.thresholdDb = thresholdDb;
    c.reductionDb = reductionDb;
    c.bleed = bleed;
    c.lengthMs = lengthMs;
    return c;
}

/** What the engine shows after every sample. */
struct EngineTrace
{
    std::vector<std::array<double, 4>> gains;
    std::vector<std::array<double, 4>> counters;
    std::vector<double> levelDb;
    std::vector<double> fade;
    std::vector<int32_t> delay;
    std::vector<double> out;
};

EngineTrace traceEngine (EngineRig& rig, const std::vector<double>& x,
                         const std::function<void (size_t)>& afterSample = {})
{
    EngineTrace t;
    t.out = rig.runBoth (x, 1,
                         [&] (size_t done)
                         {
                             const GateEngineProbe e (rig.engine);
                             t.gains.push_back (rig.engine.getMeters().bandGains);
                             t.counters.push_back (e.bandCounters());
                             t.levelDb.push_back (e.hitDetectorLevelDb());
                             t.fade.push_back (e.fadeLevel());
                             t.delay.push_back (rig.engine.getAppliedLatencySamples());
                             if (afterSample)
                                 afterSample (done);
                         });
    return t;
}

double ratioDb (const std::array<double, 4>& g, size_t band) { return 20.0 * std::log10 (g[band] / g[0]); }
} // namespace

//==============================================================================
TEST (DrumHits, KickOpensAtOnceWhenTheOnsetJumpsOverTheThreshold)
{
    // The kick's envelope reads about -42, -29, -21 dB on its first three samples and peaks near
    // -4 dB. An onset landing in the 12 dB under the threshold starts a 4.6 ms candidate window
    // instead; KICK then takes the hit if the level is no more than 3 dB under the threshold.
    const size_t onset = msToSamples (10.0);
    const auto x = track ({ { 10.0, kick() } }, 300.0);
    const size_t window = msToSamples (4.6);
    struct Case
    {
        double thresholdDb;
        bool hits;
        bool windowed;
    };
    for (const Case tc : { Case { -30.0, true, false }, Case { -20.0, true, true }, Case { -2.0, true, true },
                           Case { 0.0, false, true } })
    {
        const auto run = runDetector (modeKick, tc.thresholdDb, false, x);
        ASSERT_EQ (run.hits.size(), tc.hits ? 1u : 0u) << tc.thresholdDb;
        EXPECT_EQ (! run.windowStarts.empty(), tc.windowed) << tc.thresholdDb;
        if (! tc.hits)
            continue;
        const size_t expected = tc.windowed ? run.windowStarts[0] + window : onset + 1;
        EXPECT_EQ (run.hits[0], expected) << tc.thresholdDb;
        // Either way the gate is open before the hit reaches the output, 3.5 ms plus M later.
        EXPECT_LT (run.hits[0] + msToSamples (0.5), onset + (size_t) drumLatency (48000));
    }
}

TEST (DrumHits, SnareTakesAHitOnlyWhenItsBandStandsOverTheLowContent)
{
    struct Case
    {
        const char* name;
        double thump;
        double nominalRatioDb;
        bool hits;
        bool becomesReference;
    };
    const Case cases[] = {
        { "12 dB over: a sure hit", sureThump, 12.0, true, true },
        { "5 dB over with no earlier sure hit", looseThump, 5.0, true, false },
        { "1 dB over: kick bleed", kickLikeThump, 1.0, false, false },
    };
    for (const auto& tc : cases)
    {
        const auto run = runDetector (modeSnare, -40.0, false, track ({ { 10.0, snareHit (0.5, tc.thump) } }, 300.0));
        ASSERT_EQ (run.evaluations.size(), 1u) << tc.name;
        const auto& e = run.evaluations[0];
        EXPECT_NEAR (e.ratioDb, tc.nominalRatioDb, 0.6) << tc.name;
        EXPECT_EQ (e.hit, tc.hits) << tc.name;
        EXPECT_EQ (run.hits.size(), tc.hits ? 1u : 0u) << tc.name;
        EXPECT_EQ (e.refPeakAfter == e.bandPeak, tc.becomesReference) << tc.name;
    }

    // A kick track heard by the SNARE mode: every window is examined and rejected.
    const auto kicks = runDetector (modeSnare, -40.0, false,
                                    track ({ { 10.0, kick() }, { 260.0, kick() }, { 510.0, kick (0.4) } }, 800.0));
    EXPECT_EQ (kicks.evaluations.size(), 3u);
    EXPECT_TRUE (kicks.hits.empty());
}

TEST (DrumHits, SnareLooseHitNeedsHalfTheLastSureHit)
{
    // A sure hit (12 dB) sets the reference; 400 ms later a hit only 5 dB over its low content,
    // scaled: it opens if its band peak reaches half the (slowly falling) reference.
    struct Case
    {
        double scale;
        bool hits;
    };
    for (const Case tc : { Case { 0.6, true }, Case { 0.35, false } })
    {
        const auto x = track (
            { { 10.0, snareHit (0.5, sureThump) }, { 400.0, snareHit (0.5 * tc.scale, looseThump * tc.scale) } },
            700.0);
        const auto run = runDetector (modeSnare, -40.0, false, x);
        ASSERT_EQ (run.evaluations.size(), 2u) << tc.scale;
        const auto& sure = run.evaluations[0];
        const auto& loose = run.evaluations[1];
        EXPECT_TRUE (sure.hit);
        EXPECT_NEAR (loose.ratioDb, 5.0, 0.6);
        EXPECT_EQ (loose.hit, tc.hits) << tc.scale;
        EXPECT_EQ (loose.bandPeak >= 0.5 * sure.bandPeak, tc.hits) << tc.scale;
        // A loose hit does not become the reference.
        EXPECT_LT (loose.refPeakAfter, sure.bandPeak);
    }
}

TEST (DrumHits, SoftHitsLetAHitTenDbUnderTheThresholdThrough)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        std::vector<double> sound;
    };
    const Case cases[] = {
        { "KICK", modeKick, kick (0.1) },
        { "SNARE", modeSnare, snareHit (0.1, 0.1 * sureThump / 0.5) },
        { "TOMS", modeToms, tom (0.1) },
    };
    for (const auto& tc : cases)
    {
        const auto x = track ({ { 10.0, tc.sound } }, 400.0);
        const double peakDb = runDetector (tc.mode, -80.0, false, x).peakDb;
        const double thresholdDb = peakDb + 10.0;
        ASSERT_LE (thresholdDb, 0.0) << tc.name;
        EXPECT_TRUE (runDetector (tc.mode, thresholdDb, false, x).hits.empty()) << tc.name;
        EXPECT_EQ (runDetector (tc.mode, thresholdDb, true, x).hits.size(), 1u) << tc.name;
    }
}

TEST (DrumHits, RetriggeringRespectsTheRefractoryTime)
{
    // Short bursts at -30 dB threshold: the first jumps over it (a hit on its second sample), the
    // second is 12 dB louder, enough to rise over the first's held envelope after the refractory time.
    const auto first = toneBurst ({ 0.8, 60.0, 3.0, 5.0 });
    const auto second = toneBurst ({ 3.2, 60.0, 3.0, 5.0 });
    const double windowHitMs = 10.0 + 4.6; // where a hit taken through the candidate window lands
    struct Case
    {
        const char* name;
        std::vector<double> first;
        double secondMs;
        size_t hits;
    };
    const Case cases[] = {
        { "5 ms later: within the 10 ms", first, 15.0, 1 },
        { "12 ms later", first, 22.0, 2 },
        { "40 ms later", first, 50.0, 2 },
        // A first hit taken through the window just under the threshold re-arms at once, so a
        // second one more than 15 dB over the threshold is taken within the refractory time.
        { "5 ms after a hit that fell under the threshold", kick (0.0335), windowHitMs + 5.0, 2 },
        { "5 ms after a hit that stayed over it", kick (0.1), windowHitMs + 5.0, 1 },
    };
    for (const auto& tc : cases)
    {
        const auto x = track ({ { 10.0, tc.first }, { tc.secondMs, second } }, 300.0);
        const auto run = runDetector (modeKick, -30.0, false, x);
        ASSERT_EQ (run.hits.size(), tc.hits) << tc.name;
        if (tc.hits == 2)
        {
            EXPECT_GE (run.hits[1], msToSamples (tc.secondMs)) << tc.name;
        }
    }
}

//==============================================================================
TEST (DrumEngine, KickPassesTheWholeHitAndDecaysFromThreeDbUnderTheThreshold)
{
    // Reduction -120 makes the base gain exactly 10^(envelope/20): the decay can be read off band 0.
    const size_t latency = (size_t) drumLatency (48000);
    for (const double largo : { 50.0, 320.0, 1000.0 })
    {
        EngineRig rig (drumConfig (modeKick, -30.0, -120.0, 0.0, largo));
        const auto x = track ({ { 10.0, kick() } }, 250.0 + 1.2 * largo);
        const auto t = traceEngine (rig, x);

        // The hit's audio comes out whole, the gate already open when it arrives.
        const size_t at = msToSamples (10.0);
        for (size_t i = at; i < at + msToSamples (60.0); ++i)
            ASSERT_NEAR (t.out[i + latency], x[i], 1e-12) << largo << " ms, sample " << i;

        const double threshold = -30.0 - 3.0;
        size_t below = at + 1;
        while (t.levelDb[below] >= threshold)
            ++below;
        // The hit is taken on the kick's second sample (about -29 dB against -30); from it the band
        // gain climbs from closed at 1/(0.5 ms × 48 kHz) = 1/24 a sample, the hit's own sample
        // included, so it reaches 1 at the hit + 23. Open and held from there until the level
        // first drops 3 dB under the threshold.
        const size_t hit = at + 1;
        const size_t fullyOpen = hit + msToSamples (0.5) - 1;
        EXPECT_LT (t.gains[fullyOpen - 1][0], 1.0) << largo;
        for (size_t i = fullyOpen; i < below; ++i)
            ASSERT_EQ (t.gains[i][0], 1.0) << largo << " ms, sample " << i;
        const double stepDb = 60.0 / (largo * 48.0);
        EXPECT_NEAR (20.0 * std::log10 (t.gains[below][0]), -stepDb, 1e-9) << largo;
        const size_t end = below + msToSamples (largo) - 1;
        EXPECT_NEAR (20.0 * std::log10 (t.gains[end][0]), -60.0, 1e-6) << largo;
        for (size_t i = below + 1; i <= end; ++i)
            ASSERT_NEAR (20.0 * std::log10 (t.gains[i][0] / t.gains[i - 1][0]), -stepDb, 1e-9) << largo << " ms, " << i;
    }
}

TEST (DrumEngine, BleedSinksTheUpperBandsAfterTheyStopRinging)
{
    // KICK, reduction -40: each upper band starts closing `delay` after it stops ringing, at h_j
    // times twice the main decay rate, down to h_j × 40 dB × bleed under band 0.
    struct Case
    {
        double bleed;
        double delayMs; // 30 ms × (23/3)^(1 - bleed)
    };
    for (const Case tc : { Case { 1.0, 30.0 }, Case { 0.5, 30.0 * std::sqrt (23.0 / 3.0) } })
    {
        const double largo = 50.0;
        EngineRig rig (drumConfig (modeKick, -30.0, -40.0, tc.bleed, largo));
        const auto t = traceEngine (rig, track ({ { 10.0, brightKick() } }, 800.0));
        const double delay = tc.delayMs * 48.0;
        const double bandStepDb = 2.0 * 60.0 / (largo * 48.0);
        const size_t open = (size_t) (std::find_if (t.gains.begin(), t.gains.end(),
                                                    [] (auto& g) { return g[0] == 1.0; })
                                      - t.gains.begin());
        ASSERT_LT (open, msToSamples (16.0));

        for (size_t j = 1; j < 4; ++j)
        {
            size_t lastRinging = 0;
            for (size_t i = 0; i < t.counters.size(); ++i)
                if (t.counters[i][j] == 0.0)
                    lastRinging = i;
            ASSERT_GT (lastRinging, open) << "band " << j;
            const auto firstClosing = lastRinging + (size_t) std::floor (delay) + 1;
            for (size_t i = open; i < firstClosing; ++i)
                ASSERT_EQ (t.gains[i][j], t.gains[i][0]) << "bleed " << tc.bleed << ", band " << j << ", sample " << i;
            const double slope = closingFactor[j] * bandStepDb * tc.bleed;
            EXPECT_NEAR (ratioDb (t.gains[firstClosing], j), -slope * ((double) (firstClosing - lastRinging) - delay),
                         1e-9)
                << "bleed " << tc.bleed << ", band " << j;
            for (size_t i = firstClosing + 1; i < firstClosing + 200; ++i)
                ASSERT_NEAR (ratioDb (t.gains[i], j) - ratioDb (t.gains[i - 1], j), -slope, 1e-9) << "band " << j;
            EXPECT_NEAR (ratioDb (t.gains.back(), j), -closingFactor[j] * 40.0 * tc.bleed, 1e-9)
                << "bleed " << tc.bleed << ", band " << j;
        }
        EXPECT_NEAR (t.gains.back()[0], 0.01, 1e-12);
        EXPECT_NEAR (rig.engine.getMeters().gainDb, -40.0, 1e-9);
    }
}

TEST (DrumEngine, WithoutBleedTheFourBandsStayEqualAndPassTheDelayedInput)
{
    struct Case
    {
        int32_t mode;
        double reductionDb;
        std::vector<double> x;
    };
    const auto kicks = track ({ { 10.0, brightKick() }, { 300.0, kick (0.3) }, { 420.0, brightKick() } }, 900.0);
    const auto snares = track ({ { 10.0, snareHit (0.5, sureThump) }, { 250.0, snareHit (0.3, looseThump * 0.6) } },
                               700.0);
    const Case cases[] = { { modeKick, -40.0, kicks },
                           { modeKick, -120.0, kicks },
                           { modeSnare, -25.0, snares },
                           { modeToms, -60.0, track ({ { 10.0, tom() }, { 200.0, tom (0.3) } }, 600.0) } };
    for (const auto& tc : cases)
    {
        EngineRig rig (drumConfig (tc.mode, -30.0, tc.reductionDb, 0.0, 100.0));
        const auto t = traceEngine (rig, tc.x);
        const size_t latency = (size_t) rig.engine.getAppliedLatencySamples();
        bool opened = false;
        for (size_t i = 0; i < t.gains.size(); ++i)
        {
            const auto& g = t.gains[i];
            ASSERT_TRUE (g[1] == g[0] && g[2] == g[0] && g[3] == g[0]) << "mode " << tc.mode << ", sample " << i;
            opened = opened || g[0] == 1.0;
            if (i >= latency)
            {
                ASSERT_NEAR (t.out[i], g[0] * tc.x[i - latency], 1e-15) << "mode " << tc.mode << ", sample " << i;
            }
        }
        EXPECT_TRUE (opened) << "mode " << tc.mode;
    }
}

TEST (DrumEngine, KickTrackIntoTheSnareModeStaysClosed)
{
    const auto kicks = track ({ { 10.0, kick() }, { 260.0, kick() }, { 510.0, kick() } }, 800.0);
    for (const int32_t mode : { modeKick, modeSnare })
    {
        EngineRig rig (drumConfig (mode, -40.0, -40.0, 0.0, 100.0));
        const auto t = traceEngine (rig, kicks);
        const double most =
            std::max_element (t.gains.begin(), t.gains.end(), [] (auto& a, auto& b) { return a[0] < b[0]; })->at (0);
        EXPECT_NEAR (most, mode == modeKick ? 1.0 : 0.01, 1e-12) << "mode " << mode;
    }
}

TEST (DrumEngine, FullReductionSinksEveryBandToAboutMinus300Db)
{
    for (const double bleed : { 0.0, 1.0 })
    {
        EngineRig rig (drumConfig (modeKick, -30.0, -120.0, bleed, 10.0));
        const auto x = track ({ { 10.0, brightKick() } }, 800.0);
        rig.runBoth (x);
        const auto g = rig.engine.getMeters().bandGains;
        EXPECT_EQ (GateEngineProbe (rig.engine).bandCloserEnvelopeDb(), -300.0);
        for (size_t j = 0; j < 4; ++j)
            EXPECT_NEAR (std::log10 (g[j]), -15.0 - closingFactor[j] * 120.0 * bleed / 20.0, 1e-9)
                << "bleed " << bleed << ", band " << j;
        EXPECT_EQ (rig.engine.getMeters().gainDb, -120.0);
    }
}

TEST (DrumEngine, ChangingLargoMidDecayChangesTheRateFromTheNextSample)
{
    EngineConfig c = drumConfig (modeKick, -30.0, -120.0, 0.0, 320.0);
    EngineRig rig (c);
    const auto x = track ({ { 10.0, kick() } }, 400.0);
    const size_t changeAfter = msToSamples (200.0);
    const auto t = traceEngine (rig, x,
                                [&] (size_t done)
                                {
                                    if (done == changeAfter)
                                    {
                                        c.lengthMs = 50.0;
                                        rig.setConfig (c);
                                    }
                                });
    ASSERT_LT (t.levelDb[changeAfter - 100], -33.0); // decaying well before the change
    auto stepDb = [&] (size_t i) { return 20.0 * std::log10 (t.gains[i][0] / t.gains[i - 1][0]); };
    EXPECT_NEAR (stepDb (changeAfter - 1), -60.0 / (320.0 * 48.0), 1e-9);
    EXPECT_NEAR (stepDb (changeAfter), -60.0 / (50.0 * 48.0), 1e-9);
    EXPECT_NEAR (stepDb (changeAfter + 500), -60.0 / (50.0 * 48.0), 1e-9);
    EXPECT_EQ (*std::min_element (t.fade.begin(), t.fade.end()), 1.0);
}

//==============================================================================
TEST (DrumEngine, SwitchingModesFadesReportsTheLatencyFirstAndPrimesTheSplitter)
{
    // A steady quiet signal, far under the threshold: no hits, so after the bottom of the fade the
    // switched engine must give exactly what an engine that ran the new setting all along gives,
    // times the fade. An unprimed splitter would differ for 2M + 1 samples.
    struct Case
    {
        const char* name;
        int32_t fromMode, toMode;
        int32_t fromRouting, toRouting;
        int32_t fromLatency, toLatency;
    };
    const Case cases[] = {
        { "GENERAL to KICK", modeGeneral, modeKick, routeAll, routeAll, 240, 321 },
        { "GENERAL to SNARE, routing MID", modeGeneral, modeSnare, routeMid, routeMid, 240, 321 },
        { "KICK to GENERAL", modeKick, modeGeneral, routeAll, routeAll, 321, 240 },
        { "KICK to TOMS", modeKick, modeToms, routeAll, routeAll, 321, 321 },
        { "KICK, routing ALL to SIDE", modeKick, modeKick, routeAll, routeSide, 321, 321 },
    };
    const size_t n = msToSamples (200.0);
    Stereo in { sine (0.001, 3000.0, n), sine (0.0007, 9000.0, n) };
    for (size_t i = 0; i < n; ++i)
    {
        in.left[i] += 0.001 * std::sin (0.01 * (double) i);
        in.right[i] -= 0.0005 * std::sin (0.03 * (double) i);
    }
    const size_t switchAt = msToSamples (60.0);

    for (const auto& tc : cases)
    {
        EngineConfig from = drumConfig (tc.fromMode, -20.0, -40.0, 1.0, 100.0);
        from.processRouting = tc.fromRouting;
        EngineConfig to = from;
        to.mode = tc.toMode;
        to.processRouting = tc.toRouting;

        EngineRig rig (from), reference (to);
        Stereo out = in, expected = in;
        std::vector<double> fade;
        std::vector<int32_t> delay;
        rig.run (out, 1,
                 [&] (size_t done)
                 {
                     fade.push_back (GateEngineProbe (rig.engine).fadeLevel());
                     delay.push_back (rig.engine.getAppliedLatencySamples());
                     if (done == switchAt)
                     {
                         EXPECT_EQ (rig.engine.latencySamples(), tc.fromLatency) << tc.name;
                         rig.setConfig (to);
                         // The new latency is known at once; the delay waits for the bottom of the fade.
                         EXPECT_EQ (rig.engine.latencySamples(), tc.toLatency) << tc.name;
                         EXPECT_EQ (rig.engine.getAppliedLatencySamples(), tc.fromLatency) << tc.name;
                     }
                 });
        reference.run (expected);

        const size_t bottom = (size_t) (std::find (fade.begin(), fade.end(), 0.0) - fade.begin());
        ASSERT_LT (bottom, n) << tc.name;
        EXPECT_NEAR ((double) (bottom - switchAt), 240.0, 1.0) << tc.name;
        EXPECT_EQ (delay[bottom - 1], tc.fromLatency) << tc.name;
        EXPECT_EQ (delay[bottom], tc.toLatency) << tc.name;

        double scale = 0.0, worst = 0.0;
        for (size_t i = bottom; i < n; ++i)
        {
            scale = std::max (scale, std::abs (expected.left[i]));
            worst = std::max (worst, std::abs (out.left[i] - fade[i] * expected.left[i]));
            worst = std::max (worst, std::abs (out.right[i] - fade[i] * expected.right[i]));
        }
        EXPECT_GT (scale, 1e-6) << tc.name;
        EXPECT_LE (worst, 1e-12 * scale) << tc.name;
    }
}

TEST (DrumEngine, IdleSkipWaitsUntilTheBandCloserIsAtRest)
{
    // One hit, two seconds of exact zeros, another hit. The reference never counts a second of
    // silence, so it never skips; the skipping engine must come back with the same output.
    const size_t chunk = kBlock;
    const auto x = track ({ { 10.0, brightKick() }, { 2600.0, brightKick() } }, 3000.0);
    struct Case
    {
        double largo;
        double bleed;
        bool skips; // at rest needs the envelope at -300 dB: 5 × largo, and the bands fully closed
    };
    for (const Case tc : { Case { 10.0, 1.0, true }, Case { 10.0, 0.0, true }, Case { 4000.0, 1.0, false } })
    {
        const EngineConfig c = drumConfig (modeKick, -30.0, -40.0, tc.bleed, tc.largo);
        EngineRig rig (c), reference (c);
        std::vector<double> sinceHit;
        const auto out = rig.runBoth (
            x, chunk, [&] (size_t) { sinceHit.push_back (GateEngineProbe (rig.engine).samplesSinceHit()); });
        const auto expected = reference.runBoth (
            x, chunk, [&] (size_t) { GateEngineProbe (reference.engine).restartSilenceCount(); });

        size_t skipped = 0;
        for (size_t k = 1; k < sinceHit.size(); ++k)
            skipped += sinceHit[k] == sinceHit[k - 1] ? 1u : 0u;
        if (tc.skips)
            EXPECT_GT (skipped, 40u) << tc.largo << " ms, bleed " << tc.bleed;
        else
            EXPECT_EQ (skipped, 0u) << tc.largo << " ms, bleed " << tc.bleed;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR (out[i], expected[i], 1e-12) << tc.largo << " ms, sample " << i;
    }
}
