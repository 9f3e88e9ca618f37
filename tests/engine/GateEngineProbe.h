#pragma once

#include "engine/GateEngine.h"

namespace velmora
{
/** The state behind the engine's meters, for tests that follow it sample by sample. */
class GateEngineProbe
{
public:
    explicit GateEngineProbe (GateEngine& e) noexcept : engine (e) {}

    double fadeLevel() const noexcept { return engine.fadeLevel; }
    bool fadePending() const noexcept { return engine.fadePending; }
    int32_t appliedFunction() const noexcept { return engine.appliedFunction; }
    int32_t appliedProcessRouting() const noexcept { return engine.appliedProcessRouting; }
    double lastOutputPeak() const noexcept { return engine.lastOutputPeak; }
    double bypassNow() const noexcept { return engine.bypassNow; }
    const LevelDetector& detector() const noexcept { return engine.detector; }
    double peakEnvelope() const noexcept { return engine.detector.peakEnvelope; }
    double meanSquare() const noexcept { return engine.detector.meanSquare; }
    double rmsCoefficient() const noexcept { return engine.detector.rmsCoef; }
    const GateCore& gate() const noexcept { return engine.gate; }

    double bandCloserEnvelopeDb() const noexcept { return engine.bandCloser.envelopeDb; }
    double samplesSinceHit() const noexcept { return engine.bandCloser.samplesSinceHit; }
    const std::array<double, 4>& bandCounters() const noexcept { return engine.bandCloser.bandCounter; }
    double hitDetectorLevelDb() const noexcept { return engine.hitDetector.levelDb; }

    /** A hit detector's candidate window: samples left, and the peaks it has gathered. */
    static int32_t windowSamplesLeft (const HitDetector& d) noexcept { return d.windowCounter; }
    static double windowBandPeak (const HitDetector& d) noexcept { return d.bandPeak; }
    static double windowLowPeak (const HitDetector& d) noexcept { return d.lowPeak; }
    static double lastSureHitPeak (const HitDetector& d) noexcept { return d.refPeak; }

    /** Forgets the silence counted so far, so that the idle skip never starts. */
    void restartSilenceCount() noexcept { engine.silentSamples = 0; }

private:
    GateEngine& engine;
};
} // namespace velmora
