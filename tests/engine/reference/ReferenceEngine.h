#pragma once

// The engine as first written: every stage in its straightforward per-sample form, kept so the
// tests can hold the optimised engine to it. Only the pure design functions are shared.

#include "engine/BandSplitter.h"
#include "engine/DrumModeTable.h"
#include "engine/EngineConfig.h"
#include "engine/GateEngine.h"
#include "engine/GateCore.h"
#include "engine/SidechainEq.h"
#include "engine/TptFilter.h"

#include <array>
#include <cmath>
#include <vector>

namespace velmora::reference
{
/** The sidechain EQ's filter design as first written. */
EqStages designEqFilter (const EqSectionSpec& section, double sampleRate) noexcept;

/** Turns the detection value into a level: instant-attack peak, attacks only, or RMS. */
class LevelDetector
{
public:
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

    /** Stores kind and window and recomputes every coefficient; the states are kept. */
    void setDetectorCoefficients (int32_t newKind, double newRmsWindowMs) noexcept;

    /** Zeroes every envelope and hold counter. */
    void clearState() noexcept;

    /** One sample: the linear level for a non-negative detection value. */
    double step (double w) noexcept
    {
        switch (kind)
        {
            case detectorTransient:
            {
                follow (w, fastEnvelope, fastHoldCounter, fastHoldLength, fastAttack, fastRelease);
                follow (w, slowEnvelope, slowHoldCounter, slowHoldLength, slowAttack, slowRelease);
                return fastEnvelope > 1.4125375 * slowEnvelope ? fastEnvelope : 1e-6;
            }
            case detectorRms:
                meanSquare += (1.0 - rmsCoef) * (w * w - meanSquare);
                return std::sqrt (2.0 * meanSquare);
            default:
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

private:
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

/** The sidechain EQ: filters the detector's two inputs in place. Changes glide (20 ms in
    log-frequency, log-Q and gain, redesigned every 16 samples); switching a cut crossfades (10 ms). */
class SidechainEq
{
public:
    static constexpr int numSections = 4;
    static constexpr int stepLength = 16;

    /** Rate-dependent coefficients; states cleared, neutral settings applied directly. */
    void prepare (double newSampleRate) noexcept;

    /** States cleared; the stored settings re-applied directly, without glides or crossfades. */
    void reset() noexcept;

    /** Takes new settings; moving values glide, structural changes crossfade. */
    void setSettings (const EqSettings& settings) noexcept;

    bool isOn() const noexcept { return currentSettings.on; }
    const EqSettings& getSettings() const noexcept { return currentSettings; }

    /** Filters n samples of both channels in place (only call while on). */
    void process (double* left, double* right, int32_t n) noexcept;

    /** All filter states to zero. */
    void clearStates() noexcept;

    /** True while any section is still gliding or crossfading (for tests and benchmarks). */
    bool isMoving() const noexcept;

    int32_t activeCount() const noexcept { return numActive; }

    /** Where a section's glide is now: frequency, Q and gain as last designed or set. */
    double sectionFrequencyHz (int index) const noexcept { return std::exp (sections[(size_t) index].logF); }
    double sectionGainDb (int index) const noexcept { return sections[(size_t) index].gain; }

private:
    using ChannelState = std::array<std::array<double, 2>, 4>;

    struct Section
    {
        int32_t kind = eqBell, slope = 24, channels = 0;
        bool present = true;
        double targetLogF = 0, targetLogQ = 0, targetGain = 0;
        double logF = 0, logQ = 0, gain = 0;
        double designedLogF = 0, designedLogQ = 0, designedGain = 0;
        bool designed = false, active = false;
        EqStages stages;
        std::array<ChannelState, 2> state {};
        EqStages oldStages;
        std::array<ChannelState, 2> oldState {};
        bool oldActive = false;
        double crossfade = 0.0;
    };

    void redesign (Section& s) noexcept;
    void rebuildActiveList() noexcept;
    void advanceGlides() noexcept;
    void runSection (Section& s, double* left, double* right, int32_t n) noexcept;

    double sampleRate = 48000.0;
    double smoothCoef = 0.0;
    double crossfadeStep = 1.0;
    int32_t stepPosition = 0;
    int32_t numActive = 0;
    bool fullUpdate = true;
    std::array<Section, numSections> sections {};
    std::array<int32_t, numSections> activeList {};
    std::array<EqSectionSpec, numSections> sectionSpecs {};
    EqSettings currentSettings;
};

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

/** The direct form of the drum modes' band splitter: per channel a delay line of the last
    N = 2M + 1 inputs, and per sample g3·x[n−M] plus each crossover's low-pass times the gain
    step across it. */
class BandSplitter
{
public:
    static constexpr int32_t numKernels = 3;
    static constexpr std::array<double, numKernels> crossoverHz { 500.0, 2000.0, 6000.0 };

    /** Where the splitter's input lies: the engine's delay rings and how they are routed. */
    struct Source
    {
        const double* left = nullptr;
        const double* right = nullptr;
        int32_t ringSize = 1;
        int32_t routing = routeAll;
        bool mono = false;
    };

    int32_t halfLength = 1;
    int32_t length = 3;
    std::array<std::vector<double>, numKernels> kernels;
    std::array<std::vector<double>, 2> delayLine;
    std::array<int32_t, 2> writeIndex {};

    void prepare (double sampleRate);
    void reset() noexcept;
    double step (int32_t channel, double x, const std::array<double, 4>& gains) noexcept;
    void prime (const Source& source, int32_t readPos) noexcept;
};

/** The gate engine: all signal processing, in double precision, on the audio thread.
    prepare() allocates; reset(), applyConfig() and process() never allocate or lock. */
class GateEngine
{
public:
    double sampleRate = 48000.0;
    double rampStep = 1.0;
    double fadeLevel = 1.0;
    double gainDb = 0.0;
    double lastOutputPeak = 1.0;
    double blockDetectorMaxDb = -120.0;
    double mixNow = 1.0, wetSignNow = 1.0, outputGainNow = 1.0, deltaNow = 0.0, bypassNow = 0.0, listenNow = 0.0;
    std::array<double, 4> bandGain { 1.0, 1.0, 1.0, 1.0 };
    int32_t maxBlockSize = 512;
    int32_t ringSize = 1;
    int32_t ringWriteIndex = 0;
    int32_t delaySamples = 0;
    int32_t splitterReadDelay = 0;
    int64_t silentSamples = 0;
    bool configured = false;
    bool fadePending = false;
    bool sidechainMissing = false;
    int32_t appliedFunction = functionGate;
    int32_t appliedProcessRouting = routeAll;
    int32_t appliedDetector = detectorPeak;
    int32_t appliedMode = modeGeneral;
    std::vector<double> ringL, ringR;
    std::vector<double> detectL, detectR;
    LevelDetector detector;
    GateCore gate;
    SidechainEq sidechainEq;
    HitDetector hitDetector;
    BandCloser bandCloser;
    BandSplitter bandSplitter;
    EngineConfig config;

    GateEngine();

    /** Sizes everything for a sample rate and largest block, then resets. Allocates. */
    void prepare (double newSampleRate, int32_t newMaxBlockSize);

    /** Clears all signal state; the next chunk starts unconfigured, from silence. */
    void reset() noexcept;

    /** The latency, in samples, that the current configuration implies. */
    int32_t latencySamples() const noexcept;

    /** Takes a new configuration; structural changes are deferred to a short fade. */
    void applyConfig (const EngineConfig& newConfig) noexcept;

    /** First chunk after a reset: take the configuration at once, without a fade. */
    void configureInitial() noexcept;

    /** Processes n ≤ maxBlockSize samples in place. For a mono input pass the same pointer
        twice; sideL/sideR are null when no sidechain is used. */
    void process (double* mainL, double* mainR, bool mono, const double* sideL, const double* sideR,
                  int32_t n) noexcept;

    /** Whether the gain engine has settled where silence leaves it (the idle skip needs it). */
    bool gainAtRest() const noexcept;

    EngineMeters getMeters() const noexcept
    {
        EngineMeters m;
        m.gainDb = gainDb;
        m.detectorLevelDb = blockDetectorMaxDb;
        m.bandGains = bandGain;
        m.sidechainMissing = sidechainMissing;
        return m;
    }

private:
    // Output-stage targets, worked out once per configuration rather than per sample.
    double mixTarget = 1.0, wetSignTarget = 1.0, outputGainTarget = 1.0;
    double deltaTarget = 0.0, bypassTarget = 0.0, listenTarget = 0.0;

    void applyStateFromConfig() noexcept;
    void updateOutputTargets() noexcept;
    void setOutputControlsToTargets() noexcept;
    void smoothOutputControls() noexcept;
    bool structuralChangeNeeded() const noexcept;
    void configureDrumModeObjects() noexcept;
    BandSplitter::Source splitterSource (bool mono) const noexcept;
    int32_t wrapRingIndex (int32_t index) const noexcept;
};
} // namespace velmora::reference
