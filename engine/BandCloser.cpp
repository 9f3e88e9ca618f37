/*
 * Sets up the drum-mode closer and runs its per-sample gain step. prepare() sets the
 * rate-dependent coefficients and then reruns configure(), which derives every setting-dependent
 * value from the stored mode and settings. step() runs the inline advance(), then turns the
 * envelope and each band's extra attenuation into four slew-limited linear gains. Each dB-to-gain
 * conversion is cached until its exponent moves.
 */
#include "engine/BandCloser.h"

#include "engine/Constants.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
    // Turns dB into a linear factor with one exp and the shared constant, giving the 10^(dB/20)
    // that baseGain() takes.
    inline double powerOfTenDb (double db) noexcept { return std::exp (db * nepersPerDbDrumGains); }
} // namespace

void BandCloser::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // The gain may move by 1 over 0.5 ms: at 48 kHz that is 24 samples, about 0.042 per sample.
    slewPerSample = 1.0 / (0.0005 * sampleRate);
    bandLevelDecay = std::exp (-1.0 / (0.008 * sampleRate));
    levelFilter500.setCutoff (500.0, sampleRate);
    levelFilter2000.setCutoff (2000.0, sampleRate);
    levelFilter6000.setCutoff (6000.0, sampleRate);
    // Rerun with the stored settings so every value they derive from the rate follows the new
    // rate.
    configure (mode, reductionDb, bleed, lengthMs, softHits);
}

void BandCloser::configure (int32_t newMode, double newReductionDb, double newBleed, double newLengthMs,
                            bool newSoftHits) noexcept
{
    mode = newMode;
    modeConstants = drumModeRow (newMode);
    reductionDb = newReductionDb;
    bleed = std::clamp (newBleed, 0.0, 1.0);
    lengthMs = std::max (newLengthMs, 1.0);
    softHits = newSoftHits;
    // At -119.95 dB or below the floor is silence; -40 dB gives 0.01.
    floorGain = reductionDb <= -119.95 ? 0.0 : std::pow (10.0, reductionDb / 20.0);
    // 60 dB over the chosen length: 320 ms at 48 kHz is 15360 samples, about 0.0039 dB per sample.
    // The upper bands close twice as fast.
    decayPerSample = 60.0 / (lengthMs * 0.001 * sampleRate);
    bandDecayPerSample = 2.0 * decayPerSample;
    // Bleed 0 gives 23/3 times 30 ms, about 230 ms; bleed 1 gives 30 ms, the same as minDelay.
    maxDelay = std::pow (23.0 / 3.0, 1.0 - bleed) * 0.03 * sampleRate;
    depthDb = std::max (13.0, -reductionDb);
    memoryFall = modeConstants.peakMemoryFallDbPerSecond / sampleRate;
    ringRatio = std::pow (10.0, -modeConstants.ringLevelDb / 20.0);
    ringWindowMax = modeConstants.ringAllowanceMs * 0.001 * sampleRate;
    ringWindow = hitStrength * ringWindowMax;
    minDelay = 0.03 * sampleRate;
    delay = minDelay + hitStrength * (maxDelay - minDelay);
    peakWindow = 0.012 * sampleRate;
    const double accept = modeConstants.fullHitAcceptDb;
    // A mode row without a positive acceptance gives 1000, so advance() accepts as full any hit
    // peak within 1000 dB of the peak memory.
    acceptDb = accept > 0.0 ? (1.0 - bleed) * 4.5 + accept + (softHits ? 18.0 : 0.0) : 1000.0;

    // The floor gain and the closing factors may have changed under the cached powers.
    lastEnvelopeDb = 1.0;
    lastExtraDb = { -1.0, -1.0, -1.0, -1.0 };
}

void BandCloser::reset() noexcept
{
    hitStrength = 1.0;
    envelopeDb = -300.0;
    samplesSinceHit = samplesSinceAccept = 1e12;
    peakMemoryDb = -120.0;
    hitPeakDb = -120.0;
    bandGainNow = { 1.0, 1.0, 1.0, 1.0 };
    bandCounter = { 1e12, 1e12, 1e12, 1e12 };
    bandLevel = {};
    bandLevelMax = {};
    levelFilter500.clear();
    levelFilter2000.clear();
    levelFilter6000.clear();
    firstSample = true;
    fullHit = false;
}

bool BandCloser::atRest() const noexcept
{
    if (envelopeDb > -300.0)
        return false;
    // Band 0 never gets extra attenuation; an upper band counts as closed once its counter past
    // the delay has run out the full depth.
    for (size_t j = 1; j < 4; ++j)
        if ((bandCounter[j] - delay) * bandDecayPerSample < depthDb)
            return false;
    return true;
}

void BandCloser::skipSilence (int32_t n) noexcept
{
    peakMemoryDb = std::max (-120.0, peakMemoryDb - memoryFall * (double) n);
}

void BandCloser::step (bool hit, bool below, double levelDb, std::array<double, 4>& gains) noexcept
{
    std::array<double, 4> extraDb;
    advance (hit, below, levelDb, extraDb);

    // envelopeDb stays at or below 0 dB, so the 1.0 set by configure() forces a fresh base gain,
    // while a settled or held envelope reuses lastBase.
    if (envelopeDb != lastEnvelopeDb)
    {
        lastEnvelopeDb = envelopeDb;
        lastBase = baseGain (powerOfTenDb (envelopeDb));
    }
    const double base = lastBase;

    for (size_t j = 0; j < 4; ++j)
    {
        double g = base;
        if (extraDb[j] != 0.0)
        {
            if (extraDb[j] != lastExtraDb[j])
            {
                lastExtraDb[j] = extraDb[j];
                lastExtraGain[j] = powerOfTenDb (extraDb[j]);
            }
            g = base * lastExtraGain[j];
        }
        // Slew limiting comes after the extra attenuation, and endSample() runs only after all
        // four bands, so the first sample is unlimited for every band.
        gains[j] = limitSlew (j, g);
    }
    endSample();
}
} // namespace velmora
