// Per-stage cost of the engine, in ns per stereo frame at 48 kHz.
#include "Signal.h"
#include "engine/BandCloser.h"
#include "engine/BandSplitter.h"
#include "engine/GateEngine.h"
#include "engine/HitDetector.h"
#include "engine/SidechainEq.h"
#include "engine/VectorMath.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace velmora;

namespace
{
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

// Reported in seconds per frame (shown with an n prefix, i.e. ns per frame).
void setFrameCounter (benchmark::State& state, int32_t framesPerIteration = blockSize)
{
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * framesPerIteration,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Detector and gate core alone, as GENERAL mode runs them: level and gain in dB per sample,
// then the block's gains to linear at once.
void BM_DetectorAndGateCore (benchmark::State& state)
{
    const auto kind = (int32_t) state.range (0);
    const auto signal = bench::drumLikeSignal (blockSize * 64, rate);
    LevelDetector detector;
    detector.setSampleRate (rate);
    detector.setDetectorCoefficients (kind, 20.0);
    GateCore gate;
    gate.setSampleRate (rate);
    EngineConfig config;
    config.thresholdDb = -30.0;
    gate.setGateConfiguration (config);
    std::vector<double> gains (blockSize);
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double w = std::abs (signal[pos]);
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
            gains[(size_t) i] = gate.stepLevelDb (detector.step (w));
        }
        vectormath::dbToGains (gains.data(), gains.data(), blockSize);
        benchmark::DoNotOptimize (gains.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}

// Gains in dB to linear for a block, on each vector path this processor has (0 plain SSE2,
// 1 AVX2, 2 AVX-512).
void BM_GainsToLinear (benchmark::State& state)
{
    const auto path = (int32_t) state.range (0);
    if (path >= vectormath::availablePaths())
    {
        state.SkipWithError ("vector path not available on this processor");
        return;
    }
    std::vector<double> db (blockSize), gains (blockSize);
    for (int i = 0; i < blockSize; ++i)
        db[(size_t) i] = -40.0 + 40.0 * (double) i / blockSize;
    for (auto _ : state)
    {
        vectormath::dbToGainsOnPath (path, db.data(), gains.data(), blockSize);
        benchmark::DoNotOptimize (gains.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}

// The whole engine in GENERAL mode on stereo chunks of 512 or 64 frames.
void BM_EngineGeneral (benchmark::State& state)
{
    const auto kind = (int32_t) state.range (0);
    const auto lookahead = (int32_t) state.range (1);
    const auto chunk = (int) state.range (2);
    const auto signal = bench::drumLikeSignal (blockSize * 64, rate);
    GateEngine engine;
    engine.prepare (rate, blockSize);
    EngineConfig config;
    config.detectorKind = kind;
    config.lookaheadMs = lookahead;
    config.thresholdDb = -30.0;
    engine.applyConfig (config);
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
        for (int start = 0; start < blockSize; start += chunk)
            engine.process (l.data() + start, r.data() + start, false, nullptr, nullptr, chunk);
        benchmark::DoNotOptimize (l.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}
// The whole engine in GENERAL mode with the sidechain EQ all four sections on, static, all four
// gliding or one gliding (a new target every 512 frames), against the same engine without it.
void BM_EngineGeneralEq (benchmark::State& state)
{
    const auto eqMode = (int) state.range (0); // 0 off, 1 static, 2 all gliding, 3 one gliding
    const auto signal = bench::drumLikeSignal (blockSize * 64, rate);
    GateEngine engine;
    engine.prepare (rate, blockSize);
    EngineConfig config;
    config.thresholdDb = -30.0;
    config.eq.on = eqMode > 0;
    config.eq.lowCutOn = config.eq.highCutOn = config.eq.bell1On = config.eq.bell2On = true;
    config.eq.bell1Db = 6.0;
    config.eq.bell2Db = -4.0;
    EngineConfig other = config;
    other.eq.bell1Hz = 2000.0;
    if (eqMode == 2)
    {
        other.eq.lowCutHz = 300.0;
        other.eq.highCutHz = 4000.0;
        other.eq.bell2Hz = 200.0;
    }
    engine.applyConfig (config);
    std::vector<double> l (blockSize), r (blockSize);
    size_t pos = 0;
    bool toOther = true;
    for (auto _ : state)
    {
        if (eqMode >= 2)
        {
            engine.applyConfig (toOther ? other : config);
            toOther = ! toOther;
        }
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
// The drum modes' hit detector alone, per sample, on kick-like bursts.
void BM_HitDetector (benchmark::State& state)
{
    const auto mode = (int32_t) state.range (0);
    const auto signal = bench::drumLikeSignal (blockSize * 64, rate);
    HitDetector detector;
    detector.prepare (rate);
    detector.configure (mode, -30.0, false);
    detector.reset();
    size_t pos = 0;
    int hits = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            hits += detector.step (signal[pos]) ? 1 : 0;
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
        }
        benchmark::DoNotOptimize (hits);
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}

// The band closer alone: band levels and four gains per sample, a hit every 250 ms, bleed at
// 100 % so the upper bands keep closing and reopening.
void BM_BandCloser (benchmark::State& state)
{
    const auto signal = bench::drumLikeSignal (blockSize * 64, rate);
    const int period = (int) (0.25 * rate);
    BandCloser closer;
    closer.prepare (rate);
    closer.configure (modeKick, -40.0, 1.0, 100.0, false);
    closer.reset();
    std::array<double, 4> gains {};
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            closer.trackBandLevels (signal[pos]);
            const int phase = (int) (pos % (size_t) period);
            closer.step (phase == 0, phase > period / 8, phase < period / 8 ? -10.0 : -60.0, gains);
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
        }
        benchmark::DoNotOptimize (gains.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}

// The band splitter alone, stereo, every band at its own gain, the gains held (a closed gate at
// rest) or moving every sample (a decay): the engine's look-ahead form on each vector path this
// processor has (0 plain, 1 AVX2, 2 AVX-512), or the direct per-sample form (path -1).
void BM_BandSplitter (benchmark::State& state)
{
    const double r = (double) state.range (0);
    const auto path = (int32_t) state.range (1);
    const bool moving = state.range (2) != 0;
    const bool direct = path < 0;
    if (path >= BandSplitter::availablePaths())
    {
        state.SkipWithError ("vector path not available on this processor");
        return;
    }
    const auto signal = bench::drumLikeSignal ((int) r, r); // one second: four whole periods, looped seamlessly
    BandSplitter splitter;
    splitter.prepare (r);
    if (! direct)
        splitter.usePath (path);
    const int32_t ahead = (int32_t) std::lround (0.0035 * r);
    const int32_t ringSize = (int32_t) std::ceil (0.1 * r) + blockSize + 2;
    std::vector<double> ringL ((size_t) ringSize), ringR ((size_t) ringSize);
    const BandSplitter::Source source { ringL.data(), ringR.data(), ringSize, routeAll, false };
    std::array<double, 4> gains { 0.5, 0.05, 0.005, 0.0005 };
    int32_t write = 0;
    size_t pos = 0;
    double sink = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            ringL[(size_t) write] = signal[pos];
            ringR[(size_t) write] = 0.9 * signal[pos];
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
            int32_t read = write - ahead;
            if (read < 0)
                read += ringSize;
            write = write + 1 == ringSize ? 0 : write + 1;
            if (moving)
                for (auto& g : gains)
                    g *= 0.99999;
            double left, right;
            if (direct)
            {
                left = splitter.step (0, ringL[(size_t) read], gains);
                right = splitter.step (1, ringR[(size_t) read], gains);
            }
            else
                splitter.process (source, read, ahead, gains, left, right);
            sink += left + right;
        }
        benchmark::DoNotOptimize (sink);
        if (moving)
            gains = { 0.5, 0.05, 0.005, 0.0005 };
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}

// The band splitter as the engine drives it: whole 512-frame runs through processBlock, stereo,
// every band at its own gain, held or moving every sample.
void BM_BandSplitterBlock (benchmark::State& state)
{
    const double r = (double) state.range (0);
    const bool moving = state.range (1) != 0;
    const auto way = (BandSplitter::Convolution) state.range (2);
    const auto chunk = (int32_t) state.range (3);
    const auto signal = bench::drumLikeSignal ((int) r, r); // one second: four whole periods, looped seamlessly
    BandSplitter splitter;
    splitter.useConvolution (way);
    splitter.prepare (r);
    const int32_t ahead = (int32_t) std::lround (0.0035 * r);
    const int32_t ringSize = (int32_t) std::ceil (0.1 * r) + blockSize + 2;
    std::vector<double> ringL ((size_t) ringSize), ringR ((size_t) ringSize);
    const BandSplitter::Source source { ringL.data(), ringR.data(), ringSize, routeAll, false };
    std::array<std::vector<double>, 4> gains;
    for (size_t j = 0; j < 4; ++j)
    {
        gains[j].resize (blockSize);
        for (int i = 0; i < blockSize; ++i)
            gains[j][(size_t) i] = std::pow (0.1, (double) j) * 0.5 * (moving ? std::pow (0.99999, (double) i) : 1.0);
    }
    std::vector<double> outL (blockSize), outR (blockSize);
    int32_t write = 0;
    size_t pos = 0;
    for (auto _ : state)
    {
        const int32_t first = write;
        for (int i = 0; i < chunk; ++i)
        {
            ringL[(size_t) write] = signal[pos];
            ringR[(size_t) write] = 0.9 * signal[pos];
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
            write = write + 1 == ringSize ? 0 : write + 1;
        }
        int32_t read = first - ahead;
        if (read < 0)
            read += ringSize;
        splitter.processBlock (source, read, chunk, ahead,
                               { gains[0].data(), gains[1].data(), gains[2].data(), gains[3].data() }, outL.data(),
                               outR.data());
        benchmark::DoNotOptimize (outL.data());
    }
    state.SetItemsProcessed (state.iterations() * chunk);
    setFrameCounter (state, chunk);
}

// The whole engine in a drum mode on stereo chunks of 512 or 64 frames: kick-like bursts every
// 250 ms at a -30 dB threshold, the bands differing (bleed 100 %) or all equal (bleed 0 %).
void BM_EngineDrum (benchmark::State& state)
{
    const auto mode = (int32_t) state.range (0);
    const double r = (double) state.range (1);
    const bool bandsDiffer = state.range (2) != 0;
    const auto chunk = (int) state.range (3);
    const auto signal = bench::drumLikeSignal ((int) r, r); // one second: four whole periods, looped seamlessly
    GateEngine engine;
    engine.prepare (r, blockSize);
    EngineConfig config;
    config.mode = mode;
    config.thresholdDb = -30.0;
    config.bleed = bandsDiffer ? 1.0 : 0.0;
    config.lengthMs = 100.0;
    engine.applyConfig (config);
    std::vector<double> l (blockSize), rr (blockSize);
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            l[(size_t) i] = signal[pos];
            rr[(size_t) i] = 0.9 * signal[pos];
            pos = pos + 1 == signal.size() ? 0 : pos + 1;
        }
        for (int start = 0; start < blockSize; start += chunk)
            engine.process (l.data() + start, rr.data() + start, false, nullptr, nullptr, chunk);
        benchmark::DoNotOptimize (l.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    setFrameCounter (state);
}
} // namespace

BENCHMARK (BM_SidechainEq)->ArgName ("gliding")->DenseRange (0, 1);
BENCHMARK (BM_DetectorAndGateCore)->ArgName ("detector")->DenseRange (0, 2);
BENCHMARK (BM_GainsToLinear)->ArgName ("path")->DenseRange (0, 2);
BENCHMARK (BM_EngineGeneral)
    ->ArgNames ({ "detector", "lookaheadMs", "chunk" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 100 }, { 512, 64 } });
BENCHMARK (BM_EngineGeneralEq)->ArgName ("eq")->DenseRange (0, 3);
BENCHMARK (BM_HitDetector)->ArgName ("mode")->DenseRange (0, 2);
BENCHMARK (BM_BandCloser);
BENCHMARK (BM_BandSplitter)
    ->ArgNames ({ "rate", "path", "moving" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { -1, 0, 1, 2 }, { 0, 1 } });
// way: 0 the cheapest, 1 direct, 2 streaming partitioned.
BENCHMARK (BM_BandSplitterBlock)
    ->ArgNames ({ "rate", "moving", "way", "chunk" })
    ->ArgsProduct ({ { 48000, 96000 }, { 0, 1 }, { 0, 1, 2 }, { 512, 64 } });
BENCHMARK (BM_EngineDrum)
    ->ArgNames ({ "mode", "rate", "bandsDiffer", "chunk" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 44100, 48000, 96000 }, { 1, 0 }, { 512, 64 } });
