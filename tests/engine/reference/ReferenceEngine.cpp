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
void SidechainEq::process (double* left, double* right, int32_t n) noexcept
{
    auto& e = eq; // the settings, glides and sections are the engine EQ's own
    int32_t i = 0;
    while (i < n)
    {
        if (e.stepPosition == 0)
            e.advanceGlides();
        const int32_t len = std::min (velmora::SidechainEq::stepLength - e.stepPosition, n - i);
        for (int32_t a = 0; a < e.numActive; ++a)
            runEqSection (e.sections[(size_t) e.activeList[(size_t) a]], e.crossfadeStep, left + i, right + i, len);
        e.stepPosition = (e.stepPosition + len) % velmora::SidechainEq::stepLength;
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
        e.clearStates();
}

using kernels::finiteOrZero;
using splitter::routedSample;

void GateEngine::prepare (double newSampleRate, int32_t newMaxBlockSize)
{
    engine.prepare (newSampleRate, newMaxBlockSize);
    sidechainEq.prepare (newSampleRate);
    sidechainEq.setSettings (engine.getConfig().eq);
    sidechainEq.reset();
}

void GateEngine::reset() noexcept
{
    engine.reset();
    sidechainEq.reset();
}

void GateEngine::applyConfig (const EngineConfig& newConfig) noexcept
{
    engine.applyConfig (newConfig);
    sidechainEq.setSettings (newConfig.eq);
}

void GateEngine::process (double* mainL, double* mainR, bool mono, const double* sideL, const double* sideR,
                          int32_t n) noexcept
{
    auto& e = engine; // the state, configuration and fades are the engine's own
    if (n <= 0)
        return;
    if (mono)
        mainR = mainL;
    if (! e.configured)
        e.configureInitial();
    e.blockDetectorMaxDb = -120.0;
    e.sidechainMissing = e.config.externalSidechain && sideL == nullptr;
    if (! e.config.externalSidechain)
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

    e.silentSamples = silent ? e.silentSamples + n : 0;

    if (silent && ! e.fadePending && e.fadeLevel >= 1.0 && e.silentSamples >= (int64_t) e.sampleRate
        && e.lastOutputPeak < 1e-7 && e.gainAtRest())
    {
        for (int32_t i = 0; i < n; ++i)
        {
            e.ringL[(size_t) e.ringWriteIndex] = 0.0;
            e.ringR[(size_t) e.ringWriteIndex] = 0.0;
            if (++e.ringWriteIndex == e.ringSize)
                e.ringWriteIndex = 0;
        }
        e.hitDetector.skipSilence (n);
        e.bandCloser.skipSilence (n);
        return;
    }

    for (int32_t i = 0; i < n; ++i)
    {
        e.detectL[(size_t) i] = finiteOrZero (sideL != nullptr ? sideL[i] : mainL[i]);
        e.detectR[(size_t) i] = finiteOrZero (sideR != nullptr ? sideR[i] : mainR[i]);
    }
    if (sidechainEq.isOn())
        sidechainEq.process (e.detectL.data(), e.detectR.data(), n);

    const int32_t detectRouting = e.config.detectRouting;
    double outPeak = 0.0;

    for (int32_t i = 0; i < n; ++i)
    {
        e.stepFade();
        e.smoothOutputControls();

        const double x0 = mainL[i];
        const double x1 = mono ? x0 : mainR[i];
        e.ringL[(size_t) e.ringWriteIndex] = x0;
        e.ringR[(size_t) e.ringWriteIndex] = x1;
        int32_t readIndex = e.ringWriteIndex - e.delaySamples;
        if (readIndex < 0)
            readIndex += e.ringSize;
        if (++e.ringWriteIndex == e.ringSize)
            e.ringWriteIndex = 0;
        const double q = e.ringL[(size_t) readIndex];
        const double p = e.ringR[(size_t) readIndex];
        const double mid = 0.5 * (q + p);
        const double side = 0.5 * (q - p);

        const double d0 = e.detectL[(size_t) i];
        const double d1 = e.detectR[(size_t) i];
        double yL, yR, wL, wR;

        if (e.appliedMode == modeGeneral)
        {
            double w;
            switch (detectRouting)
            {
                case routeLeft: w = std::abs (d0); break;
                case routeRight: w = std::abs (d1); break;
                case routeMid: w = std::abs (0.5 * (d0 + d1)); break;
                case routeSide: w = std::abs (0.5 * (d0 - d1)); break;
                default: w = std::max (std::abs (d0), std::abs (d1)); break;
            }
            w = finiteOrZero (w);

            double x = levelToDb (e.detector.step (w));
            if (! std::isfinite (x))
                x = -120.0;
            e.blockDetectorMaxDb = std::max (e.blockDetectorMaxDb, x);
            const double c = e.gate.step (x);
            e.gainDb = e.gate.getGainDb();

            const double z = e.mixNow * e.wetSignNow * c + (1.0 - e.mixNow);
            switch (e.appliedProcessRouting)
            {
                case routeLeft:
                    yL = z * q;
                    yR = p;
                    wL = c * q;
                    wR = p;
                    break;
                case routeRight:
                    yL = q;
                    yR = z * p;
                    wL = q;
                    wR = c * p;
                    break;
                case routeMid:
                    yL = q + (z - 1.0) * mid;
                    yR = p + (z - 1.0) * mid;
                    wL = q + (c - 1.0) * mid;
                    wR = p + (c - 1.0) * mid;
                    break;
                case routeSide:
                    yL = q + (z - 1.0) * side;
                    yR = p - (z - 1.0) * side;
                    wL = q + (c - 1.0) * side;
                    wR = p - (c - 1.0) * side;
                    break;
                default:
                    yL = z * q;
                    yR = z * p;
                    wL = c * q;
                    wR = c * p;
                    break;
            }
        }
        else
        {
            // Drum modes: hits from what the e.detector hears, band gains from the hits and the
            // undelayed input's band levels, and the splitter on the delayed audio.
            double detection;
            switch (detectRouting)
            {
                case routeLeft: detection = d0; break;
                case routeRight: detection = d1; break;
                case routeMid: detection = 0.5 * (d0 + d1); break;
                case routeSide: detection = 0.5 * (d0 - d1); break;
                default: detection = std::abs (d0) >= std::abs (d1) ? d0 : d1; break;
            }
            const bool hit = e.hitDetector.step (detection);

            double routedInput;
            switch (e.appliedProcessRouting)
            {
                case routeLeft: routedInput = x0; break;
                case routeRight: routedInput = x1; break;
                case routeMid: routedInput = 0.5 * (x0 + x1); break;
                case routeSide: routedInput = 0.5 * (x0 - x1); break;
                default: routedInput = std::abs (x0) >= std::abs (x1) ? x0 : x1; break;
            }
            e.bandCloser.trackBandLevels (routedInput);

            const double levelDb = e.hitDetector.getLevelDb();
            e.blockDetectorMaxDb = std::max (e.blockDetectorMaxDb, levelDb);
            const bool below = levelDb < e.hitDetector.releaseLevelDb();
            e.bandCloser.step (hit, below, levelDb, e.bandGain);

            // The splitter reads e.splitterReadDelay back from this sample's write position; the
            // newer samples up to that position are already in the rings.
            int32_t splitterIndex = readIndex + (e.delaySamples - e.splitterReadDelay);
            if (splitterIndex >= e.ringSize)
                splitterIndex -= e.ringSize;
            const auto source = e.splitterSource (mono);
            const double bL = e.bandSplitter.step (0, routedSample (source, 0, splitterIndex), e.bandGain);
            const double bR = e.appliedProcessRouting == routeAll && ! mono
                                  ? e.bandSplitter.step (1, routedSample (source, 1, splitterIndex), e.bandGain)
                                  : bL;

            const double m = e.mixNow;
            const double s = e.wetSignNow;
            switch (e.appliedProcessRouting)
            {
                case routeLeft:
                    yL = q + (s * bL - q) * m;
                    yR = p;
                    wL = bL;
                    wR = p;
                    break;
                case routeRight:
                    yL = q;
                    yR = p + (s * bL - p) * m;
                    wL = q;
                    wR = bL;
                    break;
                case routeMid:
                    yL = q + (s * bL - mid) * m;
                    yR = p + (s * bL - mid) * m;
                    wL = q + (bL - mid);
                    wR = p + (bL - mid);
                    break;
                case routeSide:
                    yL = q + (s * bL - side) * m;
                    yR = p - (s * bL - side) * m;
                    wL = q + (bL - side);
                    wR = p - (bL - side);
                    break;
                default:
                    yL = q + (s * bL - q) * m;
                    yR = p + (s * bR - p) * m;
                    wL = bL;
                    wR = bR;
                    break;
            }
        }

        double aL = yL * e.outputGainNow + (wL - q - yL * e.outputGainNow) * e.deltaNow;
        double aR = yR * e.outputGainNow + (wR - p - yR * e.outputGainNow) * e.deltaNow;
        aL += (d0 - aL) * e.listenNow;
        aR += (d1 - aR) * e.listenNow;
        const double outL = ((q - aL) * e.bypassNow + aL) * e.fadeLevel;
        const double outR = ((p - aR) * e.bypassNow + aR) * e.fadeLevel;

        mainL[i] = outL;
        if (! mono)
            mainR[i] = outR;
        outPeak = std::max (outPeak, std::max (std::abs (outL), mono ? 0.0 : std::abs (outR)));
    }

    e.lastOutputPeak = outPeak;
    if (e.appliedMode != modeGeneral)
        e.gainDb = levelToDb (e.bandGain[0]);
}
} // namespace velmora::reference
