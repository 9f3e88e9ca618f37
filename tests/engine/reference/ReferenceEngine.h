#pragma once

// The engine in its straightforward per-sample form, kept so the tests can hold the optimised
// engine to it. What the engine runs in another form is written here again in its plain one:
// the sidechain EQ (every section sample by sample) and the whole per-sample signal path. What
// both run the same way (level detector, gate core, hit detector, band closer, the splitter's
// direct form, one EQ section with its crossfade) is the engine's own. See tests/engine/README.md.

#include "engine/BandCloser.h"
#include "engine/Constants.h"
#include "engine/BandSplitter.h"
#include "engine/DrumModeTable.h"
#include "engine/EngineConfig.h"
#include "engine/GateEngine.h"
#include "engine/GateCore.h"
#include "engine/HitDetector.h"
#include "engine/LevelDetector.h"
#include "engine/SidechainEq.h"
#include "engine/TptFilter.h"

#include <array>
#include <cmath>
#include <vector>

namespace velmora::reference
{
/** The sidechain EQ's filter design as first written. */
EqStages designEqFilter (const EqSectionSpec& section, double sampleRate) noexcept;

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
    // The section's filter in samples is the engine's own (runEqSection); the engine runs it
    // only while crossfading, here every section always goes through it.
    struct Section : EqSectionPath
    {
        int32_t kind = eqBell, slope = 24, channels = 0;
        bool present = true;
        double targetLogF = 0, targetLogQ = 0, targetGain = 0;
        double logF = 0, logQ = 0, gain = 0;
        double designedLogF = 0, designedLogQ = 0, designedGain = 0;
        bool designed = false;
    };

    void redesign (Section& s) noexcept;
    void rebuildActiveList() noexcept;
    void advanceGlides() noexcept;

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

/** The drum modes' band splitter. Its direct form, one sample at a time (step), is the engine's
    own: the engine runs it batched or as a partitioned convolution (process, processBlock). */
using BandSplitter = velmora::BandSplitter;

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
