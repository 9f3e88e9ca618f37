#pragma once

#include "engine/Constants.h"
#include "engine/EngineConfig.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
/** Second-order Butterworth state-variable filter in the trapezoidal (topology-preserving) form,
    giving its low-pass and high-pass outputs together. */
struct TptFilter
{
    double g = 0.0, a = 1.0;
    double s1 = 0.0, s2 = 0.0;
    double lowPass = 0.0, highPass = 0.0;

    static constexpr double k = 1.4142135623730951;

    /** Corner in Hz; kept under 0.49 of the rate so the prewarp stays finite. States are kept. */
    void setCutoff (double hz, double sampleRate) noexcept
    {
        g = std::tan (pi * std::min (hz, 0.49 * sampleRate) / sampleRate);
        a = 1.0 / (1.0 + g * (g + k));
    }

    void clear() noexcept { s1 = s2 = lowPass = highPass = 0.0; }

    /** One sample; afterwards lowPass and highPass hold the outputs. */
    VELMORA_ALWAYS_INLINE void step (double x) noexcept
    {
        const double y1 = (s1 + g * (x - s2)) * a;
        const double y2 = s2 + g * y1;
        s1 = 2.0 * y1 - s1;
        s2 = 2.0 * y2 - s2;
        lowPass = y2;
        highPass = x - k * y1 - y2;
    }
};
} // namespace velmora
