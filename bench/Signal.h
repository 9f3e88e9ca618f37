#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora::bench
{
/** A deterministic drum-like test signal: decaying low bursts every 250 ms over quiet noise. */
inline std::vector<double> drumLikeSignal (int frames, double sampleRate, uint32_t seed = 12345)
{
    std::vector<double> x ((size_t) frames);
    const int period = (int) (0.25 * sampleRate);
    for (int i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double noise = ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.003;
        const double t = (double) (i % period) / sampleRate;
        x[(size_t) i] = 0.8 * std::exp (-t * 25.0) * std::sin (2.0 * M_PI * 60.0 * t) + noise;
    }
    return x;
}
} // namespace velmora::bench
