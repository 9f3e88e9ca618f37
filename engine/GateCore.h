#pragma once

#include "engine/Constants.h"
#include "engine/EngineConfig.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    /** The rate the times are computed for; takes effect at the next setGateConfiguration(). */
    void setSampleRate (double newSampleRate) noexcept { sampleRate = newSampleRate; }

    /** The smoothed gain now, in dB. */
    double getGainDb() const noexcept { return gainNowDb; }
    /** GATE's hysteresis: open since the level rose over the threshold, until it falls under the
        threshold less the tolerance. */
    bool isOpen() const noexcept { return open; }
    /** Samples of hold left before the gain may release. */
    int32_t getHoldSamplesLeft() const noexcept { return holdCounter; }
    /** The curve and times in force. */
    const GateCurve& getCurve() const noexcept { return curve; }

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
        moveGain (levelDb);
        return cachedGain();
    }

    /** The same step from the linear detector level, of which it takes levelToDb(level) (-120
        when not finite); returns the linear gain. */
    double stepLevel (double level) noexcept
    {
        stepLevelDb (level);
        return cachedGain();
    }

    /** stepLevel without the conversion to a linear gain: returns gainNowDb. Levels far enough
        below or above the threshold that the curve is flat there and every decision is certain
        skip the logarithm: the result is the same. */
    VELMORA_ALWAYS_INLINE double stepLevelDb (double level) noexcept
    {
        if (level < fastLowLevel)
        {
            open = false;
            return moveGainToward (fastLowTarget, false);
        }
        if (level > fastHighLevel && level <= maxFiniteLevel)
        {
            open = true;
            return moveGainToward (fastHighTarget, true);
        }
        if (level != lastLevel)
        {
            lastLevel = level;
            lastLevelDb = levelToDbOrFloor (level);
        }
        return moveGain (lastLevelDb);
    }

    /** levelToDb, and -120 for what is not finite. */
    static double levelToDbOrFloor (double level) noexcept
    {
        const double x = levelToDb (level);
        return std::isfinite (x) ? x : -120.0;
    }

    /** Linear gain; at or below -119.95 dB exactly 0, so a fully closed gate is silent. */
    static double dbToGain (double db) noexcept { return db <= -119.95 ? 0.0 : std::exp (db * nepersPerDb); }

private:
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

    static constexpr double maxFiniteLevel = std::numeric_limits<double>::max();

    // Where stepLevel may skip the logarithm, and the targets there (worked out per configuration).
    double fastLowLevel = 0.0, fastHighLevel = maxFiniteLevel;
    double fastLowTarget = 0.0, fastHighTarget = 0.0;
    // The last level's dB value and the last gain's linear value: both often repeat.
    double lastLevel = std::numeric_limits<double>::quiet_NaN(), lastLevelDb = -120.0;
    double lastGainDb = 0.0, lastGain = 1.0;

    void updateFastRegions() noexcept;

    /** Hysteresis, the static curve's target and whether the level counts as above; then the move. */
    VELMORA_ALWAYS_INLINE double moveGain (double levelDb) noexcept
    {
        const double tolerance = std::max (curve.toleranceDb, 0.0);
        if (levelDb > curve.thresholdDb)
            open = true;
        else if (levelDb < curve.thresholdDb - tolerance)
            open = false;

        if (curve.function == functionGate)
            return moveGainToward (staticGain (levelDb, open ? curve.thresholdDb - tolerance : curve.thresholdDb),
                                   open);
        return moveGainToward (staticGain (levelDb, curve.thresholdDb), levelDb > curve.thresholdDb);
    }

    /** Hold, attack and release toward a target; returns gainNowDb. */
    VELMORA_ALWAYS_INLINE double moveGainToward (double target, bool above) noexcept
    {
        resetPending = false;
        if (above && (! wasAbove || curve.keep))
            holdCounter = holdLength;
        else if (holdCounter > 0)
            --holdCounter;
        wasAbove = above;

        // A gain at its target stays there (the moves below would leave it unchanged); saying so
        // keeps the settled gain off the chain of dependent arithmetic.
        if (gainNowDb == target)
            return gainNowDb;

        const bool attack = curve.function == functionDuck ? target < gainNowDb : target > gainNowDb;
        if (attack)
            gainNowDb = target + (gainNowDb - target) * attackCoef;
        else if (holdCounter <= 0)
            gainNowDb = target + (gainNowDb - target) * releaseCoef;

        if (std::abs (gainNowDb - target) < 1e-9)
            gainNowDb = target;
        return gainNowDb;
    }

    /** dbToGain (gainNowDb); a settled gain is not exponentiated again. */
    double cachedGain() noexcept
    {
        if (gainNowDb != lastGainDb)
        {
            lastGainDb = gainNowDb;
            lastGain = dbToGain (gainNowDb);
        }
        return lastGain;
    }
};
} // namespace velmora
