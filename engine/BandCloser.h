#pragma once

#include "engine/DrumModeTable.h"
#include "engine/TptFilter.h"

namespace velmora
{
/** Drum modes: four band gains per sample. A hit opens every band; the main decay of the chosen
    length closes them toward the reduction, and, scaled by the bleed, each upper band that has
    stopped ringing closes further, the higher the sooner and deeper. */
class BandCloser
{
public:
    int32_t mode = modeGeneral;
    DrumModeRow modeConstants = drumModeRow (modeGeneral);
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

    /** Rate-dependent coefficients, then the mode-dependent ones for the stored settings. */
    void prepare (double newSampleRate) noexcept;

    /** Loads a mode's row and the user's settings; the states are untouched. */
    void configure (int32_t newMode, double newReductionDb, double newBleed, double newLengthMs,
                    bool newSoftHits) noexcept;

    /** Closed: envelope at -300 dB, every band counter far past its delay, no memory of hits. */
    void reset() noexcept;

    /** Follows the levels of the three upper bands of the undelayed, routed input. */
    void trackBandLevels (double x) noexcept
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

    /** Whether silence leaves nothing to move: fully decayed and every upper band fully closed. */
    bool atRest() const noexcept;

    /** The idle skip: the peak memory falls as it would over n silent samples. */
    void skipSilence (int32_t n) noexcept;

private:
    // Powers of ten are reused while their exponent holds still (settled, or held open).
    double lastEnvelopeDb = 1.0, lastBase = 1.0;
    std::array<double, 4> lastExtraDb { -1.0, -1.0, -1.0, -1.0 };
    std::array<double, 4> lastExtraGain { 1.0, 1.0, 1.0, 1.0 };
};
} // namespace velmora
