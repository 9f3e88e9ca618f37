#pragma once

#include "engine/Constants.h"
#include "engine/EngineConfig.h"

#include <cmath>

namespace velmora
{
class GateEngineProbe;

/** Turns the detection value into a level: instant-attack peak, attacks only, or RMS. */
class LevelDetector
{
public:
    /** The rate the coefficients are computed for; takes effect at the next
        setDetectorCoefficients(). */
    void setSampleRate (double newSampleRate) noexcept { sampleRate = newSampleRate; }

    /** Stores kind and window and recomputes every coefficient; the states are kept. */
    void setDetectorCoefficients (int32_t newKind, double newRmsWindowMs) noexcept;

    /** Zeroes every envelope and hold counter. */
    void clearState() noexcept;

    /** One sample: the linear level for a non-negative detection value. */
    double step (double w) noexcept
    {
        switch (kind)
        {
            case detectorTransient: return stepAs<detectorTransient> (w);
            case detectorRms: return stepAs<detectorRms> (w);
            default: return stepAs<detectorPeak> (w);
        }
    }

    /** step() for a kind known at compile time, so per-sample loops can be specialised. */
    template <int32_t Kind>
    VELMORA_ALWAYS_INLINE double stepAs (double w) noexcept
    {
        if constexpr (Kind == detectorTransient)
        {
            follow (w, fastEnvelope, fastHoldCounter, fastHoldLength, fastAttack, fastRelease);
            follow (w, slowEnvelope, slowHoldCounter, slowHoldLength, slowAttack, slowRelease);
            return fastEnvelope > transientAttackRatio * slowEnvelope ? fastEnvelope : 1e-6;
        }
        else if constexpr (Kind == detectorRms)
        {
            meanSquare += (1.0 - rmsCoef) * (w * w - meanSquare);
            return std::sqrt (2.0 * meanSquare);
        }
        else
        {
            if (w >= peakEnvelope)
            {
                peakEnvelope = w;
                peakHoldCounter = peakHoldLength;
            }
            else if (peakHoldCounter < 1)
                peakEnvelope = w + (peakEnvelope - w) * peakRelease;
            else
                --peakHoldCounter;
            return peakEnvelope;
        }
    }

    /** The kind in force: detectorPeak, detectorTransient or detectorRms. */
    int32_t getKind() const noexcept { return kind; }
    double getRmsWindowMs() const noexcept { return rmsWindowMs; }

private:
    friend class GateEngineProbe;

    int32_t kind = detectorPeak;
    double rmsWindowMs = 10.0;
    double sampleRate = 48000.0;
    double peakEnvelope = 0.0;
    double meanSquare = 0.0;
    double peakRelease = 0.0;
    double rmsCoef = 0.0;
    int32_t peakHoldCounter = 0;
    int32_t peakHoldLength = 0;
    double fastAttack = 0.0;
    double fastRelease = 0.0;
    double fastEnvelope = 0.0;
    int32_t fastHoldLength = 0;
    int32_t fastHoldCounter = 0;
    double slowAttack = 0.0;
    double slowRelease = 0.0;
    double slowEnvelope = 0.0;
    int32_t slowHoldLength = 0;
    int32_t slowHoldCounter = 0;

    static void follow (double w, double& env, int32_t& counter, int32_t holdLength, double attack,
                        double release) noexcept
    {
        if (w > env)
        {
            counter = holdLength;
            env = w + (env - w) * attack;
        }
        else if (counter < 1)
            env = w + (env - w) * release;
        else
            --counter;
    }
};
} // namespace velmora
