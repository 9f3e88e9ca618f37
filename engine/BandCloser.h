#pragma once

#include "engine/DrumModeTable.h"
#include "engine/TptFilter.h"

#include <algorithm>

namespace velmora
{
/** Drum modes: four band gains per sample. A hit opens every band; the main decay of the chosen
    length closes them toward the reduction, and, scaled by the bleed, each upper band that has
    stopped ringing closes further, the higher the sooner and deeper. */
class BandCloser
{
public:
    /** Rate-dependent coefficients, then the mode-dependent ones for the stored settings. */
    void prepare (double newSampleRate) noexcept;

    /** Loads a mode's row and the user's settings; the states are untouched. */
    void configure (int32_t newMode, double newReductionDb, double newBleed, double newLengthMs,
                    bool newSoftHits) noexcept;

    /** Closed: envelope at -300 dB, every band counter far past its delay, no memory of hits. */
    void reset() noexcept;

    /** Follows the levels of the three upper bands of the undelayed, routed input. */
    VELMORA_ALWAYS_INLINE void trackBandLevels (double x) noexcept
    {
        levelFilter500.step (x);
        levelFilter2000.step (levelFilter500.highPass);
        levelFilter6000.step (levelFilter2000.highPass);
        bandLevel[1] = std::max (bandLevel[1] * bandLevelDecay, std::abs (levelFilter2000.lowPass));
        bandLevel[2] = std::max (bandLevel[2] * bandLevelDecay, std::abs (levelFilter6000.lowPass));
        bandLevel[3] = std::max (bandLevel[3] * bandLevelDecay, std::abs (levelFilter6000.highPass));
    }

    /** One sample: the hit flag, whether the detector level is under the release level, and that
        level in dB. Writes the four band gains into gains. */
    void step (bool hit, bool below, double levelDb, std::array<double, 4>& gains) noexcept;

    /** step() without the gains: the envelope, the hit memory and the band counters move, and
        extraDb receives each band's extra attenuation in dB (0 where it has none). The gains
        follow from envelopeDb and extraDb through limitSlew(). */
    void advance (bool hit, bool below, double levelDb, std::array<double, 4>& extraDb) noexcept;

    /** The base gain of an envelope level: 10^(dB/20) scaled between the floor gain and 1. */
    double baseGain (double powerOfTen) const noexcept { return powerOfTen * (1.0 - floorGain) + floorGain; }

    /** The last part of step(): a band's gain from its unlimited value, limited to the slew rate
        after the first sample, becomes bandGainNow. */
    double limitSlew (size_t band, double g) noexcept
    {
        if (! firstSample)
            g = std::clamp (g, bandGainNow[band] - slewPerSample, bandGainNow[band] + slewPerSample);
        bandGainNow[band] = g;
        return g;
    }

    /** After the gains of a sample have been limited: the next sample is no longer the first. */
    void endSample() noexcept { firstSample = false; }

    /** Whether silence leaves nothing to move: fully decayed and every upper band fully closed. */
    bool atRest() const noexcept;

    /** The idle skip: the peak memory falls as it would over n silent samples. */
    void skipSilence (int32_t n) noexcept;

    /** The level trackBandLevels() follows for an upper band (1..3). */
    double getBandLevel (size_t band) const noexcept { return bandLevel[band]; }
    /** The upper bands' levels for the sample advance() is about to take, when trackBandLevels()
        ran ahead over a whole run. */
    void setBandLevels (double level1, double level2, double level3) noexcept
    {
        bandLevel[1] = level1;
        bandLevel[2] = level2;
        bandLevel[3] = level3;
    }
    /** The main decay envelope in dB (-300 when fully closed). */
    double getEnvelopeDb() const noexcept { return envelopeDb; }

private:
    friend class GateEngineProbe;

