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
    detector.sampleRate = sampleRate;
    detector.setDetectorCoefficients (config.detectorKind, detector.rmsWindowMs);
    gate.sampleRate = sampleRate;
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
    gainScratch.assign ((size_t) maxBlockSize, 0.0);
    drumScratch.assign ((size_t) maxBlockSize * numDrumScratch, 0.0);
    rampStep = 1.0 / (0.005 * sampleRate);

    detector.sampleRate = sampleRate;
    detector.setDetectorCoefficients (config.detectorKind, config.rmsWindowMs);
    detector.clearState();

    gate.sampleRate = sampleRate;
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

EngineMeters GateEngine::getMeters() const noexcept
{
    EngineMeters m;
    m.gainDb = gainDb;
    m.detectorLevelDb = blockDetectorMaxDb;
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

namespace
{
    inline void smoothToward (double& now, double target, double k) noexcept
    {
        now += (target - now) * k;
        if (std::abs (target - now) < 1e-9)
            now = target;
    }

    inline double finiteOrZero (double x) noexcept { return std::isfinite (x) ? x : 0.0; }

    constexpr double largestFinite = std::numeric_limits<double>::max();

    /** levelToDb for the display values (the largest detector level of a chunk, a drum mode's
        gain), through the natural logarithm, which costs a fraction of log10: within a few units
        in the last place, and the floor exactly where levelToDb has it. Never feeds the audio. */
    const double floorDb = levelToDb (1e-6);

    inline double displayDb (double level) noexcept
    {
        return level > 1e-6 ? 8.685889638065035 * std::log (level) : floorDb;
    }

    /** GENERAL mode's non-negative detection value by `detectar`. */
    template <int32_t Routing>
    inline double detectionMagnitude (double d0, double d1) noexcept
    {
        if constexpr (Routing == routeLeft)
            return std::abs (d0);
        else if constexpr (Routing == routeRight)
            return std::abs (d1);
        else if constexpr (Routing == routeMid)
            return std::abs (0.5 * (d0 + d1));
        else if constexpr (Routing == routeSide)
            return std::abs (0.5 * (d0 - d1));
        else
            return std::max (std::abs (d0), std::abs (d1));
    }

    /** Runs a functor templated on a routing code known only at run time. */
    template <typename F>
    inline auto withRouting (int32_t routing, F&& f)
    {
        switch (routing)
        {
            case routeLeft:  return f (std::integral_constant<int32_t, routeLeft> {});
            case routeRight: return f (std::integral_constant<int32_t, routeRight> {});
            case routeMid:   return f (std::integral_constant<int32_t, routeMid> {});
            case routeSide:  return f (std::integral_constant<int32_t, routeSide> {});
            default:         return f (std::integral_constant<int32_t, routeAll> {});
        }
    }

    template <typename F>
    inline auto withDetector (int32_t kind, F&& f)
    {
        switch (kind)
        {
            case detectorTransient: return f (std::integral_constant<int32_t, detectorTransient> {});
            case detectorRms:       return f (std::integral_constant<int32_t, detectorRms> {});
            default:                return f (std::integral_constant<int32_t, detectorPeak> {});
        }
    }

    /** GENERAL mode's gains in dB for a run of detector input; returns the largest finite level.
        Nothing here aliases, so the detector and gate states can stay in registers. */
    template <int32_t Routing, int32_t Kind>
    double generalGainsDb (LevelDetector& __restrict detector, GateCore& __restrict gate, const double* __restrict d0,
                           const double* __restrict d1, double* __restrict gainsDb, int32_t n) noexcept
    {
        double largest = 0.0;
        for (int32_t i = 0; i < n; ++i)
        {
            const double w = finiteOrZero (detectionMagnitude<Routing> (d0[i], d1[i]));
            const double level = detector.template stepAs<Kind> (w);
            if (level > largest && level <= largestFinite)
                largest = level;
            gainsDb[i] = gate.stepLevelDb (level);
        }
        return largest;
    }

    /** The output controls as they stand for a whole chunk once they have settled. */
    struct OutputControls
    {
        double mix, wetSign, outputGain, delta, bypass, listen, fade;
    };

    /** The output stage for one channel: delta, listen, bypass and the fade. */
    inline double outputStage (double dry, double y, double w, double d, const OutputControls& k) noexcept
    {
        double a = y * k.outputGain + (w - dry - y * k.outputGain) * k.delta;
        a += (d - a) * k.listen;
        return ((dry - a) * k.bypass + a) * k.fade;
    }

    /** The drum modes' signed detection value by `detectar`. */
    template <int32_t Routing>
    inline double signedDetection (double d0, double d1) noexcept
    {
        if constexpr (Routing == routeLeft)
            return d0;
        else if constexpr (Routing == routeRight)
            return d1;
        else if constexpr (Routing == routeMid)
            return 0.5 * (d0 + d1);
        else if constexpr (Routing == routeSide)
            return 0.5 * (d0 - d1);
        else
            return std::abs (d0) >= std::abs (d1) ? d0 : d1;
    }

    /** Arrays of one run of the drum modes' per-sample states. */
    struct DrumRun
    {
        double* bandAbs;
        double* lowAbs;
        double* envelope; // then its level in dB
        double* bandLevel[3];
        double* envelopeDb;
        double* extraDb[3];
    };

    /** The drum modes' filters for a run: the hit detector's band and 120 Hz magnitudes and its
        envelope, and the band levels of the routed input. Nothing here decides anything. */
    template <int32_t DetectRouting, int32_t ProcessRouting>
    void drumFilters (HitDetector& __restrict hits, BandCloser& __restrict closer, const double* __restrict d0,
                      const double* __restrict d1, const double* __restrict x0, const double* __restrict x1,
                      const DrumRun& r, int32_t n) noexcept
    {
        double* __restrict bandAbs = r.bandAbs;
        double* __restrict lowAbs = r.lowAbs;
        double* __restrict envelope = r.envelope;
        double* __restrict level1 = r.bandLevel[0];
        double* __restrict level2 = r.bandLevel[1];
        double* __restrict level3 = r.bandLevel[2];
        for (int32_t i = 0; i < n; ++i)
        {
            hits.filter (signedDetection<DetectRouting> (d0[i], d1[i]), bandAbs[i], lowAbs[i]);
            envelope[i] = hits.envelope;
            closer.trackBandLevels (signedDetection<ProcessRouting> (x0[i], x1[i]));
            level1[i] = closer.bandLevel[1];
            level2[i] = closer.bandLevel[2];
            level3[i] = closer.bandLevel[3];
        }
    }

    /** The envelopes' levels in dB, in place: one logarithm per sample, independent of each
        other, so they overlap; an envelope that repeats reuses its level. */
    void drumEnvelopeLevels (HitDetector& hits, double* envelope, int32_t n) noexcept
    {
        double last = std::numeric_limits<double>::quiet_NaN(), lastDb = -120.0;
        for (int32_t i = 0; i < n; ++i)
        {
            const double e = envelope[i];
            if (e != last)
            {
                last = e;
                lastDb = HitDetector::envelopeToDb (e);
            }
            envelope[i] = lastDb;
        }
        if (n > 0)
            hits.rememberEnvelopeDb (last, lastDb);
    }

    /** The drum modes' decisions for a run, one sample at a time: hits, the closer's envelope and
        each band's extra attenuation in dB. Returns the largest detector level. */
    double drumDecisions (HitDetector& __restrict hits, BandCloser& __restrict closer, const DrumRun& r, int32_t n,
                          double largest) noexcept
    {
        std::array<double, 4> extraDb;
        for (int32_t i = 0; i < n; ++i)
        {
            const double levelDb = r.envelope[i];
            const bool hit = hits.decide (r.bandAbs[i], r.lowAbs[i], levelDb);
            largest = std::max (largest, levelDb);
            closer.bandLevel[1] = r.bandLevel[0][i];
            closer.bandLevel[2] = r.bandLevel[1][i];
            closer.bandLevel[3] = r.bandLevel[2][i];
            closer.advance (hit, levelDb < hits.effectiveThresholdDb - hits.releaseMarginDb, levelDb, extraDb);
            r.envelopeDb[i] = closer.envelopeDb;
            r.extraDb[0][i] = extraDb[1];
            r.extraDb[1][i] = extraDb[2];
            r.extraDb[2][i] = extraDb[3];
        }
        return largest;
    }

    /** The drum modes' mix for a run: B (and BR for ALL in stereo) from the splitter. */
    template <int32_t Routing, bool Mono, bool OwnDetect>
    void drumOutput (const double* __restrict q, const double* __restrict p, const double* __restrict bl,
                     const double* __restrict br, const double* __restrict d0, const double* __restrict d1,
                     double* __restrict outL, double* __restrict outR, int32_t n, const OutputControls& k) noexcept
    {
        const double m = k.mix, s = k.wetSign;
        for (int32_t i = 0; i < n; ++i)
        {
            const double Q = q[i], P = p[i], bL = bl[i];
            const double dL = OwnDetect ? outL[i] : d0[i];
            const double mid = 0.5 * (Q + P);
            const double side = 0.5 * (Q - P);
            double yL, yR, wL, wR;
            if constexpr (Routing == routeLeft)
            {
                yL = Q + (s * bL - Q) * m; yR = P; wL = bL; wR = P;
            }
            else if constexpr (Routing == routeRight)
            {
                yL = Q; yR = P + (s * bL - P) * m; wL = Q; wR = bL;
            }
            else if constexpr (Routing == routeMid)
            {
                yL = Q + (s * bL - mid) * m; yR = P + (s * bL - mid) * m;
                wL = Q + (bL - mid); wR = P + (bL - mid);
            }
            else if constexpr (Routing == routeSide)
            {
                yL = Q + (s * bL - side) * m; yR = P - (s * bL - side) * m;
                wL = Q + (bL - side); wR = P - (bL - side);
            }
            else
            {
                const double bR = Mono ? bL : br[i];
                yL = Q + (s * bL - Q) * m; yR = P + (s * bR - P) * m; wL = bL; wR = bR;
            }
            if constexpr (! Mono)
            {
                const double dR = OwnDetect ? outR[i] : d1[i];
                outR[i] = outputStage (P, yR, wR, dR, k);
            }
            outL[i] = outputStage (Q, yL, wL, dL, k);
        }
    }

    /** GENERAL mode's gain stage and output stage over a run of samples whose delayed dry input
        is contiguous in the rings. OwnDetect: the detector heard the main input, so d0 and d1
        are read where the output goes, each sample before it is overwritten. */
    template <int32_t Routing, bool Mono, bool OwnDetect>
    void generalOutput (const double* __restrict q, const double* __restrict p, const double* __restrict c,
                        const double* __restrict d0, const double* __restrict d1, double* __restrict outL,
                        double* __restrict outR, int32_t n, const OutputControls& k) noexcept
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const double Q = q[i], P = p[i], g = c[i];
            const double dL = OwnDetect ? outL[i] : d0[i];
            const double mid = 0.5 * (Q + P);
            const double side = 0.5 * (Q - P);
            const double z = k.mix * k.wetSign * g + (1.0 - k.mix);
            double yL, yR, wL, wR;
            if constexpr (Routing == routeLeft)
            {
                yL = z * Q; yR = P; wL = g * Q; wR = P;
            }
            else if constexpr (Routing == routeRight)
            {
                yL = Q; yR = z * P; wL = Q; wR = g * P;
            }
            else if constexpr (Routing == routeMid)
            {
                yL = Q + (z - 1.0) * mid; yR = P + (z - 1.0) * mid;
                wL = Q + (g - 1.0) * mid; wR = P + (g - 1.0) * mid;
            }
            else if constexpr (Routing == routeSide)
            {
                yL = Q + (z - 1.0) * side; yR = P - (z - 1.0) * side;
                wL = Q + (g - 1.0) * side; wR = P - (g - 1.0) * side;
            }
            else
            {
                yL = z * Q; yR = z * P; wL = g * Q; wR = g * P;
            }
            if constexpr (! Mono)
            {
                const double dR = OwnDetect ? outR[i] : d1[i];
                outR[i] = outputStage (P, yR, wR, dR, k);
            }
            outL[i] = outputStage (Q, yL, wL, dL, k);
        }
    }
} // namespace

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

