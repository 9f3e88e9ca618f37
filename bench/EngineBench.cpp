// Per-stage cost of the engine, in ns per stereo frame at 48 kHz.
#include "Signal.h"
#include "engine/GateEngine.h"
#include "engine/SidechainEq.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace velmora;

namespace
{
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

// Reported in seconds per frame (shown with an n prefix, i.e. ns per frame).
void setFrameCounter (benchmark::State& state)
{
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Detector and gate core alone, per sample, as GENERAL mode runs them.
void BM_DetectorAndGateCore (benchmark::State& state)
{
    const auto kind = (int32_t) state.range (0);
    const auto signal = bench::drumLikeSignal (blockSize * 64, rate);
    LevelDetector detector;
    detector.sampleRate = rate;
    detector.setDetectorCoefficients (kind, 20.0);
    GateCore gate;
    gate.sampleRate = rate;
    EngineConfig config;
    config.thresholdDb = -30.0;
    gate.setGateConfiguration (config);
    size_t pos = 0;
    double sink = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double w = std::abs (signal[pos]);
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
            sink += gate.step (levelToDb (detector.step (w)));
        }
        benchmark::DoNotOptimize (sink);
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}

// The whole engine in GENERAL mode on a stereo chunk.
void BM_EngineGeneral (benchmark::State& state)
{
    const auto kind = (int32_t) state.range (0);
    const auto lookahead = (int32_t) state.range (1);
    const auto signal = bench::drumLikeSignal (blockSize * 64, rate);
    GateEngine engine;
    engine.prepare (rate, blockSize);
    EngineConfig config;
    config.detectorKind = kind;
    config.lookaheadMs = lookahead;
    config.thresholdDb = -30.0;
    engine.applyConfig (config);
    engine.configureInitial();
    std::vector<double> l (blockSize), r (blockSize);
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            l[(size_t) i] = signal[pos];
            r[(size_t) i] = 0.9 * signal[pos];
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
        }
        engine.process (l.data(), r.data(), false, nullptr, nullptr, blockSize);
        benchmark::DoNotOptimize (l.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}
// The sidechain EQ with all four sections on, static or gliding between two settings.
void BM_SidechainEq (benchmark::State& state)
{
    const bool gliding = state.range (0) != 0;
    const auto signal = bench::drumLikeSignal (blockSize * 64, rate);
    EqSettings a;
    a.on = a.lowCutOn = a.highCutOn = a.bell1On = a.bell2On = true;
    a.bell1Db = 6.0;
    a.bell2Db = -4.0;
    EqSettings b = a;
    b.lowCutHz = 300.0;
    b.highCutHz = 4000.0;
    b.bell1Hz = 2000.0;
    b.bell2Hz = 200.0;
    SidechainEq eq;
    eq.prepare (rate);
    eq.setSettings (a);
    eq.reset();
    std::vector<double> l (blockSize), r (blockSize);
    size_t pos = 0;
    bool toB = true;
    for (auto _ : state)
    {
        // A new target every 512 samples keeps every section gliding (the glide takes ~300 ms).
        if (gliding)
        {
            eq.setSettings (toB ? b : a);
            toB = ! toB;
        }
        for (int i = 0; i < blockSize; ++i)
        {
            l[(size_t) i] = signal[pos];
            r[(size_t) i] = 0.9 * signal[pos];
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
        }
        eq.process (l.data(), r.data(), blockSize);
        benchmark::DoNotOptimize (l.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}
} // namespace

BENCHMARK (BM_SidechainEq)->ArgName ("gliding")->DenseRange (0, 1);
BENCHMARK (BM_DetectorAndGateCore)->ArgName ("detector")->DenseRange (0, 2);
BENCHMARK (BM_EngineGeneral)->ArgNames ({ "detector", "lookaheadMs" })->ArgsProduct ({ { 0, 1, 2 }, { 0, 100 } });
