#pragma once

#include "engine/EngineConfig.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
/** The static curve: gain in dB for a level against a threshold, both in dB. Pure, so the
    editor's curve view can draw exactly what the audio does. */
inline double computeStaticGain (const GateCurve& curve, double levelDb, double thresholdDb) noexcept
{
    const double x = curve.function == functionGate ? thresholdDb - levelDb : levelDb - thresholdDb;
    const double k = std::max (curve.kneeDb, 0.0);
    const double h = 0.5 * k;
    double y;
    if (x >= h)
        y = x;
    else if (x <= -h || k <= 0.0)
        y = std::max (x, 0.0);
    else
        y = (x + h) * (x + h) / (2.0 * k);

    if (curve.function == functionBoost)
        return std::min (curve.boostMaxDb, (curve.boostRatio - 1.0) * y);
    return std::max (curve.reductionDb, -(curve.ratio - 1.0) * y);
}

/** Moves the gain toward the static curve's target with attack, hold and release. */
class GateCore
{
public:
    double sampleRate = 48000.0;
    double gainNowDb = 0.0;
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
    int32_t holdCounter = 0;
    int32_t holdLength = 0;
    bool open = false;
    bool wasAbove = false;
    bool resetPending = true;
    GateCurve curve;

    /** Takes the curve and times; while a reset is pending also restarts the gain. */
    void setGateConfiguration (const EngineConfig& config) noexcept;

    /** Gain back to the closed-state value, flags and hold cleared. */
    void resetGain() noexcept;

    double staticGain (double levelDb, double thresholdDb) const noexcept
    {
        return computeStaticGain (curve, levelDb, thresholdDb);
    }

    /** The gain in dB that a -120 dB level gives: where the gate rests in silence. */
    double restingGainDb() const noexcept { return staticGain (-120.0, curve.thresholdDb); }

    /** One sample: takes the detector level in dB, returns the linear gain. */
    double step (double levelDb) noexcept
    {
        resetPending = false;
        const double tolerance = std::max (curve.toleranceDb, 0.0);
        if (levelDb > curve.thresholdDb)
            open = true;
        else if (levelDb < curve.thresholdDb - tolerance)
            open = false;

        double target;
        bool above;
        if (curve.function == functionGate)
        {
            target = staticGain (levelDb, open ? curve.thresholdDb - tolerance : curve.thresholdDb);
            above = open;
        }
        else
        {
            target = staticGain (levelDb, curve.thresholdDb);
            above = levelDb > curve.thresholdDb;
        }

        if (above && (! wasAbove || curve.keep))
            holdCounter = holdLength;
        else if (holdCounter > 0)
            --holdCounter;
        wasAbove = above;

        const bool attack = curve.function == functionDuck ? target < gainNowDb : target > gainNowDb;
        if (attack)
            gainNowDb = target + (gainNowDb - target) * attackCoef;
        else if (holdCounter <= 0)
            gainNowDb = target + (gainNowDb - target) * releaseCoef;

        if (std::abs (gainNowDb - target) < 1e-9)
            gainNowDb = target;

        return dbToGain (gainNowDb);
    }

    /** Linear gain; at or below -119.95 dB exactly 0, so a fully closed gate is silent. */
    static double dbToGain (double db) noexcept
    {
        return db <= -119.95 ? 0.0 : std::exp (db * 0.11512925464970229);
    }
};
} // namespace velmora