bool GateEngine::outputControlsSettled() const noexcept
{
    return mixNow == mixTarget && wetSignNow == wetSignTarget && outputGainNow == outputGainTarget
           && deltaNow == deltaTarget && bypassNow == bypassTarget && listenNow == listenTarget;
}

void GateEngine::writeRings (const double* left, const double* right, int32_t n) noexcept
{
    for (int32_t i = 0; i < n;)
    {
        const int32_t len = std::min (n - i, ringSize - ringWriteIndex);
        std::memcpy (ringL.data() + ringWriteIndex, left + i, (size_t) len * sizeof (double));
        std::memcpy (ringR.data() + ringWriteIndex, right + i, (size_t) len * sizeof (double));
        ringWriteIndex += len;
        if (ringWriteIndex == ringSize)
            ringWriteIndex = 0;
        i += len;
    }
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

    const bool nonZeroLeft = vectormath::sanitise (mainL, n);
    const bool nonZeroRight = ! mono && vectormath::sanitise (mainR, n);
    bool silent = ! nonZeroLeft && ! nonZeroRight;
    if (sideL != nullptr && silent)
        for (int32_t i = 0; i < n && silent; ++i)
            silent = finiteOrZero (sideL[i]) == 0.0 && finiteOrZero (sideR[i]) == 0.0;

    silentSamples = silent ? silentSamples + n : 0;

    if (silent && ! fadePending && fadeLevel >= 1.0 && silentSamples >= (int64_t) sampleRate
        && lastOutputPeak < 1e-7 && gainAtRest())
    {
        for (int32_t i = 0; i < n;)
        {
            const int32_t len = std::min (n - i, ringSize - ringWriteIndex);
            std::fill_n (ringL.data() + ringWriteIndex, len, 0.0);
            std::fill_n (ringR.data() + ringWriteIndex, len, 0.0);
            ringWriteIndex += len;
            if (ringWriteIndex == ringSize)
                ringWriteIndex = 0;
            i += len;
        }
        hitDetector.skipSilence (n);
        bandCloser.skipSilence (n);
        bandSplitter.breakContinuity();
        return;
    }

    // The detector hears the sanitised main input itself unless a sidechain or the EQ is in
    // between; each sample is read before its output overwrites it.
    const double* d0 = mainL;
    const double* d1 = mainR;
    if (sideL != nullptr || sidechainEq.isOn())
    {
        if (sideL != nullptr)
            for (int32_t i = 0; i < n; ++i)
            {
                detectL[(size_t) i] = finiteOrZero (sideL[i]);
                detectR[(size_t) i] = finiteOrZero (sideR[i]);
            }
        else
        {
            std::memcpy (detectL.data(), mainL, (size_t) n * sizeof (double));
            std::memcpy (detectR.data(), mainR, (size_t) n * sizeof (double));
        }
        if (sidechainEq.isOn())
            sidechainEq.process (detectL.data(), detectR.data(), n);
        d0 = detectL.data();
        d1 = detectR.data();
    }

    // Settled (no fade, output controls at their targets): whole-chunk passes. Otherwise, one
    // sample at a time.
    if (fadePending || fadeLevel < 1.0 || ! outputControlsSettled())
        processPerSample (mainL, mainR, mono, d0, d1, n);
    else if (appliedMode == modeGeneral)
        processGeneral (mainL, mainR, mono, d0, d1, n);
    else
        processDrums (mainL, mainR, mono, d0, d1, n);
}

