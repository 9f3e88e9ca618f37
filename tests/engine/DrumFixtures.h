#pragma once

#include "EngineRig.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::test
{
/** Small synthetic drum sounds, deterministic, at any rate. Each starts at its loudest sample, so
    its onset is a jump rather than a ramp. */
struct DrumSound
{
    double amplitude = 0.8;
    double hz = 60.0; // body
    double decayMs = 40.0; // time constant of the body
    double lengthMs = 200.0; // cut to silence after this
};

/** A decaying cosine burst: the body of a kick (about 60 Hz) or a tom (100-200 Hz). */
inline std::vector<double> toneBurst (const DrumSound& s, double rate = kRate)
{
    const size_t n = msToSamples (s.lengthMs, rate);
    std::vector<double> x (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        x[i] = s.amplitude * std::exp (-t * 1000.0 / s.decayMs) * std::cos (2.0 * kPi * s.hz * t);
    }
    return x;
}

/** White noise from a fixed seed, in -1..1. */
inline std::vector<double> noise (size_t n, uint32_t seed = 12345)
{
    std::vector<double> x (n);
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (double) (seed >> 8) / 8388608.0 - 1.0;
    }
    return x;
}

/** A second-order band-pass (constant peak gain), run over x in place. */
inline void bandPass (std::vector<double>& x, double centreHz, double q, double rate = kRate)
{
    const double w = 2.0 * kPi * centreHz / rate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (auto& v : x)
    {
        const double y = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

/** A snare: a burst of noise band-limited around a few hundred hertz, decaying, over a low thump
    (a 60 Hz burst) whose amplitude sets how far the snare band stands over the 120 Hz content. */
inline std::vector<double> snareHit (double noiseAmplitude, double thumpAmplitude, double rate = kRate,
                                     uint32_t seed = 777)
{
    const size_t n = msToSamples (150.0, rate);
    auto x = noise (n, seed);
    bandPass (x, 400.0, 1.0, rate);
    bandPass (x, 400.0, 1.0, rate);
    double peak = 0.0;
    for (size_t i = 0; i < msToSamples (5.0, rate); ++i)
        peak = std::max (peak, std::abs (x[i]));
    const auto thump = toneBurst ({ thumpAmplitude, 60.0, 30.0, 150.0 }, rate);
    for (size_t i = 0; i < n; ++i)
        x[i] = noiseAmplitude / peak * x[i] * std::exp (-(double) i / rate * 1000.0 / 40.0) + thump[i];
    return x;
}

/** Places sounds at times (ms) in silence of a given length (ms); overlapping sounds add. */
inline std::vector<double> track (const std::vector<std::pair<double, std::vector<double>>>& hits, double totalMs,
                                  double rate = kRate)
{
    std::vector<double> x (msToSamples (totalMs, rate), 0.0);
    for (const auto& [ms, sound] : hits)
    {
        const size_t at = msToSamples (ms, rate);
        for (size_t i = 0; i < sound.size() && at + i < x.size(); ++i)
            x[at + i] += sound[i];
    }
    return x;
}
} // namespace velmora::test
