/*
 * Owns the engine's configuration and its lifecycle: sizing the delay rings and scratch buffers,
 * resetting state, and deciding when a new configuration takes effect. prepare() sizes everything
 * and ends in reset(), which leaves the engine unconfigured. The first process() call then runs
 * configureInitial(), which adopts the whole configuration at once. After that, applyConfig()
 * applies non-structural settings right away and marks structural ones as pending. stepFade()
 * later commits them through applyStateFromConfig(), and the per-sample path calls it once per
 * sample. The applied* fields hold what is actually in force, while config holds what was last
 * pushed in.
 */
#include "engine/GateEngine.h"

#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace velmora
{
GateEngine::GateEngine()
{
    detector.setSampleRate (sampleRate);
    // Uses the detector's own window rather than config.rmsWindowMs, because prepare() sets the
    // real coefficients later.
    detector.setDetectorCoefficients (config.detectorKind, detector.getRmsWindowMs());
    gate.setSampleRate (sampleRate);
    gate.setGateConfiguration (config);
}

void GateEngine::prepare (double newSampleRate, int32_t newMaxBlockSize)
{
    sampleRate = newSampleRate;
    maxBlockSize = std::max (newMaxBlockSize, (int32_t) 1);
    // Room for 100 ms of lookahead plus one block plus two samples of margin; at 48000 Hz with
    // 512-sample blocks this gives 4800 + 512 + 2 = 5314.
    ringSize = (int32_t) std::ceil (0.1 * sampleRate) + maxBlockSize + 2;
    ringL.assign ((size_t) ringSize, 0.0);
    ringR.assign ((size_t) ringSize, 0.0);
    detectL.assign ((size_t) maxBlockSize, 0.0);
    detectR.assign ((size_t) maxBlockSize, 0.0);
    gainScratch.assign ((size_t) maxBlockSize, 0.0);
    endScratch.assign ((size_t) maxBlockSize, 0.0);
    drumScratch.assign ((size_t) maxBlockSize * numDrumScratch, 0.0);
    // The per-sample fade step for a 5 ms ramp; at 48000 Hz this is 1/240.
    rampStep = 1.0 / (0.005 * sampleRate);

    detector.setSampleRate (sampleRate);
    detector.setDetectorCoefficients (config.detectorKind, config.rmsWindowMs);
    detector.clearState();

    gate.setSampleRate (sampleRate);
    gate.setGateConfiguration (config);
    gate.resetGain();

    sidechainEq.prepare (sampleRate);
    sidechainEq.setSettings (config.eq);

    hitDetector.prepare (sampleRate);
    bandCloser.prepare (sampleRate);
    bandSplitter.prepare (sampleRate);

    // reset() clears configured, so the next chunk adopts the configuration whole.
    reset();
}

void GateEngine::reset() noexcept
{
    std::fill (ringL.begin(), ringL.end(), 0.0);
    std::fill (ringR.begin(), ringR.end(), 0.0);
    ringWriteIndex = 0;
    gate.resetGain();
    detector.clearState();
    sidechainEq.reset();
    hitDetector.reset();
    bandCloser.reset();
    bandSplitter.reset();
    bandGain = { 1.0, 1.0, 1.0, 1.0 };
    blockDetectorMaxDb = -120.0;
    configured = false;
    fadeLevel = 1.0;
    fadePending = false;
    silentSamples = 0;
    lastOutputPeak = 1.0;
    sidechainMissing = false;
    gainDb = 0.0;
}

int32_t GateEngine::latencySamples() const noexcept
{
    if (config.mode != modeGeneral)
        return roundToInt (3.5 * sampleRate / 1000.0) + bandSplitterLatency (sampleRate);

    const double ms = std::min (std::max ((double) config.lookaheadMs, 0.0), 100.0);
    // Capping at ringSize - maxBlockSize - 2 keeps a whole block's writes from reaching samples
    // not yet read; at 48000 Hz with a 512-sample block the cap is 4800, exactly 100 ms.
    return std::min (roundToInt (ms * sampleRate / 1000.0), ringSize - maxBlockSize - 2);
}

bool GateEngine::structuralChangeNeeded() const noexcept
{
    // Function and detector kind count as structural only in GENERAL mode.
    if (config.mode == modeGeneral && (config.function != appliedFunction || config.detectorKind != appliedDetector))
        return true;
    return config.mode != appliedMode || latencySamples() != delaySamples
           || config.processRouting != appliedProcessRouting;
}

void GateEngine::applyConfig (const EngineConfig& newConfig) noexcept
{
    config = newConfig;
    updateOutputTargets();
    // Keeps the applied detector kind, so a new kind waits for the fade like the function does.
    detector.setDetectorCoefficients (appliedDetector, config.rmsWindowMs);
    sidechainEq.setSettings (config.eq);

    // Before the first chunk, configureInitial() takes everything at once, so nothing is deferred
    // here.
    if (! configured)
        return;

    // A new function waits for the bottom of the fade.
    EngineConfig gateConfig = config;
    gateConfig.function = appliedFunction;
    gate.setGateConfiguration (gateConfig);
    configureDrumModeObjects();

    if (structuralChangeNeeded())
        fadePending = true;
}

// Serves as the fade's commit step, called through stepFade(). Previous values are kept so that
// only state tied to what actually changed is cleared.
void GateEngine::applyStateFromConfig() noexcept
{
    const int32_t previousFunction = appliedFunction;
    const int32_t previousDetector = appliedDetector;
    const int32_t previousMode = appliedMode;

    delaySamples = latencySamples();
    // The splitter reads later than the dry delay by its own latency, so its output lines up with
    // the delayed audio.
    splitterReadDelay = delaySamples - bandSplitterLatency (sampleRate);
    appliedProcessRouting = config.processRouting;
    appliedMode = config.mode;
    appliedFunction = config.function;
    appliedDetector = config.detectorKind;

    detector.setDetectorCoefficients (appliedDetector, config.rmsWindowMs);
    gate.setGateConfiguration (config);

    if (appliedFunction != previousFunction || appliedMode != previousMode)
        gate.resetGain();
    if (appliedFunction != previousFunction || appliedDetector != previousDetector || appliedMode != previousMode)
        detector.clearState();

    configureDrumModeObjects();
    if (appliedMode != previousMode)
    {
        hitDetector.reset();
        bandCloser.reset();
    }
    // The splitter starts from the real history in the rings, so the fade-in does not click.
    if (appliedMode != modeGeneral)
        bandSplitter.prime (splitterSource (false), wrapRingIndex (ringWriteIndex - splitterReadDelay));
}

void GateEngine::updateOutputTargets() noexcept
{
    // The targets are only aims; smoothOutputControls() moves the live values toward them one
    // sample at a time.
    mixTarget = std::clamp (config.mix, 0.0, 1.0);
    wetSignTarget = config.wetInvert ? -1.0 : 1.0;
    outputGainTarget = std::pow (10.0, config.outputDb / 20.0);
    deltaTarget = config.delta ? 1.0 : 0.0;
    bypassTarget = config.bypass ? 1.0 : 0.0;
    listenTarget = config.listen ? 1.0 : 0.0;
}

void GateEngine::setOutputControlsToTargets() noexcept
{
    mixNow = mixTarget;
    wetSignNow = wetSignTarget;
    outputGainNow = outputGainTarget;
    deltaNow = deltaTarget;
    bypassNow = bypassTarget;
    listenNow = listenTarget;
}

void GateEngine::configureDrumModeObjects() noexcept
{
    hitDetector.configure (appliedMode, config.thresholdDb, config.softHits);
    bandCloser.configure (appliedMode, config.reductionDb, config.bleed, config.lengthMs, config.softHits);
}

BandSplitter::Source GateEngine::splitterSource (bool mono) const noexcept
{
    return { ringL.data(), ringR.data(), ringSize, appliedProcessRouting, mono };
}

int32_t GateEngine::wrapRingIndex (int32_t index) const noexcept
{
    // C++ % keeps the sign of the dividend, so for example -10 with ringSize 5314 gives -10, and
    // adding ringSize yields 5304.
    index %= ringSize;
    return index < 0 ? index + ringSize : index;
}

// Matches applyStateFromConfig(), except that the output controls jump straight to their targets
// and the splitter is not primed.
void GateEngine::configureInitial() noexcept
{
    delaySamples = latencySamples();
    splitterReadDelay = delaySamples - bandSplitterLatency (sampleRate);
    appliedProcessRouting = config.processRouting;
    appliedMode = config.mode;
    appliedFunction = config.function;
    appliedDetector = config.detectorKind;
    detector.setDetectorCoefficients (appliedDetector, config.rmsWindowMs);
    gate.setGateConfiguration (config);
    gate.resetGain();
    configureDrumModeObjects();
    setOutputControlsToTargets();
    fadeLevel = 1.0;
    fadePending = false;
    configured = true;
}

EngineMeters GateEngine::getMeters() const noexcept { return metersWith (blockDetectorMaxDb); }

EngineMeters GateEngine::metersWith (double detectorDb) const noexcept
{
    EngineMeters m;
    m.gainDb = gainDb;
    m.detectorLevelDb = detectorDb;
    m.bandGains = bandGain;
    for (size_t b = 0; b < 4; ++b)
        m.bandGainsDb[b] = appliedMode == modeGeneral ? gainDb : levelToDb (bandGain[b]);
    m.sidechainMissing = sidechainMissing;
    return m;
}

bool GateEngine::gainAtRest() const noexcept
{
    if (appliedMode == modeGeneral)
        return std::abs (gainDb - gate.restingGainDb()) < 0.01;
    return bandCloser.atRest();
}

void GateEngine::smoothOutputControls() noexcept
{
    // Four times the fade step, capped at 1; at 48000 Hz this gives 1/60.
    const double k = std::min (4.0 * rampStep, 1.0);
    kernels::smoothToward (mixNow, mixTarget, k);
    kernels::smoothToward (wetSignNow, wetSignTarget, k);
    kernels::smoothToward (outputGainNow, outputGainTarget, k);
    kernels::smoothToward (deltaNow, deltaTarget, k);
    kernels::smoothToward (bypassNow, bypassTarget, k);
    kernels::smoothToward (listenNow, listenTarget, k);
}

bool GateEngine::outputControlsSettled() const noexcept
{
    // Exact equality, so the whole-chunk passes resume only once every control has reached its
    // target exactly.
    return mixNow == mixTarget && wetSignNow == wetSignTarget && outputGainNow == outputGainTarget
           && deltaNow == deltaTarget && bypassNow == bypassTarget && listenNow == listenTarget;
}

bool GateEngine::outputControlsPlain() const noexcept
{
    // Together with ALL routing, this lets processGeneral reduce its output to gain times delayed
    // input.
    return mixNow == 1.0 && wetSignNow == 1.0 && outputGainNow == 1.0 && deltaNow == 0.0 && bypassNow == 0.0
           && listenNow == 0.0 && fadeLevel == 1.0;
}

void GateEngine::stepFade() noexcept
{
    // Called once per sample by processPerSample, ahead of smoothOutputControls().
    kernels::stepStructuralFade (fadeLevel, fadePending, rampStep, [this] { applyStateFromConfig(); });
}
} // namespace velmora
