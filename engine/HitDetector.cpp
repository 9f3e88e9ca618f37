/*
 * Finds drum hits in a per-sample detection value. Each sample is band-filtered, split off into a
 * 120 Hz low band and run through an envelope follower, and decide() then compares the envelope's
 * dB level with a slowly rising floor. prepare() sets the rate-based coefficients and then re-runs
 * configure(), because configure() turns the mode's table row into sample counts and filter
 * cutoffs at the stored rate. When bleed rejection is on, a candidate is judged by
 * evaluateWindow() only after its window has gathered the band and 120 Hz peaks.
 */
#include "engine/HitDetector.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
void HitDetector::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // With a 50 ms time constant, at 48 kHz this gives 1 − e^(−1/2400), about 0.000417 of the gap
    // that decide() closes per sample.
    floorCoef = 1.0 - std::exp (-1.0 / (0.05 * sampleRate));
    // This per-sample factor makes refPeak fall by 0.1 dB each second.
    refDecay = std::pow (10.0, -0.1 / (20.0 * sampleRate));
    refractoryLength = roundToInt (0.01 * sampleRate);
    lowFilter1.setCutoff (120.0, sampleRate);
    lowFilter2.setCutoff (120.0, sampleRate);
    // The envelope attacks in 0.2 ms, releases in 20 ms and holds for 10 ms (480 samples at 48
    // kHz).
    envAttack = onePoleCoefficient (0.0002, sampleRate);
    envRelease = onePoleCoefficient (0.02, sampleRate);
    envHoldLength = roundToInt (0.01 * sampleRate);
    configure (mode, thresholdDb, softHits);
}

void HitDetector::configure (int32_t newMode, double newThresholdDb, bool newSoftHits) noexcept
{
    const DrumModeConstants& row = drumModeRow (newMode);
    mode = newMode;
    thresholdDb = newThresholdDb;
    softHits = newSoftHits;
    // Soft hits lower the threshold by 18 dB, so −40 dB becomes −58 dB.
    effectiveThresholdDb = softHits ? thresholdDb - 18.0 : thresholdDb;
    riseDb = row.onsetRiseDb;
    strictRatio = std::pow (10.0, row.strictBleedMarginDb / 20.0);
    looseRatio = std::pow (10.0, row.looseBleedMarginDb / 20.0);
    // The sign is negated, so a refFractionDb of 20 gives 0.1: a loose hit needs a tenth of the
    // reference peak.
    refFraction = std::pow (10.0, -row.refFractionDb / 20.0);
    onsetFloorDb = row.onsetFloorDb;
    windowEndMarginDb = row.windowEndMarginDb;
    reducedRiseDb = row.reducedRiseDb;
    releaseMarginDb = row.releaseMarginDb;
    strongMarginDb = row.strongMarginDb;
    // The window is at least one sample, so the countdown in decide() always reaches zero and
    // calls evaluateWindow().
    windowLength = std::max (roundToInt (row.candidateWindowMs * 0.001 * sampleRate), (int32_t) 1);
    postHitLength = roundToInt (row.postHitWindowMs * 0.001 * sampleRate);
    bleedRejection = row.bleedRejection;
    bandHighPass.setCutoff (std::max (row.bandHighPassHz, 5.0), sampleRate);
    bandLowPass.setCutoff (std::max (row.bandLowPassHz, 5.0), sampleRate);
}

void HitDetector::reset() noexcept
{
    levelDb = floorDb = floorAtWindowStart = -120.0;
    lowPeak = bandPeak = refPeak = 0.0;
    windowCounter = refractoryCounter = postHitCounter = 0;
    armed = true;
    recheckPending = false;
    bandHighPass.clear();
    bandLowPass.clear();
    lowFilter1.clear();
    lowFilter2.clear();
    envelope = 0.0;
    envHoldCounter = 0;
    // The envelope is never negative, so −1 makes the first step() compute its level.
    lastEnvelope = -1.0;
}

// Matches n calls of decide()'s per-sample decay.
void HitDetector::skipSilence (int32_t n) noexcept { refPeak *= std::pow (refDecay, (double) n); }

bool HitDetector::immediateHit() noexcept
{
    // The detector stays disarmed until the level drops under the effective threshold.
    refractoryCounter = refractoryLength;
    postHitCounter = postHitLength;
    armed = false;
    return true;
}

bool HitDetector::evaluateWindow() noexcept
{
    // With a threshold of −40 dB and a 6 dB margin, the level must be above −46 dB.
    if (effectiveThresholdDb - windowEndMarginDb >= levelDb)
    {
        // Too quiet at the end of the window: the next onset looks at it again from the old floor.
        floorDb = floorAtWindowStart;
        refractoryCounter = 0;
        recheckPending = true;
        return false;
    }

    armed = false;
    // A sure hit needs the band peak to stand strictRatio over the 120 Hz peak. A loose hit also
    // needs it to come near the reference peak. Only sure hits raise that reference.
    const bool sure = ! bleedRejection || bandPeak >= strictRatio * lowPeak;
    const bool loose = bandPeak >= looseRatio * lowPeak && bandPeak >= refFraction * refPeak;
    if (! sure && ! loose)
    {
        // Clearing the refractory count lets the very next sample start another onset.
        refractoryCounter = 0;
        return false;
    }

    postHitCounter = postHitLength;
    refractoryCounter = refractoryLength;
    if (sure)
        refPeak = std::max (bandPeak, refPeak);
    return true;
}

bool HitDetector::step (double w) noexcept
{
    double a, lowAbs;
    filter (w, a, lowAbs);
    // When the envelope is unchanged, the logarithm is skipped.
    if (envelope != lastEnvelope)
        rememberEnvelopeDb (envelope, envelopeToDb (envelope));
    return decide (a, lowAbs, lastEnvelopeDb);
}

} // namespace velmora
