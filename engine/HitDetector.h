#pragma once

#include "engine/DrumModeTable.h"
#include "engine/TptFilter.h"

namespace velmora
{
/** Drum modes: finds hits in what the detector hears. An onset is a fast rise of the band-passed
    envelope over its running floor; in SNARE every onset is examined for a few milliseconds and
    kept out when its band content does not stand far enough over its 120 Hz content. */
class HitDetector
{
public:
    int32_t mode = modeGeneral;
    double sampleRate = 48000.0;
    double thresholdDb = -40.0;
    double effectiveThresholdDb = -40.0;
    double riseDb = 0.0, strictRatio = 1.0, looseRatio = 1.0, refFraction = 1.0;
    double floorCoef = 0.0;
    double onsetFloorDb = 12.0, windowEndMarginDb = 0.0, reducedRiseDb = 6.0, releaseMarginDb = 3.0, strongMarginDb = 15.0;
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

    /** Rate-dependent coefficients, then the mode-dependent ones for the stored settings. */
    void prepare (double newSampleRate) noexcept;

    /** Loads a mode's row and the threshold; the states are untouched. */
    void configure (int32_t newMode, double newThresholdDb, bool newSoftHits) noexcept;

    /** Every state back to silence, armed. */
    void reset() noexcept;

    /** One sample of the signed detection value; true on a hit. */
    bool step (double w) noexcept;

    /** The idle skip: the reference peak falls as it would over n silent samples. */
    void skipSilence (int32_t n) noexcept;

private:
    // The envelope often repeats its value (hold, settled silence); its level is then reused.
    double lastEnvelope = -1.0;
    double lastEnvelopeDb = -120.0;

    bool evaluateWindow() noexcept;
    bool immediateHit() noexcept;
};
} // namespace velmora