void GateEngine::processGeneral (double* mainL, double* mainR, bool mono, const double* d0, const double* d1,
                                 int32_t n) noexcept
{
    int32_t readIndex = ringWriteIndex - delaySamples;
    if (readIndex < 0)
        readIndex += ringSize;
    writeRings (mainL, mainR, n);

    // The gains in dB, one sample at a time; then all of them to linear at once.
    double* gains = gainScratch.data();
    const double maxLevel = withRouting (config.detectRouting, [&] (auto routing) {
        return withDetector (appliedDetector, [&] (auto kind) {
            return generalGainsDb<decltype (routing)::value, decltype (kind)::value> (detector, gate, d0, d1, gains, n);
        });
    });
    blockDetectorMaxDb = std::max (blockDetectorMaxDb, displayDb (maxLevel));
    gainDb = gate.gainNowDb;
    vectormath::dbToGains (gains, gains, n);

    const OutputControls k { mixNow, wetSignNow, outputGainNow, deltaNow, bypassNow, listenNow, fadeLevel };
    const bool ownDetect = d0 == mainL && (mono || d1 == mainR);
    for (int32_t i = 0; i < n;)
    {
        const int32_t len = std::min (n - i, ringSize - readIndex);
        const double* q = ringL.data() + readIndex;
        const double* p = ringR.data() + readIndex;
        withRouting (appliedProcessRouting, [&] (auto routing) {
            constexpr int32_t routingCode = decltype (routing)::value;
            if (mono && ownDetect)
                generalOutput<routingCode, true, true> (q, p, gains + i, nullptr, nullptr, mainL + i, nullptr, len, k);
            else if (mono)
                generalOutput<routingCode, true, false> (q, p, gains + i, d0 + i, nullptr, mainL + i, nullptr, len, k);
            else if (ownDetect)
                generalOutput<routingCode, false, true> (q, p, gains + i, nullptr, nullptr, mainL + i, mainR + i, len, k);
            else
                generalOutput<routingCode, false, false> (q, p, gains + i, d0 + i, d1 + i, mainL + i, mainR + i, len, k);
        });
        readIndex += len;
        if (readIndex == ringSize)
            readIndex = 0;
        i += len;
    }
    lastOutputPeak = std::max (vectormath::peakMagnitude (mainL, n), mono ? 0.0 : vectormath::peakMagnitude (mainR, n));
}

