#pragma once

#include "engine/Constants.h"
#include "engine/DrumModeTable.h"
#include "engine/TptFilter.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
/** Drum modes: finds hits in what the detector hears. An onset is a fast rise of the band-passed
    envelope over its running floor; in SNARE every onset is examined for a few milliseconds and
    kept out when its band content does not stand far enough over its 120 Hz content. */
class HitDetector
{
public:
    /** Rate-dependent coefficients, then the mode-dependent ones for the stored settings. */
    void prepare (double newSampleRate) noexcept;

    /** Loads a mode's row and the threshold; the states are untouched. */
    void configure (int32_t newMode, double newThresholdDb, bool newSoftHits) noexcept;

    /** Every state back to silence, armed. */
    void reset() noexcept;

    /** One sample of the signed detection value; true on a hit. */
    bool step (double w) noexcept;

    /** The first part of step(): the band and 120 Hz filters and the envelope follower. Gives the
        band signal's and the 120 Hz signal's magnitudes; the envelope is left in `envelope`. */
    VELMORA_ALWAYS_INLINE void filter (double w, double& bandAbs, double& lowAbs) noexcept
    {
        if (! std::isfinite (w))
            w = 0.0;

        bandHighPass.step (w);
        bandLowPass.step (bandHighPass.highPass);
        lowFilter1.step (w);
        lowFilter2.step (lowFilter1.lowPass);
        bandAbs = std::abs (bandLowPass.lowPass);
        lowAbs = std::abs (lowFilter2.lowPass);

        if (bandAbs > envelope)
        {
            envHoldCounter = envHoldLength;
            envelope = bandAbs + (envelope - bandAbs) * envAttack;
        }
        else if (envHoldCounter < 1)
            envelope = bandAbs + (envelope - bandAbs) * envRelease;
        else
            --envHoldCounter;
    }

    /** The envelope's level in dB: 20·log10 through the natural logarithm, which the C library
        computes faster; silence stays at exactly -120 dB. */
    static double envelopeToDb (double e) noexcept { return e <= 1e-6 ? -120.0 : dbPerNeper * std::log (e); }

    /** The rest of step(), given filter()'s magnitudes and envelopeToDb of the envelope. */
    bool decide (double bandAbs, double lowAbs, double envelopeDb) noexcept;

    /** After a run of filter() and envelopeToDb() outside step(): the last envelope and its level,
        which step() reuses while the envelope holds still. */
    void rememberEnvelopeDb (double e, double db) noexcept
    {
        lastEnvelope = e;
        lastEnvelopeDb = db;
    }

    /** The idle skip: the reference peak falls as it would over n silent samples. */
    void skipSilence (int32_t n) noexcept;

    /** The band envelope as filter() or step() left it (linear). */
    double getEnvelope() const noexcept { return envelope; }
    /** The detector level in dB of the last step(). */
    double getLevelDb() const noexcept { return levelDb; }
    /** The band closer's decay runs while the level is under this (dB). */
    double releaseLevelDb() const noexcept { return effectiveThresholdDb - releaseMarginDb; }

private:
    friend class GateEngineProbe;

    int32_t mode = modeGeneral;
    double sampleRate = 48000.0;
    double thresholdDb = -40.0;
    double effectiveThresholdDb = -40.0;
    double riseDb = 0.0, strictRatio = 1.0, looseRatio = 1.0, refFraction = 1.0;
    double floorCoef = 0.0;
    double onsetFloorDb = 12.0, windowEndMarginDb = 0.0, reducedRiseDb = 6.0, releaseMarginDb = 3.0,
           strongMarginDb = 15.0;
    double refDecay = 1.0;
    double levelDb = -120.0;
    double floorDb = -120.0;
    double floorAtWindowStart = -120.0;
    double lowPeak = 0.0, bandPeak = 0.0;
    double refPeak = 0.0;
    int32_t windowCounter = 0, refractoryCounter = 0, postHitCounter = 0;
    int32_t windowLength = 1, refractoryLength = 0, postHitLength = 0;
    bool softHits = false;
    bool bleedRejection = false;
    bool armed = true;
    bool recheckPending = false;
    TptFilter bandHighPass, bandLowPass;
    TptFilter lowFilter1, lowFilter2;
    double envAttack = 0.0, envRelease = 0.0;
    double envelope = 0.0;
    int32_t envHoldLength = 0, envHoldCounter = 0;

    // The envelope often repeats its value (hold, settled silence); its level is then reused.
    double lastEnvelope = -1.0;
    double lastEnvelopeDb = -120.0;

    bool evaluateWindow() noexcept;
    bool immediateHit() noexcept;
};

//==============================================================================
// Inline so the per-sample loops of the drum modes keep the detector's state in registers.
VELMORA_ALWAYS_INLINE bool HitDetector::decide (double a, double lowAbs, double f) noexcept
{
    levelDb = f;
    const double rise = f - floorDb;
    if (floorDb >= f || refractoryCounter > 0)
        floorDb = f;
    else
        floorDb += (f - floorDb) * floorCoef;

    if (refractoryCounter > 0)
        --refractoryCounter;
    if (postHitCounter > 0)
        --postHitCounter;
    refPeak *= refDecay;
    if (f < effectiveThresholdDb)
        armed = true;

    if (windowCounter > 0)
    {
        lowPeak = std::max (lowPeak, lowAbs);
        bandPeak = std::max (bandPeak, a);
        return --windowCounter == 0 ? evaluateWindow() : false;
    }

    const double neededRise = postHitCounter > 0 ? std::min (riseDb, reducedRiseDb) : riseDb;
    const bool onset = refractoryCounter == 0 && rise >= neededRise - 1.0;

    if (recheckPending)
    {
        lowPeak = std::max (lowPeak, lowAbs);
        bandPeak = std::max (bandPeak, a);
        if (onset)
        {
            if (f > effectiveThresholdDb - windowEndMarginDb)
            {
                recheckPending = false;
                return evaluateWindow();
            }
            return false;
        }
        recheckPending = false;
    }

    const bool strong = armed && f > effectiveThresholdDb + strongMarginDb;
    const double onsetFloor = effectiveThresholdDb - onsetFloorDb;

    if (! bleedRejection)
    {
        if (strong)
            return immediateHit();
        if (! onset)
            return false;
        if (f > effectiveThresholdDb)
            return immediateHit();
        if (f <= onsetFloor)
            return false;
    }
    else if (! strong && (! onset || f <= onsetFloor))
        return false;

    // A candidate: its band and 120 Hz peaks are gathered over the window before it counts.
    floorAtWindowStart = floorDb;
    refractoryCounter = refractoryLength;
    windowCounter = windowLength;
    lowPeak = lowAbs;
    bandPeak = a;
    armed = false;
    return false;
}
} // namespace velmora
