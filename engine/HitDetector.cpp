#include "engine/HitDetector.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
void HitDetector::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    floorCoef = 1.0 - std::exp (-1.0 / (0.05 * sampleRate));
    refDecay = std::pow (10.0, -0.1 / (20.0 * sampleRate));
    refractoryLength = roundToInt (0.01 * sampleRate);
    lowFilter1.setCutoff (120.0, sampleRate);
    lowFilter2.setCutoff (120.0, sampleRate);
    envAttack = onePoleCoefficient (0.0002, sampleRate);
    envRelease = onePoleCoefficient (0.02, sampleRate);
    envHoldLength = roundToInt (0.01 * sampleRate);
    configure (mode, thresholdDb, softHits);
}

void HitDetector::configure (int32_t newMode, double newThresholdDb, bool newSoftHits) noexcept
{
    const DrumModeRow& row = drumModeRow (newMode);
    mode = newMode;
    thresholdDb = newThresholdDb;
    softHits = newSoftHits;
    effectiveThresholdDb = softHits ? thresholdDb - 18.0 : thresholdDb;
    riseDb = row[dcOnsetRiseDb];
    strictRatio = std::pow (10.0, row[dcStrictBleedMarginDb] / 20.0);
    looseRatio = std::pow (10.0, row[dcLooseBleedMarginDb] / 20.0);
    refFraction = std::pow (10.0, -row[dcRefFractionDb] / 20.0);
    onsetFloorDb = row[dcOnsetFloorDb];
    windowEndMarginDb = row[dcWindowEndMarginDb];
    reducedRiseDb = row[dcReducedRiseDb];
    releaseMarginDb = row[dcReleaseMarginDb];
    strongMarginDb = row[dcStrongMarginDb];
    windowLength = std::max (roundToInt (row[dcCandidateWindowMs] * 0.001 * sampleRate), (int32_t) 1);
    postHitLength = roundToInt (row[dcPostHitWindowMs] * 0.001 * sampleRate);
    bleedRejection = row[dcBleedRejection] == 1.0;
    bandHighPass.setCutoff (std::max (row[dcBandHighPassHz], 5.0), sampleRate);
    bandLowPass.setCutoff (std::max (row[dcBandLowPassHz], 5.0), sampleRate);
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
    lastEnvelope = -1.0;
}

void HitDetector::skipSilence (int32_t n) noexcept
{
    refPeak *= std::pow (refDecay, (double) n);
}

bool HitDetector::immediateHit() noexcept
{
    refractoryCounter = refractoryLength;
    postHitCounter = postHitLength;
    armed = false;
    return true;
}

bool HitDetector::evaluateWindow() noexcept
{
    if (effectiveThresholdDb - windowEndMarginDb >= levelDb)
    {
        // Too quiet at the end of the window: the next onset looks at it again from the old floor.
        floorDb = floorAtWindowStart;
        refractoryCounter = 0;
        recheckPending = true;
        return false;
    }

    armed = false;
    const bool sure = ! bleedRejection || bandPeak >= strictRatio * lowPeak;
    const bool loose = bandPeak >= looseRatio * lowPeak && bandPeak >= refFraction * refPeak;
    if (! sure && ! loose)
    {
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
    if (! std::isfinite (w))
        w = 0.0;

    bandHighPass.step (w);
    bandLowPass.step (bandHighPass.highPass);
    lowFilter1.step (w);
    lowFilter2.step (lowFilter1.lowPass);
    const double a = std::abs (bandLowPass.lowPass);
    const double lowAbs = std::abs (lowFilter2.lowPass);

    if (a > envelope)
    {
        envHoldCounter = envHoldLength;
        envelope = a + (envelope - a) * envAttack;
    }
    else if (envHoldCounter < 1)
        envelope = a + (envelope - a) * envRelease;
    else
        --envHoldCounter;

    if (envelope != lastEnvelope)
    {
        // 20·log10 through the natural logarithm, which the C library computes faster; silence
        // stays at exactly -120 dB.
        lastEnvelope = envelope;
        lastEnvelopeDb = envelope <= 1e-6 ? -120.0 : 8.685889638065035 * std::log (envelope);
    }
    const double f = lastEnvelopeDb;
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
