/*
 * Designs the band splitter's linear-phase low-pass kernels. It makes one Kaiser-windowed sinc per
 * crossover frequency, with a half-length derived from the sample rate, and scales each kernel to
 * unit sum so it passes DC unchanged.
 */
#include "engine/SplitterKernels.h"

#include "engine/Constants.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
int32_t bandSplitterLatency (double sampleRate) noexcept
{
    // At 48000 Hz this is floor(153.6) = 153. Rates under 625 Hz give m below 2 and return 1, so
    // the half-length is never zero.
    const auto m = (int32_t) std::floor (0.0032 * sampleRate);
    return m < 2 ? 1 : m;
}

namespace
{
    double besselI0 (double x) noexcept
    {
        double sum = 0.0, term = 1.0;
        for (int k = 0; k < 40; ++k)
        {
            if (k > 0)
                term *= (0.5 * x) / (double) k;
            sum += term * term;
        }
        return sum;
    }
} // namespace

std::array<std::vector<double>, numSplitterKernels> designSplitterKernels (double sampleRate, int32_t halfLength)
{
    const int32_t length = 2 * halfLength + 1;
    const double i0Beta = besselI0 (5.0);
    std::array<std::vector<double>, numSplitterKernels> kernels;
    for (size_t c = 0; c < (size_t) numSplitterKernels; ++c)
    {
        const double omega = 2.0 * pi * splitterCrossoverHz[c] / sampleRate;
        auto& taps = kernels[c];
        taps.assign ((size_t) length, 0.0);
        double sum = 0.0;
        for (int32_t i = 0; i < length; ++i)
        {
            const double d = (double) (i - halfLength);
            // The centre tap takes the sinc's limit omega/pi instead of 0/0. For example, 500 Hz
            // at 48000 Hz gives 1000/48000 ≈ 0.0208.
            const double s = i == halfLength ? omega / pi : std::sin (d * omega) / (pi * d);
            const double r = d / (double) halfLength;
            const double w = besselI0 (5.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
            taps[(size_t) i] = s * w;
            sum += taps[(size_t) i];
        }
        for (auto& t : taps)
            t /= sum;
    }
    return kernels;
}
} // namespace velmora
