#include "EngineRig.h"
#include "GateEngineProbe.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{
/** Gains the signals below give at the default -40 dB threshold and -40 dB reduction. */
constexpr double openLevel = 0.5; // -6 dB: c = 1
constexpr double closedLevel = 0.001; // -60 dB: c = reduction

long countNonZero (const std::vector<double>& x)
{
    return std::count_if (x.begin(), x.end(), [] (double v) { return v != 0.0; });
}
} // namespace

TEST (SignalPath, BypassDelaysByTheLatency)
{
    struct Case
    {
        double rate;
        int32_t mode;
        int32_t lookaheadMs;
        int32_t latency;
    };
    const Case cases[] = {
        { 44100, modeGeneral, 0, 0 },
        { 44100, modeGeneral, 5, 221 },
        { 44100, modeGeneral, 10, 441 },
        { 44100, modeGeneral, 100, 4410 },
        { 48000, modeGeneral, 0, 0 },
        { 48000, modeGeneral, 5, 240 },
        { 48000, modeGeneral, 10, 480 },
        { 48000, modeGeneral, 100, 4800 },
        { 96000, modeGeneral, 0, 0 },
        { 96000, modeGeneral, 5, 480 },
        { 96000, modeGeneral, 10, 960 },
        { 96000, modeGeneral, 100, 9600 },
        // The drum modes' fixed latency: 3.5 ms plus the band splitter's, whatever the lookahead.
        { 44100, modeKick, 100, drumLatency (44100) },
        { 48000, modeSnare, 0, drumLatency (48000) },
        { 96000, modeToms, 5, drumLatency (96000) },
    };

    for (const auto& tc : cases)
    {
        EngineConfig c = generalConfig (tc.lookaheadMs);
        c.mode = tc.mode;
        c.bypass = true;
        EngineRig rig (c, tc.rate);
        EXPECT_EQ (rig.engine.latencySamples(), tc.latency) << tc.rate << " Hz, " << tc.lookaheadMs << " ms";

        const size_t at = 700;
        auto x = constant (0.0, (size_t) tc.latency + 2000);
        x[at] = 1.0;
        auto out = rig.runBoth (x);
        EXPECT_EQ (rig.engine.getAppliedLatencySamples(), tc.latency);
        EXPECT_NEAR (out[at + (size_t) tc.latency], 1.0, 1e-12) << tc.rate << " Hz, " << tc.lookaheadMs << " ms";
        out[at + (size_t) tc.latency] = 0.0;
        EXPECT_EQ (countNonZero (out), 0) << tc.rate << " Hz, " << tc.lookaheadMs << " ms";
    }
}

TEST (SignalPath, MixWetPhaseOutputAndDelta)
{
    const double c40 = dbToLinear (-40.0);
    const double cSlope = dbToLinear (-19.8); // DC 0.2 dB under the threshold
    struct Case
    {
        const char* name;
        bool dc;
        double amplitude;
        double reductionDb;
        double mix;
        bool wetInvert;
        double outputDb;
        bool delta;
        double factor; // output = factor × delayed input
    };
    const Case cases[] = {
        { "open, mix 50 %, wet phase: silence", false, openLevel, -40, 0.5, true, 0, false, 0.0 },
        { "closed to -120, mix 50 %, wet phase: half the dry", false, closedLevel, -120, 0.5, true, 0, false, 0.5 },
        { "closed to -40, mix 50 %, wet phase", false, closedLevel, -40, 0.5, true, 0, false, 0.5 - 0.5 * c40 },
        { "open, mix 50 %", false, openLevel, -40, 0.5, false, 0, false, 1.0 },
        { "closed to -40, mix 0 %: dry", false, closedLevel, -40, 0.0, false, 0, false, 1.0 },
        { "open, output +6 dB", false, openLevel, -40, 1.0, false, 6, false, dbToLinear (6.0) },
        { "closed to -40, output -6 dB", false, closedLevel, -40, 1.0, false, -6, false, c40 * dbToLinear (-6.0) },
        { "delta, open: nothing removed", false, openLevel, -40, 1.0, false, 0, true, 0.0 },
        { "delta, closed to -40", false, closedLevel, -40, 1.0, false, 0, true, c40 - 1.0 },
        { "delta ignores mix, output and wet phase", false, closedLevel, -40, 0.3, true, 6, true, c40 - 1.0 },
        { "delta, closed to -120: minus the input", false, closedLevel, -120, 0.5, false, -12, true, -1.0 },
        { "delta on the ratio slope", true, dbToLinear (-40.2), -40, 0.7, false, 3, true, cSlope - 1.0 },
    };

    for (const auto& tc : cases)
    {
        EngineConfig c = generalConfig (5);
        c.reductionDb = tc.reductionDb;
        c.mix = tc.mix;
        c.wetInvert = tc.wetInvert;
        c.outputDb = tc.outputDb;
        c.delta = tc.delta;
        EngineRig rig (c);
        const auto n = msToSamples (300);
        const auto in = tc.dc ? constant (tc.amplitude, n) : sine (tc.amplitude, 1000.0, n);
        const auto out = rig.runBoth (in);
        const auto delay = (size_t) rig.engine.getAppliedLatencySamples();
        double worst = 0.0;
        for (size_t i = msToSamples (100); i < n; ++i)
            worst = std::max (worst, std::abs (out[i] - tc.factor * in[i - delay]));
        EXPECT_LT (worst, 1e-9 * tc.amplitude) << tc.name;
    }
}

