#include "ReferenceEngine.h"

#include "engine/EqDesignParts.h"
#include "engine/SignalKernels.h"
#include "engine/SplitterConvolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::reference
{
// As first written: every term worked out afresh, with no table of stage Qs and nothing kept
// between designs. Only the last step, from the exponentials and cosines to the coefficients, is
// the engine's own.
EqStages designEqFilter (const EqSectionSpec& section, double rate) noexcept
{
    eqdesign::Frame f {};
    const double fc = std::clamp (section.frequencyHz, 1.0, 0.49 * rate);
    f.w0 = 2.0 * pi * fc / rate;
    f.o = rate / (2.0 * fc);
    f.u = (1.0 - f.o * f.o) * (1.0 - f.o * f.o);
    double a = 1.0;
    if (section.kind == eqBell)
    {
        if (section.gainDb == 0.0)
            return {};
        f.count = 1;
        f.q = std::clamp (section.q, 0.1, 40.0);
        a = std::pow (10.0, std::abs (section.gainDb) / 40.0);
        f.zeta[0] = 1.0 / (2.0 * f.q * a);
    }
    else
    {
        const int n = std::clamp (section.slopeDbPerOct / 12, 1, 4);
        f.count = n;
        for (int k = 1; k <= n; ++k)
        {
            const double qk = 1.0 / (2.0 * std::sin ((2.0 * k - 1.0) * pi / (4.0 * n)));
            f.zeta[(size_t) k - 1] = 1.0 / (2.0 * qk);
        }
    }

    std::array<double, 4> d {}, c {};
    for (size_t k = 0; k < (size_t) f.count; ++k)
    {
        const double zeta = f.zeta[k];
        d[k] = std::exp (-zeta * f.w0);
        c[k] = zeta <= 1.0 ? std::cos (f.w0 * std::sqrt (1.0 - zeta * zeta))
                           : std::cosh (f.w0 * std::sqrt (zeta * zeta - 1.0));
    }
    return eqdesign::assemble (section, f, a, std::sin (0.5 * f.w0), d.data(), c.data());
}

//==============================================================================
void SidechainEq::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    smoothCoef = std::exp (-16.0 / (0.02 * sampleRate));
    crossfadeStep = 1.0 / (0.01 * sampleRate);
    clearStates();
    fullUpdate = true;
    setSettings (EqSettings {});
}

void SidechainEq::reset() noexcept
{
    clearStates();
    stepPosition = 0;
    fullUpdate = true;
    setSettings (currentSettings);
}

void SidechainEq::clearStates() noexcept
{
    for (auto& s : sections)
    {
        s.state = {};
        s.oldState = {};
    }
}

void SidechainEq::redesign (Section& s) noexcept
{
    const bool wanted = s.present && (s.kind != eqBell || s.gain != 0.0);
    if (wanted)
    {
        if (s.designed && s.designedLogF == s.logF && s.designedLogQ == s.logQ && s.designedGain == s.gain)
            return;
        EqSectionSpec section;
        section.enabled = true;
        section.kind = s.kind;
        section.frequencyHz = std::exp (s.logF);
        section.q = std::exp (s.logQ);
        section.gainDb = s.gain;
        section.slopeDbPerOct = s.slope;
        s.stages = reference::designEqFilter (section, sampleRate);
        s.designedLogF = s.logF;
        s.designedLogQ = s.logQ;
        s.designedGain = s.gain;
        s.designed = true;
        s.active = true;
    }
    else if (s.active)
    {
        s.active = false;
        s.designed = false;
        s.state = {};
    }
}

void SidechainEq::rebuildActiveList() noexcept
{
    numActive = 0;
    for (int32_t i = 0; i < numSections; ++i)
        if (sections[(size_t) i].active || sections[(size_t) i].crossfade > 0.0)
            activeList[(size_t) numActive++] = i;
}

