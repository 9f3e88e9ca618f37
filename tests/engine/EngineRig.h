#pragma once

#include "engine/Constants.h"
#include "engine/GateEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace velmora::test
{
constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr double kPi = pi;

inline double dbToLinear (double db) { return std::pow (10.0, db / 20.0); }

/** Sample count for a time, at the rate the rig runs at. */
inline size_t msToSamples (double ms, double rate = kRate) { return (size_t) roundToInt (ms * rate / 1000.0); }

/** The band splitter's half-length M for a whole-number rate: 3.2 ms of samples, rounded down,
    and 1 when that is below 2. Counted in integers (rate × 32 / 10000), apart from how the engine
    computes it: 141 at 44.1 kHz, 153 at 48 kHz, 307 at 96 kHz, 614 at 192 kHz. */
inline int32_t splitterHalfLength (int32_t rateHz)
{
    const int32_t m = (int32_t) ((int64_t) rateHz * 32 / 10000);
    return m < 2 ? 1 : m;
}

/** The drum modes' fixed latency: the splitter's read-back of 3.5 ms (rounded) plus its M. */
inline int32_t drumLatency (int32_t rateHz)
{
    return (int32_t) msToSamples (3.5, (double) rateHz) + splitterHalfLength (rateHz);
}

inline std::vector<double> constant (double value, size_t n) { return std::vector<double> (n, value); }

inline std::vector<double> sine (double amplitude, double hz, size_t n, double rate = kRate)
{
    std::vector<double> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin (2.0 * kPi * hz * (double) i / rate);
    return x;
}

inline std::vector<double> concat (std::initializer_list<std::vector<double>> parts)
{
    std::vector<double> out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

struct Stereo
{
    std::vector<double> left, right;
};

/** A config with the given lookahead; everything else at its default. */
inline EngineConfig generalConfig (int32_t lookaheadMs = 0)
{
    EngineConfig c;
    c.lookaheadMs = lookaheadMs;
    return c;
}

/** Drives a GateEngine as the processor's block driver does: the configuration is pushed with
    applyConfig when it changes, and the signal goes through process() in chunks. A hook after
    every chunk can read the state; with a chunk of 1 it sees every sample. */
class EngineRig
{
public:
    using Hook = std::function<void (size_t samplesDone)>;

    GateEngine engine;

    explicit EngineRig (const EngineConfig& config, double rate = kRate, int32_t block = kBlock)
    {
        engine.prepare (rate, block);
        engine.applyConfig (config);
    }

    void setConfig (const EngineConfig& config) { engine.applyConfig (config); }

    void run (Stereo& s, size_t chunk = kBlock, const Hook& hook = {})
    {
        drive (s.left.data(), s.right.data(), false, nullptr, nullptr, s.left.size(), chunk, hook);
    }

    void runMono (std::vector<double>& x, size_t chunk = kBlock, const Hook& hook = {})
    {
        drive (x.data(), x.data(), true, nullptr, nullptr, x.size(), chunk, hook);
    }

    void runWithSidechain (Stereo& s, const Stereo& side, size_t chunk = kBlock, const Hook& hook = {})
    {
        drive (s.left.data(), s.right.data(), false, side.left.data(), side.right.data(), s.left.size(), chunk, hook);
    }

    /** Runs a signal on both channels and returns the left output. */
    std::vector<double> runBoth (const std::vector<double>& x, size_t chunk = kBlock, const Hook& hook = {})
    {
        Stereo s { x, x };
        run (s, chunk, hook);
        return s.left;
    }

private:
    void drive (double* l, double* r, bool mono, const double* sl, const double* sr, size_t n, size_t chunk,
                const Hook& hook)
    {
        chunk = std::clamp (chunk, (size_t) 1, (size_t) engine.getMaxBlockSize());
        for (size_t start = 0; start < n; start += chunk)
        {
            const size_t len = std::min (chunk, n - start);
            engine.process (l + start, mono ? l + start : r + start, mono, sl != nullptr ? sl + start : nullptr,
                            sr != nullptr ? sr + start : nullptr, (int32_t) len);
            if (hook)
                hook (start + len);
        }
    }
};
} // namespace velmora::test