void GateEngine::processDrums (double* mainL, double* mainR, bool mono, const double* d0, const double* d1,
                               int32_t n) noexcept
{
    int32_t readIndex = ringWriteIndex - delaySamples;
    if (readIndex < 0)
        readIndex += ringSize;
    int32_t splitterIndex = readIndex + (delaySamples - splitterReadDelay);
    if (splitterIndex >= ringSize)
        splitterIndex -= ringSize;

    const auto block = (size_t) maxBlockSize;
    double* scratch = drumScratch.data();
    auto take = [&scratch, block] {
        double* a = scratch;
        scratch += block;
        return a;
    };
    DrumRun r;
    r.bandAbs = take();
    r.lowAbs = take();
    r.envelope = take();
    for (auto& a : r.bandLevel)
        a = take();
    r.envelopeDb = take();
    for (auto& a : r.extraDb)
        a = take();
    double* const extra1 = r.extraDb[0];
    double* const extra2 = r.extraDb[1];
    double* const extra3 = r.extraDb[2];
    double* const base = take();
    double* const band[4] = { take(), take(), take(), take() };
    double* const splitL = take();
    double* const splitR = take();

    // The filters first, on the undelayed input before it is overwritten; the logarithms of the
    // envelopes together; then the decisions in order.
    withRouting (config.detectRouting, [&] (auto detect) {
        withRouting (appliedProcessRouting, [&] (auto process) {
            drumFilters<decltype (detect)::value, decltype (process)::value> (hitDetector, bandCloser, d0, d1, mainL,
                                                                              mono ? mainL : mainR, r, n);
        });
    });
    drumEnvelopeLevels (hitDetector, r.envelope, n);
    blockDetectorMaxDb = drumDecisions (hitDetector, bandCloser, r, n, blockDetectorMaxDb);
    writeRings (mainL, mainR, n);

    // The powers of ten for the whole run at once, then the slew limit in order.
    vectormath::powersOfTen (r.envelopeDb, base, n);
    vectormath::powersOfTen (extra1, extra1, n);
    vectormath::powersOfTen (extra2, extra2, n);
    vectormath::powersOfTen (extra3, extra3, n);
    for (int32_t i = 0; i < n; ++i)
    {
        const double b = bandCloser.baseGain (base[i]);
        band[0][i] = bandCloser.limitSlew (0, b);
        band[1][i] = bandCloser.limitSlew (1, b * extra1[i]);
        band[2][i] = bandCloser.limitSlew (2, b * extra2[i]);
        band[3][i] = bandCloser.limitSlew (3, b * extra3[i]);
        bandCloser.endSample();
    }
    for (size_t j = 0; j < 4; ++j)
        bandGain[j] = band[j][n - 1];

    bandSplitter.processBlock (splitterSource (mono), splitterIndex, n, splitterReadDelay,
                               { band[0], band[1], band[2], band[3] }, splitL, splitR);

    const OutputControls k { mixNow, wetSignNow, outputGainNow, deltaNow, bypassNow, listenNow, fadeLevel };
    const bool ownDetect = d0 == mainL && (mono || d1 == mainR);
    for (int32_t i = 0; i < n;)
    {
        const int32_t len = std::min (n - i, ringSize - readIndex);
        const double* q = ringL.data() + readIndex;
        const double* p = ringR.data() + readIndex;
        withRouting (appliedProcessRouting, [&] (auto routing) {
            constexpr int32_t routingCode = decltype (routing)::value;
            if (mono && ownDetect)
                drumOutput<routingCode, true, true> (q, p, splitL + i, nullptr, nullptr, nullptr, mainL + i, nullptr, len, k);
            else if (mono)
                drumOutput<routingCode, true, false> (q, p, splitL + i, nullptr, d0 + i, nullptr, mainL + i, nullptr, len, k);
            else if (ownDetect)
                drumOutput<routingCode, false, true> (q, p, splitL + i, splitR + i, nullptr, nullptr, mainL + i, mainR + i, len, k);
            else
                drumOutput<routingCode, false, false> (q, p, splitL + i, splitR + i, d0 + i, d1 + i, mainL + i, mainR + i, len, k);
        });
        readIndex += len;
        if (readIndex == ringSize)
            readIndex = 0;
        i += len;
    }
    lastOutputPeak = std::max (vectormath::peakMagnitude (mainL, n), mono ? 0.0 : vectormath::peakMagnitude (mainR, n));
    gainDb = displayDb (bandGain[0]);
}