void SidechainEq::setSettings (const EqSettings& settings) noexcept
{
    currentSettings = settings;
    sectionSpecs = eqSectionSpecs (settings);

    for (size_t i = 0; i < sections.size(); ++i)
    {
        auto& s = sections[i];
        const auto& section = sectionSpecs[i];
        const double tF = std::log (section.frequencyHz);
        const double tQ = std::log (std::clamp (section.q, 0.1, 40.0));
        const double tG = section.enabled && section.kind == eqBell ? section.gainDb : 0.0;
        const bool present = section.kind == eqBell || section.enabled;

        if (fullUpdate)
        {
            s.kind = section.kind;
            s.slope = section.slopeDbPerOct;
            s.channels = section.channels;
            s.present = present;
            s.targetLogF = s.logF = tF;
            s.targetLogQ = s.logQ = tQ;
            s.targetGain = s.gain = tG;
            s.crossfade = 0.0;
            s.oldActive = false;
            s.state = {};
            s.oldState = {};
            s.designed = false;
            s.active = false;
        }
        else if (! section.enabled && section.kind == eqBell && s.kind == eqBell && (s.active || s.gain != 0.0))
        {
            s.targetGain = 0.0; // glides out
        }
        else if (s.kind == section.kind && s.slope == section.slopeDbPerOct && s.channels == section.channels
                 && s.present == present)
        {
            s.targetLogF = tF;
            s.targetLogQ = tQ;
            s.targetGain = tG;
        }
        else
        {
            const bool wasActive = s.active;
            s.kind = section.kind;
            s.slope = section.slopeDbPerOct;
            s.channels = section.channels;
            s.present = present;
            s.targetLogF = s.logF = tF;
            s.targetLogQ = s.logQ = tQ;
            s.targetGain = s.gain = tG;
            if (wasActive)
            {
                s.oldStages = s.stages;
                s.oldState = s.state;
                s.oldActive = true;
                s.crossfade = 1.0;
            }
            else if (section.kind != eqBell)
            {
                s.oldActive = false;
                s.crossfade = 1.0;
            }
            s.state = {};
            s.designed = false;
            s.active = false;
            redesign (s);
        }
    }

    fullUpdate = false;
    rebuildActiveList();
}

bool SidechainEq::isMoving() const noexcept
{
    for (const auto& s : sections)
        if (s.logF != s.targetLogF || s.logQ != s.targetLogQ || s.gain != s.targetGain || s.crossfade > 0.0)
            return true;
    return false;
}

void SidechainEq::advanceGlides() noexcept
{
    auto glide = [this] (double& now, double target, double snap) {
        if (now == target)
            return;
        now = target + (now - target) * smoothCoef;
        if (std::abs (now - target) < snap)
            now = target;
    };
    for (auto& s : sections)
    {
        glide (s.logF, s.targetLogF, 1e-6);
        glide (s.logQ, s.targetLogQ, 1e-6);
        glide (s.gain, s.targetGain, 0.001);
        redesign (s);
    }
    rebuildActiveList();
}

void SidechainEq::process (double* left, double* right, int32_t n) noexcept
{
    int32_t i = 0;
    while (i < n)
    {
        if (stepPosition == 0)
            advanceGlides();
        const int32_t len = std::min (stepLength - stepPosition, n - i);
        for (int32_t a = 0; a < numActive; ++a)
            runEqSection (sections[(size_t) activeList[(size_t) a]], crossfadeStep, left + i, right + i, len);
        stepPosition = (stepPosition + len) % stepLength;
        i += len;
    }

    bool finite = true;
    for (int32_t j = 0; j < n; ++j)
    {
        if (! std::isfinite (left[j]))
        {
            left[j] = 0.0;
            finite = false;
        }
        if (! std::isfinite (right[j]))
        {
            right[j] = 0.0;
            finite = false;
        }
    }
    if (! finite)
        clearStates();
}

using splitter::routedSample;

GateEngine::GateEngine()
{
    detector.setSampleRate (sampleRate);
    detector.setDetectorCoefficients (config.detectorKind, detector.getRmsWindowMs());
    gate.setSampleRate (sampleRate);
    gate.setGateConfiguration (config);
}

void GateEngine::prepare (double newSampleRate, int32_t newMaxBlockSize)
{
    sampleRate = newSampleRate;
    maxBlockSize = std::max (newMaxBlockSize, (int32_t) 1);
    ringSize = (int32_t) std::ceil (0.1 * sampleRate) + maxBlockSize + 2;
    ringL.assign ((size_t) ringSize, 0.0);
    ringR.assign ((size_t) ringSize, 0.0);
    detectL.assign ((size_t) maxBlockSize, 0.0);
    detectR.assign ((size_t) maxBlockSize, 0.0);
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
    return std::min (roundToInt (ms * sampleRate / 1000.0), ringSize - maxBlockSize - 2);
}

bool GateEngine::structuralChangeNeeded() const noexcept
{
    if (config.mode == modeGeneral
        && (config.function != appliedFunction || config.detectorKind != appliedDetector))
        return true;
    return config.mode != appliedMode || latencySamples() != delaySamples
           || config.processRouting != appliedProcessRouting;
}

