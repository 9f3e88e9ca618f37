#pragma once

#include "engine/BandCloser.h"
#include "engine/BandSplitter.h"
#include "engine/EngineConfig.h"
#include "engine/GateCore.h"
#include "engine/HitDetector.h"
#include "engine/LevelDetector.h"
#include "engine/SidechainEq.h"
#include "engine/SignalKernels.h"

#include <array>
#include <vector>

namespace velmora
{
/** What the processor and the editor read from the engine after a chunk. */
struct EngineMeters
{
    /** Gain now in dB: GENERAL mode the gate's gain, drum modes band 0's. */
    double gainDb = 0.0;
    /** Largest detector level of the last chunk, in dB (floor -120). */
    double detectorLevelDb = -120.0;
    /** The four band gains in dB, low to high; in GENERAL mode all four are gainDb. */
    std::array<double, 4> bandGainsDb { 0.0, 0.0, 0.0, 0.0 };
    /** The four band gains, linear, low to high, as a drum mode last left them. */
    std::array<double, 4> bandGains { 1.0, 1.0, 1.0, 1.0 };
    /** The external sidechain is switched on but the last chunk came without one. */
    bool sidechainMissing = false;
};

/** What a caller may tell process() about a chunk beyond its audio, and ask of it. */
struct ChunkExtras
{
    /** The caller has already replaced every main input sample that is not finite by 0 (in the
        pass that converted the host's samples), and mainNonZero says whether any is non-zero. */
    bool mainChecked = false;
    bool mainNonZero = true;
    /** Sample counts into the chunk, increasing from 1, the last of them n: at each, process() stores in
        meters[i] the meters as they stood after that sample, with the detector's largest level
        since the previous one (or the chunk's start). So a display frame ends inside a chunk
        without cutting it there. */
    const int32_t* ends = nullptr;
    EngineMeters* meters = nullptr;
    int32_t numEnds = 0;
};

class GateEngineProbe;
namespace reference
{
    class GateEngine;
}

/** The gate engine: all signal processing, in double precision, on the audio thread.
    prepare() allocates; reset(), applyConfig() and process() never allocate or lock.

    Use: prepare(), then applyConfig() whenever the parameters change and process() for every
    chunk. The first chunk after a reset takes the configuration at once; later structural
    changes (mode, function, detector kind, latency, process routing) pass through a 5 ms fade
    out and in, everything else acts at once. */
class GateEngine
{
public:
    GateEngine();

    /** Sizes everything for a sample rate and largest block, then resets. Allocates. */
    void prepare (double newSampleRate, int32_t newMaxBlockSize);

    /** Clears all signal state; the next chunk starts unconfigured, from silence. */
    void reset() noexcept;

    /** The latency, in samples, that the current configuration implies. */
    int32_t latencySamples() const noexcept;

    /** Takes a new configuration; structural changes are deferred to a short fade. */
    void applyConfig (const EngineConfig& newConfig) noexcept;

    /** Processes n ≤ getMaxBlockSize() samples in place. For a mono input pass the same pointer
        twice. sideL/sideR are the host's sidechain channels (the same pointer twice for a mono
        one), null when it gives none; they are heard only while the external sidechain is on. */
    void process (double* mainL, double* mainR, bool mono, const double* sideL, const double* sideR,
                  int32_t n) noexcept;
    /** The same with what the caller knows of the chunk and the meters it asks for inside it. */
    void process (double* mainL, double* mainR, bool mono, const double* sideL, const double* sideR, int32_t n,
                  const ChunkExtras& extras) noexcept;

    /** The display values as the last chunk left them. */
    EngineMeters getMeters() const noexcept;

    /** The configuration last pushed in. */
    const EngineConfig& getConfig() const noexcept { return config; }

    double getSampleRate() const noexcept { return sampleRate; }
    int32_t getMaxBlockSize() const noexcept { return maxBlockSize; }

    /** The audio delay in force, in samples: latencySamples() once a pending fade has passed. */
    int32_t getAppliedLatencySamples() const noexcept { return delaySamples; }

private:
    friend class GateEngineProbe; // the engine's tests look at the state behind the meters
    friend class reference::GateEngine; // the tests' per-sample path, on this engine's state and control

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
    std::vector<double> endScratch; // the detector's largest level up to each of a chunk's ends
    LevelDetector detector;
    GateCore gate;
    SidechainEq sidechainEq;
    HitDetector hitDetector;
    BandCloser bandCloser;
    BandSplitter bandSplitter;
    EngineConfig config;

    // Output-stage targets, worked out once per configuration rather than per sample.
    double mixTarget = 1.0, wetSignTarget = 1.0, outputGainTarget = 1.0;
    double deltaTarget = 0.0, bypassTarget = 0.0, listenTarget = 0.0;

    void configureInitial() noexcept;
    bool gainAtRest() const noexcept;
    void applyStateFromConfig() noexcept;
    void updateOutputTargets() noexcept;
    void setOutputControlsToTargets() noexcept;
    void smoothOutputControls() noexcept;
    void stepFade() noexcept;
    kernels::GainStageOutput generalSample (double q, double p, double d0, double d1, double& maxLevel) noexcept;
    kernels::GainStageOutput drumSample (double x0, double x1, double q, double p, double d0, double d1,
                                         int32_t readIndex, bool mono) noexcept;
    bool outputControlsSettled() const noexcept;
    void writeRings (const double* left, const double* right, int32_t n) noexcept;
    void processPerSample (double* mainL, double* mainR, bool mono, const double* d0, const double* d1, int32_t n,
                           const ChunkExtras& extras) noexcept;
    void processGeneral (double* mainL, double* mainR, bool mono, const double* d0, const double* d1, int32_t n,
                         const ChunkExtras& extras) noexcept;
    void processDrums (double* mainL, double* mainR, bool mono, const double* d0, const double* d1, int32_t n,
                       const ChunkExtras& extras) noexcept;
    /** The meters as they stand, with the given detector level in dB. */
    EngineMeters metersWith (double detectorDb) const noexcept;
    bool outputControlsPlain() const noexcept;
    /** Calls run (routing, mono, ownDetect, ring position, offset, length) for each piece of a
        chunk whose delayed dry input is contiguous in the rings; the first three as
        compile-time constants. */
    template <typename RunKernel>
    void forEachRingRun (int32_t readIndex, int32_t n, bool mono, bool ownDetect, RunKernel&& run) const;
    static constexpr int32_t numDrumScratch = 17;
    bool structuralChangeNeeded() const noexcept;
    void configureDrumModeObjects() noexcept;
    BandSplitter::Source splitterSource (bool mono) const noexcept;
    int32_t wrapRingIndex (int32_t index) const noexcept;
};
} // namespace velmora