void GateEngine::processPerSample (double* mainL, double* mainR, bool mono, const double* detect0,
                                   const double* detect1, int32_t n) noexcept
{
    const int32_t detectRouting = config.detectRouting;
    double outPeak = 0.0;
    double maxLevel = 0.0;
    bool generalSamples = false;

    for (int32_t i = 0; i < n; ++i)
    {
        if (fadePending)
        {
            fadeLevel -= rampStep;
            if (fadeLevel <= 0.0)
            {
                fadeLevel = 0.0;
                fadePending = false;
                applyStateFromConfig();
            }
        }
        else if (fadeLevel < 1.0)
            fadeLevel = std::min (1.0, fadeLevel + rampStep);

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

        const double d0 = detect0[i];
        const double d1 = detect1[i];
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

            const double level = detector.step (w);
            generalSamples = true;
            if (level > maxLevel && level <= largestFinite)
                maxLevel = level;
            const double c = gate.stepLevel (level);
            gainDb = gate.gainNowDb;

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

            const double levelDb = hitDetector.levelDb;
            blockDetectorMaxDb = std::max (blockDetectorMaxDb, levelDb);
            const bool below = levelDb < hitDetector.effectiveThresholdDb - hitDetector.releaseMarginDb;
            bandCloser.step (hit, below, levelDb, bandGain);

            // The splitter reads splitterReadDelay back from this sample's write position; the
            // newer samples up to that position are already in the rings.
            int32_t splitterIndex = readIndex + (delaySamples - splitterReadDelay);
            if (splitterIndex >= ringSize)
                splitterIndex -= ringSize;
            double bL, bR;
            bandSplitter.process (splitterSource (mono), splitterIndex, splitterReadDelay, bandGain, bL, bR);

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
    if (generalSamples)
        blockDetectorMaxDb = std::max (blockDetectorMaxDb, displayDb (maxLevel));
    if (appliedMode != modeGeneral)
        gainDb = displayDb (bandGain[0]);
}
} // namespace velmora