TEST (SignalPath, ProcessRouting)
{
    // Both channels under the threshold: the gate is closed at c = 0.01 and the routing decides
    // where that gain goes.
    const double c = dbToLinear (-40.0);
    struct Case
    {
        int32_t routing;
        double (*left) (double q, double p, double c);
        double (*right) (double q, double p, double c);
    };
    const Case cases[] = {
        { routeAll, [] (double q, double, double g) { return g * q; },
          [] (double, double p, double g) { return g * p; } },
        { routeLeft, [] (double q, double, double g) { return g * q; }, [] (double, double p, double) { return p; } },
        { routeRight, [] (double q, double, double) { return q; }, [] (double, double p, double g) { return g * p; } },
        // MID: mid scaled, side kept; SIDE: side scaled, mid kept.
        { routeMid, [] (double q, double p, double g) { return g * (q + p) / 2 + (q - p) / 2; },
          [] (double q, double p, double g) { return g * (q + p) / 2 - (q - p) / 2; } },
        { routeSide, [] (double q, double p, double g) { return (q + p) / 2 + g * (q - p) / 2; },
          [] (double q, double p, double g) { return (q + p) / 2 - g * (q - p) / 2; } },
    };

    for (const auto& tc : cases)
    {
        EngineConfig config = generalConfig (5);
        config.processRouting = tc.routing;
        EngineRig rig (config);
        const auto n = msToSamples (200);
        const Stereo in { sine (0.005, 1000.0, n), sine (0.003, 1700.0, n) };
        Stereo s = in;
        rig.run (s);
        const auto d = (size_t) rig.engine.getAppliedLatencySamples();
        double worst = 0.0;
        for (size_t i = d; i < n; ++i)
        {
            const double q = in.left[i - d], p = in.right[i - d];
            worst = std::max (
                { worst, std::abs (s.left[i] - tc.left (q, p, c)), std::abs (s.right[i] - tc.right (q, p, c)) });
        }
        EXPECT_LT (worst, 1e-12) << "routing " << tc.routing;
    }
}

TEST (SignalPath, ProcessLeftLeavesRightUntouchedAlsoUnderDelta)
{
    for (bool delta : { false, true })
    {
        EngineConfig config = generalConfig (10);
        config.processRouting = routeLeft;
        config.detectRouting = routeLeft; // the loud right channel must not open the gate
        config.delta = delta;
        EngineRig rig (config);
        const auto n = msToSamples (200);
        const Stereo in { sine (0.005, 1000.0, n), sine (0.7, 1700.0, n) };
        Stereo s = in;
        rig.run (s);
        const auto d = (size_t) rig.engine.getAppliedLatencySamples();
        ASSERT_EQ (d, 480u);
        const double c = dbToLinear (-40.0);
        for (size_t i = d; i < n; ++i)
        {
            ASSERT_EQ (s.right[i], delta ? 0.0 : in.right[i - d]) << "delta " << delta << ", sample " << i;
            ASSERT_NEAR (s.left[i], (delta ? c - 1.0 : c) * in.left[i - d], 1e-12) << "delta " << delta;
        }
    }
}

