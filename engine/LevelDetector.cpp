/*
 * Builds one-pole coefficients and dB conversion, and recomputes LevelDetector's coefficients for
 * its kind and rate. The peak, fast and slow followers each hold for 10 ms.
 */
#include "engine/LevelDetector.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
double onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    // The smoothing factor c in x = w + (x − w)·c. For 20 ms at 48 kHz, c = e^(−1/960) ≈ 0.99896.
    return std::exp (-1.0 / (seconds * sampleRate));
}

// Clamping gives a floor of −120 dB, including for zero or negative input.
double levelToDb (double x) noexcept { return 20.0 * std::log10 (std::max (x, 1e-6)); }

void LevelDetector::setDetectorCoefficients (int32_t newKind, double newRmsWindowMs) noexcept
{
    kind = newKind;
    rmsWindowMs = newRmsWindowMs;
    const double tenMs = 0.01 * sampleRate;
    peakRelease = onePoleCoefficient (0.02, sampleRate);
    // The RMS window is at least 0.1 ms.
    rmsCoef = onePoleCoefficient (std::max (rmsWindowMs, 0.1) * 0.001, sampleRate);
    peakHoldLength = roundToInt (tenMs);
    fastAttack = onePoleCoefficient (0.0002, sampleRate);
    fastRelease = onePoleCoefficient (0.02, sampleRate);
    fastHoldLength = roundToInt (tenMs);
    slowAttack = onePoleCoefficient (0.02, sampleRate);
    slowRelease = onePoleCoefficient (0.2, sampleRate);
    slowHoldLength = roundToInt (tenMs);
}

void LevelDetector::clearState() noexcept
{
    peakEnvelope = meanSquare = fastEnvelope = slowEnvelope = 0.0;
    peakHoldCounter = fastHoldCounter = slowHoldCounter = 0;
}
} // namespace velmora
