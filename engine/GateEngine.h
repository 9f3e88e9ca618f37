#pragma once

#include "engine/BandCloser.h"
#include "engine/BandSplitter.h"
#include "engine/EngineConfig.h"
#include "engine/GateCore.h"
#include "engine/HitDetector.h"
#include "engine/LevelDetector.h"
#include "engine/SidechainEq.h"

#include <array>
#include <vector>

namespace velmora
{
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
    std::vector<double> gainScratch, drumScratch;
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

private:
    // Output-stage targets, worked out once per configuration rather than per sample.
    double mixTarget = 1.0, wetSignTarget = 1.0, outputGainTarget = 1.0;
    double deltaTarget = 0.0, bypassTarget = 0.0, listenTarget = 0.0;

    void applyStateFromConfig() noexcept;
    void updateOutputTargets() noexcept;
    void setOutputControlsToTargets() noexcept;
    void smoothOutputControls() noexcept;
    bool outputControlsSettled() const noexcept;
    void writeRings (const double* left, const double* right, int32_t n) noexcept;
    void processPerSample (double* mainL, double* mainR, bool mono, const double* d0, const double* d1,
                           int32_t n) noexcept;
    void processGeneral (double* mainL, double* mainR, bool mono, const double* d0, const double* d1,
                         int32_t n) noexcept;
    void processDrums (double* mainL, double* mainR, bool mono, const double* d0, const double* d1,
                       int32_t n) noexcept;
    static constexpr int32_t numDrumScratch = 17;
    bool structuralChangeNeeded() const noexcept;
    void configureDrumModeObjects() noexcept;
    BandSplitter::Source splitterSource (bool mono) const noexcept;
    int32_t wrapRingIndex (int32_t index) const noexcept;
};
} // namespace velmora
