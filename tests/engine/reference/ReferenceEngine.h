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

/** The sidechain EQ with every section run sample by sample, step by step. Its settings, glides
    and designs are the engine EQ's own (held, its process() never called): the engine plans glides
    ahead with batched designs and runs the sections as vectorised cascades. */
class SidechainEq
{
public:
    void prepare (double newSampleRate) noexcept { eq.prepare (newSampleRate); }
    void reset() noexcept { eq.reset(); }
    void setSettings (const EqSettings& settings) noexcept { eq.setSettings (settings); }
    bool isOn() const noexcept { return eq.isOn(); }

    /** Filters n samples of both channels in place (only call while on). */
    void process (double* left, double* right, int32_t n) noexcept;

private:
    velmora::SidechainEq eq;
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