TEST (SignalPath, DetectRouting)
{
    struct Case
    {
        int32_t routing;
        double left, right; // DC levels
        bool open;
    };
    const Case cases[] = {
        { routeAll, 0.1, 0.001, true },   { routeAll, 0.001, 0.1, true },   { routeAll, 0.001, 0.001, false },
        { routeLeft, 0.1, 0.001, true },  { routeLeft, 0.001, 0.1, false }, { routeRight, 0.1, 0.001, false },
        { routeRight, 0.001, 0.1, true }, { routeMid, 0.1, 0.1, true },     { routeMid, 0.1, -0.1, false },
        { routeMid, 0.1, -0.09, false },  { routeSide, 0.1, 0.1, false },   { routeSide, 0.1, -0.1, true },
        { routeSide, 0.1, 0.09, false },
    };
    for (const auto& tc : cases)
    {
        EngineConfig config = generalConfig();
        config.detectRouting = tc.routing;
        EngineRig rig (config);
        const auto n = msToSamples (200);
        Stereo s { constant (tc.left, n), constant (tc.right, n) };
        rig.run (s);
        EXPECT_NEAR (rig.engine.getMeters().gainDb, tc.open ? 0.0 : -40.0, 1e-9)
            << "routing " << tc.routing << ", L " << tc.left << ", R " << tc.right;
    }
}

TEST (SignalPath, MonoIsTheStereoPathOnOneChannel)
{
    const auto n = msToSamples (300);
    const auto in = concat ({ sine (0.5, 300.0, n / 3), sine (0.002, 300.0, n / 3), sine (0.2, 300.0, n / 3) });
    EngineRig stereo (generalConfig (5)), mono (generalConfig (5));
    const auto expected = stereo.runBoth (in);
    auto x = in;
    mono.runMono (x, 100);
    ASSERT_EQ (x.size(), expected.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (x[i], expected[i]) << i;
}

TEST (SignalPath, ListenIsTheDetectorInputUndelayed)
{
    EngineConfig config = generalConfig (10);
    config.listen = true;
    const auto n = msToSamples (100);
    const Stereo in { sine (0.5, 440.0, n), sine (0.001, 700.0, n) };
    const Stereo side { sine (0.3, 90.0, n), sine (0.2, 1300.0, n) };

    for (bool useSide : { false, true })
    {
        config.externalSidechain = useSide;
        EngineRig rig (config);
        Stereo s = in;
        if (useSide)
            rig.runWithSidechain (s, side);
        else
            rig.run (s);
        const Stereo& expected = useSide ? side : in;
        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_NEAR (s.left[i], expected.left[i], 1e-12) << "sidechain " << useSide << ", sample " << i;
            ASSERT_NEAR (s.right[i], expected.right[i], 1e-12) << "sidechain " << useSide << ", sample " << i;
        }
    }
}

TEST (SignalPath, NonFiniteInputIsProcessedAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto n = msToSamples (200);
    const Stereo in { sine (0.5, 440.0, n), sine (0.4, 550.0, n) };
    struct Bad
    {
        bool right;
        size_t at;
        double value;
    };
    const Bad bad[] = { { false, 1000, nan }, { true, 2000, inf },  { false, 3000, -inf },
                        { true, 3000, nan },  { false, 4500, nan }, { true, 4500, nan } };

    for (bool inSidechain : { false, true })
    {
        EngineConfig config = generalConfig (5);
        config.externalSidechain = inSidechain;
        Stereo dirty = in, clean = in;
        for (const auto& b : bad)
        {
            (b.right ? dirty.right : dirty.left)[b.at] = b.value;
            (b.right ? clean.right : clean.left)[b.at] = 0.0;
        }

        EngineRig dirtyRig (config), cleanRig (config);
        Stereo outDirty = in, outClean = in;
        if (inSidechain)
        {
            dirtyRig.runWithSidechain (outDirty, dirty);
            cleanRig.runWithSidechain (outClean, clean);
        }
        else
        {
            outDirty = dirty;
            outClean = clean;
            dirtyRig.run (outDirty);
            cleanRig.run (outClean);
        }

        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_TRUE (std::isfinite (outDirty.left[i]) && std::isfinite (outDirty.right[i])) << i;
            ASSERT_EQ (outDirty.left[i], outClean.left[i]) << "sidechain " << inSidechain << ", sample " << i;
            ASSERT_EQ (outDirty.right[i], outClean.right[i]) << "sidechain " << inSidechain << ", sample " << i;
        }
        EXPECT_TRUE (std::isfinite (dirtyRig.engine.getMeters().gainDb));
        if (! inSidechain)
        {
            // The gate is open (c = 1), so the zero comes out, delayed.
            const auto d = (size_t) dirtyRig.engine.getAppliedLatencySamples();
            EXPECT_EQ (outDirty.left[1000 + d], 0.0);
            EXPECT_EQ (outDirty.right[2000 + d], 0.0);
            EXPECT_NE (outDirty.left[1001 + d], 0.0);
        }
    }
}

