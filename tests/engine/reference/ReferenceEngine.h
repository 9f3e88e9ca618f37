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

/** The gate engine with its whole signal path one sample at a time. The state, configuration,
    fades and latency are the engine's own: a GateEngine held for them, whose process() is never
    called. Only the sidechain EQ above and process() are written here. */
class GateEngine
{
public:
    /** Sizes everything for a sample rate and largest block, then resets. Allocates. */
    void prepare (double newSampleRate, int32_t newMaxBlockSize);

    /** Clears all signal state; the next chunk starts unconfigured, from silence. */
    void reset() noexcept;

    int32_t latencySamples() const noexcept { return engine.latencySamples(); }

    /** Takes a new configuration; structural changes are deferred to a short fade. */
    void applyConfig (const EngineConfig& newConfig) noexcept;

    /** Processes n ≤ maxBlockSize samples in place. For a mono input pass the same pointer
        twice; sideL/sideR are null when no sidechain is used. */
    void process (double* mainL, double* mainR, bool mono, const double* sideL, const double* sideR,
                  int32_t n) noexcept;

    EngineMeters getMeters() const noexcept { return engine.getMeters(); }

private:
    velmora::GateEngine engine;
    SidechainEq sidechainEq;
};
} // namespace velmora::reference