    int32_t mode = modeGeneral;
    DrumModeConstants modeConstants = drumModeRow (modeGeneral);
    double sampleRate = 48000.0;
    double reductionDb = -40.0;
    double bleed = 0.0;
    double lengthMs = 320.0;
    double floorGain = 0.01;
    double decayPerSample = 0.0;
    double bandDecayPerSample = 0.0;
    double maxDelay = 0.0;
    double depthDb = 40.0;
    double slewPerSample = 1.0;
    double bandLevelDecay = 0.0;
    double memoryFall = 0.0;
    double ringRatio = 1.0;
    double ringWindowMax = 0.0;
    double ringWindow = 0.0;
    double minDelay = 0.0;
    double delay = 0.0;
    double peakWindow = 0.0;
    double acceptDb = 1000.0;
    double hitStrength = 1.0;
    double envelopeDb = -300.0;
    double samplesSinceHit = 1e12, samplesSinceAccept = 1e12;
    double peakMemoryDb = -120.0;
    double hitPeakDb = -120.0;
    std::array<double, 4> bandGainNow { 1.0, 1.0, 1.0, 1.0 };
    std::array<double, 4> bandCounter { 1e12, 1e12, 1e12, 1e12 };
    std::array<double, 4> bandLevel {};
    std::array<double, 4> bandLevelMax {};
    TptFilter levelFilter500, levelFilter2000, levelFilter6000;
    bool firstSample = true;
    bool fullHit = false;
    bool softHits = false;

    // Powers of ten are reused while their exponent holds still (settled, or held open).
    double lastEnvelopeDb = 1.0, lastBase = 1.0;
    std::array<double, 4> lastExtraDb { -1.0, -1.0, -1.0, -1.0 };
    std::array<double, 4> lastExtraGain { 1.0, 1.0, 1.0, 1.0 };
};

//==============================================================================
// Inline so the per-sample loops of the drum modes keep the closer's state in registers.
VELMORA_ALWAYS_INLINE void BandCloser::advance (bool hit, bool below, double levelDb,
                                                std::array<double, 4>& extraDb) noexcept
{
    if (hit)
    {
        envelopeDb = 0.0;
        samplesSinceHit = 0.0;
        fullHit = false;
        hitPeakDb = levelDb;
    }
    else
    {
        // The decay runs only while the detector level stays under the release level.
        if (below)
            envelopeDb = std::max (-300.0, envelopeDb - decayPerSample);
        samplesSinceHit += 1.0;
        samplesSinceAccept += 1.0;
    }

    if (samplesSinceHit <= peakWindow)
    {
        hitPeakDb = std::max (levelDb, hitPeakDb);
        if (! fullHit && hitPeakDb >= peakMemoryDb - acceptDb)
        {
            fullHit = true;
            samplesSinceAccept = 0.0;
            for (size_t j = 1; j < 4; ++j)
            {
                bandLevelMax[j] = bandLevel[j];
                bandCounter[j] = 0.0;
            }
        }
        if (fullHit)
        {
            peakMemoryDb = std::max (hitPeakDb, peakMemoryDb);
            hitStrength = std::clamp (1.0 - (peakMemoryDb - hitPeakDb) / acceptDb, 0.0, 1.0);
            ringWindow = hitStrength * ringWindowMax;
            delay = minDelay + hitStrength * (maxDelay - minDelay);
        }
        else
        {
            // A softer hit reopens the highs in proportion to how close it came to a full one.
            const double e = hitPeakDb - (peakMemoryDb - acceptDb - 6.0);
            if (e > 0.0)
                for (size_t j = 1; j < 4; ++j)
                    bandCounter[j] = std::min (bandCounter[j], delay + (1.0 - e / 6.0) * depthDb / bandDecayPerSample);
        }
    }

    peakMemoryDb = std::max (-120.0, peakMemoryDb - memoryFall);

    extraDb[0] = 0.0;
    for (size_t j = 1; j < 4; ++j)
    {
        extraDb[j] = 0.0;
        const double h = modeConstants.bandClosing[j];
        if (h > 0.0)
        {
            bandLevelMax[j] = std::max (bandLevel[j], bandLevelMax[j]);
            if (ringWindow > samplesSinceAccept && bandLevelMax[j] > 0.0 && bandLevel[j] >= bandLevelMax[j] * ringRatio)
                bandCounter[j] = 0.0;
            else
                bandCounter[j] += 1.0;

            const double u = std::min (depthDb, std::max (bandCounter[j] - delay, 0.0) * bandDecayPerSample) * bleed;
            if (u > 0.0)
                extraDb[j] = -h * u;
        }
    }
}
} // namespace velmora