TEST (SignalPath, IdleSkipAfterOneSecondOfSilence)
{
    // A tone, then exact zeros, then the tone again starting inside a chunk. The reference engine
    // is fed the same but never counts a second of silence, so it never skips.
    const size_t chunk = kBlock;
    const size_t toneChunks = 20, silentChunks = 120;
    const size_t silenceStart = toneChunks * chunk;
    const size_t restart = silenceStart + silentChunks * chunk + 100;
    const auto in = concat (
        { sine (0.1, 440.0, silenceStart), constant (0.0, restart - silenceStart), sine (0.1, 440.0, 10 * chunk) });

    struct Case
    {
        double releaseMs;
        bool skips; // a slow release is not at rest after one second
    };
    for (const Case tc : { Case { 20.0, true }, Case { 5000.0, false } })
    {
        EngineConfig config = generalConfig (5);
        config.releaseMs = tc.releaseMs;
        EngineRig rig (config), reference (config);

        std::vector<double> envelope, outputPeak;
        const auto out = rig.runBoth (in, chunk,
                                      [&] (size_t)
                                      {
                                          envelope.push_back (GateEngineProbe (rig.engine).peakEnvelope());
                                          outputPeak.push_back (GateEngineProbe (rig.engine).lastOutputPeak());
                                      });
        const auto expected = reference.runBoth (
            in, chunk, [&] (size_t) { GateEngineProbe (reference.engine).restartSilenceCount(); });

        // Chunk k (from 1) of the silence brings silentSamples to k × 512: the 94th reaches 48000.
        const size_t firstSkipped = toneChunks + 93;
        for (size_t k = toneChunks + 1; k < toneChunks + silentChunks; ++k)
        {
            const bool skipped = envelope[k] == envelope[k - 1];
            EXPECT_EQ (skipped, tc.skips && k >= firstSkipped) << "release " << tc.releaseMs << ", chunk " << k;
        }
        EXPECT_EQ (outputPeak[firstSkipped - 1], 0.0);
        EXPECT_EQ (outputPeak[toneChunks + silentChunks - 1], 0.0);
        ASSERT_EQ (out.size(), expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], expected[i]) << "release " << tc.releaseMs << ", sample " << i;
        EXPECT_GT (std::abs (out[restart + 400]), 0.0); // past the 240-sample lookahead
        EXPECT_EQ (rig.engine.getMeters().gainDb, reference.engine.getMeters().gainDb);
    }
}

TEST (SignalPath, OutputControlsGlideThenSettleExactly)
{
    // Switching bypass on in a running, closed gate: the switch glides with k = 4/240 per sample
    // (1.25 ms) and then lands exactly on the delayed input.
    EngineRig rig (generalConfig (5));
    const auto n = msToSamples (100);
    const auto in = sine (0.005, 440.0, n);
    rig.runBoth (in);
    EngineConfig config = generalConfig (5);
    config.bypass = true;
    rig.setConfig (config);

    std::vector<double> bypass;
    const auto out = rig.runBoth (in, 1, [&] (size_t) { bypass.push_back (GateEngineProbe (rig.engine).bypassNow()); });
    // One step of k = 4/240 = 1/60 from 0: 1/60. Two: 1 - (59/60)^2 = (3600 - 3481) / 3600 = 119/3600.
    EXPECT_NEAR (bypass[0], 0.0166666666666667, 1e-15);
    EXPECT_NEAR (bypass[1], 0.0330555555555556, 1e-15);
    EXPECT_NEAR (bypass[msToSamples (1.25) - 1], 1.0 - std::exp (-1.0), 0.01);
    EXPECT_EQ (bypass[msToSamples (40)], 1.0);

    const auto d = (size_t) rig.engine.getAppliedLatencySamples();
    for (size_t i = msToSamples (40); i < n; ++i)
        ASSERT_NEAR (out[i], in[i - d], 1e-15) << i;
}