void GateEngine::applyConfig (const EngineConfig& newConfig) noexcept
{
    config = newConfig;
    updateOutputTargets();
    detector.setDetectorCoefficients (appliedDetector, config.rmsWindowMs);
    sidechainEq.setSettings (config.eq);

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

void GateEngine::applyStateFromConfig() noexcept
{
    const int32_t previousFunction = appliedFunction;
    const int32_t previousDetector = appliedDetector;
    const int32_t previousMode = appliedMode;

    delaySamples = latencySamples();
    splitterReadDelay = delaySamples - bandSplitterLatency (sampleRate);
    appliedProcessRouting = config.processRouting;
    appliedMode = config.mode;
    appliedFunction = config.function;
    appliedDetector = config.detectorKind;

    detector.setDetectorCoefficients (appliedDetector, config.rmsWindowMs);
    gate.setGateConfiguration (config);

    if (appliedFunction != previousFunction || appliedMode != previousMode)
        gate.resetGain();
    if (appliedFunction != previousFunction || appliedDetector != previousDetector
        || appliedMode != previousMode)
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
    index %= ringSize;
    return index < 0 ? index + ringSize : index;
}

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

bool GateEngine::gainAtRest() const noexcept
{
    if (appliedMode == modeGeneral)
        return std::abs (gainDb - gate.restingGainDb()) < 0.01;
    return bandCloser.atRest();
}

using kernels::finiteOrZero;
using kernels::smoothToward;
using kernels::stepStructuralFade;

void GateEngine::smoothOutputControls() noexcept
{
    const double k = std::min (4.0 * rampStep, 1.0);
    smoothToward (mixNow, mixTarget, k);
    smoothToward (wetSignNow, wetSignTarget, k);
    smoothToward (outputGainNow, outputGainTarget, k);
    smoothToward (deltaNow, deltaTarget, k);
    smoothToward (bypassNow, bypassTarget, k);
    smoothToward (listenNow, listenTarget, k);
}

void GateEngine::process (double* mainL, double* mainR, bool mono, const double* sideL,
                          const double* sideR, int32_t n) noexcept
{
    if (n <= 0)
        return;
    if (mono)
        mainR = mainL;
    if (! configured)
        configureInitial();
    blockDetectorMaxDb = -120.0;
    sidechainMissing = config.externalSidechain && sideL == nullptr;
    if (! config.externalSidechain)
        sideL = sideR = nullptr;

    bool silent = true;
    for (int32_t i = 0; i < n; ++i)
    {
        mainL[i] = finiteOrZero (mainL[i]);
        if (! mono)
            mainR[i] = finiteOrZero (mainR[i]);
        silent = silent && mainL[i] == 0.0 && mainR[i] == 0.0;
    }
    if (sideL != nullptr && silent)
        for (int32_t i = 0; i < n && silent; ++i)
            silent = finiteOrZero (sideL[i]) == 0.0 && finiteOrZero (sideR[i]) == 0.0;

    silentSamples = silent ? silentSamples + n : 0;

    if (silent && ! fadePending && fadeLevel >= 1.0 && silentSamples >= (int64_t) sampleRate
        && lastOutputPeak < 1e-7 && gainAtRest())
    {
        for (int32_t i = 0; i < n; ++i)
        {
            ringL[(size_t) ringWriteIndex] = 0.0;
            ringR[(size_t) ringWriteIndex] = 0.0;
            if (++ringWriteIndex == ringSize)
                ringWriteIndex = 0;
        }
        hitDetector.skipSilence (n);
        bandCloser.skipSilence (n);
        return;
    }

    for (int32_t i = 0; i < n; ++i)
    {
        detectL[(size_t) i] = finiteOrZero (sideL != nullptr ? sideL[i] : mainL[i]);
        detectR[(size_t) i] = finiteOrZero (sideR != nullptr ? sideR[i] : mainR[i]);
    }
    if (sidechainEq.isOn())
        sidechainEq.process (detectL.data(), detectR.data(), n);

    const int32_t detectRouting = config.detectRouting;
    double outPeak = 0.0;

    for (int32_t i = 0; i < n; ++i)
    {
        stepStructuralFade (fadeLevel, fadePending, rampStep, [this] { applyStateFromConfig(); });

        smoothOutputControls();

        const double x0 = mainL[i];
        const double x1 = mono ? x0 : mainR[i];
        ringL[(size_t) ringWriteIndex] = x0;
        ringR[(size_t) ringWriteIndex] = x1;
        int32_t readIndex = ringWriteIndex - delaySamples;
        if (readIndex < 0)
            readIndex += ringSize;
        if (++ringWriteIndex == ringSize)
            ringWriteIndex = 0;
        const double q = ringL[(size_t) readIndex];
        const double p = ringR[(size_t) readIndex];
        const double mid = 0.5 * (q + p);
        const double side = 0.5 * (q - p);

        const double d0 = detectL[(size_t) i];
        const double d1 = detectR[(size_t) i];
        double yL, yR, wL, wR;

        if (appliedMode == modeGeneral)
        {
            double w;
            switch (detectRouting)
            {
                case routeLeft:  w = std::abs (d0); break;
                case routeRight: w = std::abs (d1); break;
                case routeMid:   w = std::abs (0.5 * (d0 + d1)); break;
                case routeSide:  w = std::abs (0.5 * (d0 - d1)); break;
                default:         w = std::max (std::abs (d0), std::abs (d1)); break;
            }
            w = finiteOrZero (w);

            double x = levelToDb (detector.step (w));
            if (! std::isfinite (x))
                x = -120.0;
            blockDetectorMaxDb = std::max (blockDetectorMaxDb, x);
            const double c = gate.step (x);
            gainDb = gate.getGainDb();

            const double z = mixNow * wetSignNow * c + (1.0 - mixNow);
            switch (appliedProcessRouting)
            {
                case routeLeft:  yL = z * q; yR = p; wL = c * q; wR = p; break;
                case routeRight: yL = q; yR = z * p; wL = q; wR = c * p; break;
                case routeMid:
                    yL = q + (z - 1.0) * mid; yR = p + (z - 1.0) * mid;
                    wL = q + (c - 1.0) * mid; wR = p + (c - 1.0) * mid;
                    break;
                case routeSide:
                    yL = q + (z - 1.0) * side; yR = p - (z - 1.0) * side;
                    wL = q + (c - 1.0) * side; wR = p - (c - 1.0) * side;
                    break;
                default: yL = z * q; yR = z * p; wL = c * q; wR = c * p; break;
            }
        }
        else
        {
            // Drum modes: hits from what the detector hears, band gains from the hits and the
            // undelayed input's band levels, and the splitter on the delayed audio.
            double detection;
            switch (detectRouting)
            {
                case routeLeft:  detection = d0; break;
                case routeRight: detection = d1; break;
                case routeMid:   detection = 0.5 * (d0 + d1); break;
                case routeSide:  detection = 0.5 * (d0 - d1); break;
                default:         detection = std::abs (d0) >= std::abs (d1) ? d0 : d1; break;
            }
            const bool hit = hitDetector.step (detection);

            double routedInput;
            switch (appliedProcessRouting)
            {
                case routeLeft:  routedInput = x0; break;
                case routeRight: routedInput = x1; break;
                case routeMid:   routedInput = 0.5 * (x0 + x1); break;
                case routeSide:  routedInput = 0.5 * (x0 - x1); break;
                default:         routedInput = std::abs (x0) >= std::abs (x1) ? x0 : x1; break;
            }
            bandCloser.trackBandLevels (routedInput);

            const double levelDb = hitDetector.getLevelDb();
            blockDetectorMaxDb = std::max (blockDetectorMaxDb, levelDb);
            const bool below = levelDb < hitDetector.releaseLevelDb();
            bandCloser.step (hit, below, levelDb, bandGain);

            // The splitter reads splitterReadDelay back from this sample's write position; the
            // newer samples up to that position are already in the rings.
            int32_t splitterIndex = readIndex + (delaySamples - splitterReadDelay);
            if (splitterIndex >= ringSize)
                splitterIndex -= ringSize;
            const auto source = splitterSource (mono);
            const double bL = bandSplitter.step (0, routedSample (source, 0, splitterIndex), bandGain);
            const double bR = appliedProcessRouting == routeAll && ! mono
                                  ? bandSplitter.step (1, routedSample (source, 1, splitterIndex), bandGain)
                                  : bL;

            const double m = mixNow;
            const double s = wetSignNow;
            switch (appliedProcessRouting)
            {
                case routeLeft:
                    yL = q + (s * bL - q) * m; yR = p; wL = bL; wR = p;
                    break;
                case routeRight:
                    yL = q; yR = p + (s * bL - p) * m; wL = q; wR = bL;
                    break;
                case routeMid:
                    yL = q + (s * bL - mid) * m; yR = p + (s * bL - mid) * m;
                    wL = q + (bL - mid); wR = p + (bL - mid);
                    break;
                case routeSide:
                    yL = q + (s * bL - side) * m; yR = p - (s * bL - side) * m;
                    wL = q + (bL - side); wR = p - (bL - side);
                    break;
                default:
                    yL = q + (s * bL - q) * m; yR = p + (s * bR - p) * m; wL = bL; wR = bR;
                    break;
            }
        }

        double aL = yL * outputGainNow + (wL - q - yL * outputGainNow) * deltaNow;
        double aR = yR * outputGainNow + (wR - p - yR * outputGainNow) * deltaNow;
        aL += (d0 - aL) * listenNow;
        aR += (d1 - aR) * listenNow;
        const double outL = ((q - aL) * bypassNow + aL) * fadeLevel;
        const double outR = ((p - aR) * bypassNow + aR) * fadeLevel;

        mainL[i] = outL;
        if (! mono)
            mainR[i] = outR;
        outPeak = std::max (outPeak, std::max (std::abs (outL), mono ? 0.0 : std::abs (outR)));
    }

    lastOutputPeak = outPeak;
    if (appliedMode != modeGeneral)
        gainDb = levelToDb (bandGain[0]);
}
} // namespace velmora::reference
