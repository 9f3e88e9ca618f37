#include "engine/GateCore.h"

namespace velmora
{
void GateCore::setGateConfiguration (const EngineConfig& config) noexcept
{
    curve = GateCurve::from (config);
    attackCoef = onePoleCoefficient (std::max (curve.attackMs, 0.01) * 0.001, sampleRate);
    releaseCoef = onePoleCoefficient (std::max (curve.releaseMs, 0.01) * 0.001, sampleRate);
    holdLength = curve.holdMs > 0.0 ? roundToInt (curve.holdMs * 0.001 * sampleRate) : 0;
    if (resetPending)
        gainNowDb = restingGainDb();
    updateFastRegions();
}

void GateCore::resetGain() noexcept
{
    resetPending = true;
    gainNowDb = restingGainDb();
    open = false;
    wasAbove = false;
    holdCounter = 0;
}

void GateCore::updateFastRegions() noexcept
{
    // With x the curve's distance from its threshold, the curve is flat where x ≤ -h (y = 0) and
    // where y = x has reached ySat (the reduction, or the boost maximum, clamps). A margin keeps
    // every comparison there far from rounding.
    const double threshold = curve.thresholdDb;
    const double tolerance = std::max (curve.toleranceDb, 0.0);
    const double h = 0.5 * std::max (curve.kneeDb, 0.0);
    const double infinity = std::numeric_limits<double>::infinity();
    double ySat;
    if (curve.function == functionBoost)
    {
        const double slope = curve.boostRatio - 1.0;
        ySat = slope < 0.0 ? infinity : (slope == 0.0 || curve.boostMaxDb <= 0.0 ? 0.0 : curve.boostMaxDb / slope);
    }
    else
    {
        const double slope = curve.ratio - 1.0;
        ySat = slope < 0.0 ? infinity : (slope == 0.0 || curve.reductionDb >= 0.0 ? 0.0 : -curve.reductionDb / slope);
    }
    const double reach = std::max (h, ySat);
    auto margin = [] (double x) { return 1e-6 + 1e-9 * std::abs (x); };

    // Low: below threshold - tolerance (closed, not above) and flat; high: above the threshold
    // (open, above) and flat.
    double lowDb, highDb;
    if (curve.function == functionGate)
    {
        lowDb = std::min (threshold - tolerance, threshold - reach);
        highDb = std::max (threshold, threshold - tolerance + h);
    }
    else
    {
        lowDb = std::min (threshold - tolerance, threshold - h);
        highDb = std::max (threshold, threshold + reach);
    }
    lowDb -= margin (lowDb);
    highDb += margin (highDb);

    fastLowLevel = 0.0;
    fastHighLevel = maxFiniteLevel;
    if (std::isfinite (lowDb) && lowDb > -120.0)
    {
        fastLowLevel = std::pow (10.0, (lowDb - margin (lowDb)) / 20.0);
        fastLowTarget = staticGain (lowDb, threshold);
    }
    if (std::isfinite (highDb) && highDb < 6000.0)
    {
        fastHighLevel = std::pow (10.0, (highDb + margin (highDb)) / 20.0);
        fastHighTarget = curve.function == functionGate ? staticGain (highDb, threshold - tolerance)
                                                        : staticGain (highDb, threshold);
    }
    lastLevel = std::numeric_limits<double>::quiet_NaN();
}
} // namespace velmora
