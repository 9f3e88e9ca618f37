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
    const GateCore& gate() const noexcept { return engine.gate; }
    const HitDetector& hitDetector() const noexcept { return engine.hitDetector; }
    const BandCloser& bandCloser() const noexcept { return engine.bandCloser; }

    /** Forgets the silence counted so far, so that the idle skip never starts. */
    void restartSilenceCount() noexcept { engine.silentSamples = 0; }

private:
    GateEngine& engine;
};
} // namespace velmora
