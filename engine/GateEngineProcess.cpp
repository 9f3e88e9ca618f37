#include "engine/GateEngine.h"

#include "engine/Constants.h"
#include "engine/SignalKernels.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

// The engine's audio path: the idle skip, the detector input, and the whole-chunk passes of
// GENERAL mode and the drum modes once everything has settled, else one sample at a time.

namespace velmora
{
namespace
{
    constexpr double largestFinite = std::numeric_limits<double>::max();

    /** levelToDb for the display values (the largest detector level of a chunk, a drum mode's
        gain), through the natural logarithm, which costs a fraction of log10: within a few units
        in the last place, and the floor exactly where levelToDb has it. Never feeds the audio. */
    const double floorDb = levelToDb (1e-6);

    inline double displayDb (double level) noexcept { return level > 1e-6 ? dbPerNeper * std::log (level) : floorDb; }

    /** GENERAL mode's gains in dB for a run of detector input; returns the largest finite level.
        The detector and the gate run on copies that nothing else can reach, so their states stay
        in registers instead of going through memory at every sample. */
    template <int32_t Routing, int32_t Kind>
    void generalGainsDb (LevelDetector& detectorState, GateCore& gateState, const double* __restrict d0,
                         const double* __restrict d1, double* __restrict gainsDb, const int32_t* ends,
                         double* largestTo, int32_t numEnds) noexcept
    {
        LevelDetector detector = detectorState;
        GateCore gate = gateState;
        for (int32_t e = 0, i = 0; e < numEnds; ++e)
        {
            double largest = 0.0;
            for (; i < ends[e]; ++i)
            {
                const double w = kernels::finiteOrZero (kernels::detectionMagnitude<Routing> (d0[i], d1[i]));
                const double level = detector.template stepAs<Kind> (w);
                if (level > largest && level <= largestFinite)
                    largest = level;
                gainsDb[i] = gate.stepLevelDb (level);
            }
            largestTo[e] = largest;
        }
        detectorState = detector;
        gateState = gate;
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
    void drumFilters (HitDetector& hitsState, BandCloser& closerState, const double* __restrict d0,
                      const double* __restrict d1, const double* __restrict x0, const double* __restrict x1,
                      const DrumRun& r, int32_t n) noexcept
    {
        // Copies that nothing else reaches, as in generalGainsDb.
        HitDetector hits = hitsState;
        BandCloser closer = closerState;
        double* __restrict bandAbs = r.bandAbs;
        double* __restrict lowAbs = r.lowAbs;
        double* __restrict envelope = r.envelope;
        double* __restrict level1 = r.bandLevel[0];
        double* __restrict level2 = r.bandLevel[1];
        double* __restrict level3 = r.bandLevel[2];
        for (int32_t i = 0; i < n; ++i)
        {
            hits.filter (kernels::signedRouted<DetectRouting> (d0[i], d1[i]), bandAbs[i], lowAbs[i]);
            envelope[i] = hits.getEnvelope();
            closer.trackBandLevels (kernels::signedRouted<ProcessRouting> (x0[i], x1[i]));
            level1[i] = closer.getBandLevel (1);
            level2[i] = closer.getBandLevel (2);
            level3[i] = closer.getBandLevel (3);
        }
        hitsState = hits;
        closerState = closer;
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
    void drumDecisions (HitDetector& hitsState, BandCloser& closerState, const DrumRun& r, const int32_t* ends,
                        double* largestTo, int32_t numEnds) noexcept
    {
        HitDetector hits = hitsState;
        BandCloser closer = closerState;
        std::array<double, 4> extraDb;
        for (int32_t e = 0, i = 0; e < numEnds; ++e)
        {
            double largest = -120.0;
            for (; i < ends[e]; ++i)
            {
                const double levelDb = r.envelope[i];
                const bool hit = hits.decide (r.bandAbs[i], r.lowAbs[i], levelDb);
                largest = std::max (largest, levelDb);
                closer.setBandLevels (r.bandLevel[0][i], r.bandLevel[1][i], r.bandLevel[2][i]);
                closer.advance (hit, levelDb < hits.releaseLevelDb(), levelDb, extraDb);
                r.envelopeDb[i] = closer.getEnvelopeDb();
                r.extraDb[0][i] = extraDb[1];
                r.extraDb[1][i] = extraDb[2];
                r.extraDb[2][i] = extraDb[3];
            }
            largestTo[e] = largest;
        }
        hitsState = hits;
        closerState = closer;
    }

} // namespace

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

void GateEngine::process (double* mainL, double* mainR, bool mono, const double* sideL, const double* sideR,
                          int32_t n) noexcept
{
    process (mainL, mainR, mono, sideL, sideR, n, ChunkExtras {});
}

void GateEngine::process (double* mainL, double* mainR, bool mono, const double* sideL, const double* sideR, int32_t n,
                          const ChunkExtras& extras) noexcept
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

    bool silent = ! extras.mainNonZero;
    if (! extras.mainChecked)
    {
        const bool nonZeroLeft = vectormath::sanitise (mainL, n);
        const bool nonZeroRight = ! mono && vectormath::sanitise (mainR, n);
        silent = ! nonZeroLeft && ! nonZeroRight;
    }
    if (sideL != nullptr && silent)
        for (int32_t i = 0; i < n && silent; ++i)
            silent = kernels::finiteOrZero (sideL[i]) == 0.0 && kernels::finiteOrZero (sideR[i]) == 0.0;

    silentSamples = silent ? silentSamples + n : 0;

    if (silent && ! fadePending && fadeLevel >= 1.0 && silentSamples >= (int64_t) sampleRate && lastOutputPeak < 1e-7
        && gainAtRest())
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
        for (int32_t e = 0; e < extras.numEnds; ++e)
            extras.meters[e] = metersWith (blockDetectorMaxDb);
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
                detectL[(size_t) i] = kernels::finiteOrZero (sideL[i]);
                detectR[(size_t) i] = kernels::finiteOrZero (sideR[i]);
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
        processPerSample (mainL, mainR, mono, d0, d1, n, extras);
    else if (appliedMode == modeGeneral)
        processGeneral (mainL, mainR, mono, d0, d1, n, extras);
    else
        processDrums (mainL, mainR, mono, d0, d1, n, extras);
}

template <typename RunKernel>
void GateEngine::forEachRingRun (int32_t readIndex, int32_t n, bool mono, bool ownDetect, RunKernel&& run) const
{
    for (int32_t i = 0; i < n;)
    {
        const int32_t len = std::min (n - i, ringSize - readIndex);
        kernels::withRouting (appliedProcessRouting,
                              [&] (auto routing)
                              {
                                  using yes = std::true_type;
                                  using no = std::false_type;
                                  if (mono && ownDetect)
                                      run (routing, yes {}, yes {}, readIndex, i, len);
                                  else if (mono)
                                      run (routing, yes {}, no {}, readIndex, i, len);
                                  else if (ownDetect)
                                      run (routing, no {}, yes {}, readIndex, i, len);
                                  else
                                      run (routing, no {}, no {}, readIndex, i, len);
                              });
        readIndex += len;
        if (readIndex == ringSize)
            readIndex = 0;
        i += len;
    }
}

void GateEngine::processGeneral (double* mainL, double* mainR, bool mono, const double* d0, const double* d1, int32_t n,
                                 const ChunkExtras& extras) noexcept
{
    int32_t readIndex = ringWriteIndex - delaySamples;
    if (readIndex < 0)
        readIndex += ringSize;
    writeRings (mainL, mainR, n);

    // The gains in dB, one sample at a time; then all of them to linear at once.
    double* gains = gainScratch.data();
    // The whole chunk in one pass; the largest level up to each of the caller's ends (in place in
    // their meters), or up to the chunk's end.
    const int32_t whole = n;
    double largestOfChunk = 0.0;
    const bool atEnds = extras.numEnds > 0;
    const int32_t numEnds = atEnds ? extras.numEnds : 1;
    const int32_t* ends = atEnds ? extras.ends : &whole;
    kernels::withRouting (config.detectRouting,
                          [&] (auto routing)
                          {
                              kernels::withDetector (
                                  appliedDetector,
                                  [&] (auto kind)
                                  {
                                      if (atEnds)
                                          generalGainsDb<decltype (routing)::value, decltype (kind)::value> (
                                              detector, gate, d0, d1, gains, ends, endScratch.data(), numEnds);
                                      else
                                          generalGainsDb<decltype (routing)::value, decltype (kind)::value> (
                                              detector, gate, d0, d1, gains, ends, &largestOfChunk, 1);
                                  });
                          });
    if (! atEnds)
        blockDetectorMaxDb = std::max (blockDetectorMaxDb, displayDb (largestOfChunk));
    for (int32_t e = 0; e < extras.numEnds; ++e)
    {
        const double levelDb = std::max (-120.0, displayDb (endScratch[(size_t) e]));
        blockDetectorMaxDb = std::max (blockDetectorMaxDb, levelDb);
        if (extras.ends[e] > 0)
            gainDb = gains[extras.ends[e] - 1];
        extras.meters[e] = metersWith (levelDb);
    }
    gainDb = gate.getGainDb();
    vectormath::dbToGains (gains, gains, n);

    // Every output control at rest, ALL routed: the output is the gain times the delayed input.
    if (appliedProcessRouting == routeAll && outputControlsPlain())
    {
        double peak = 0.0;
        for (int32_t i = 0, at = readIndex; i < n;)
        {
            const int32_t len = std::min (n - i, ringSize - at);
            peak = std::max (peak, vectormath::applyGainsWithPeak (ringL.data() + at, ringR.data() + at, gains + i,
                                                                   mainL + i, mono ? nullptr : mainR + i, len));
            at = at + len == ringSize ? 0 : at + len;
            i += len;
        }
        lastOutputPeak = peak;
        return;
    }

    const kernels::OutputControls k { mixNow, wetSignNow, outputGainNow, deltaNow, bypassNow, listenNow, fadeLevel };
    forEachRingRun (
        readIndex, n, mono, d0 == mainL && (mono || d1 == mainR),
        [&] (auto routing, auto isMono, auto own, int32_t at, int32_t i, int32_t len)
        {
            kernels::generalOutput<decltype (routing)::value, decltype (isMono)::value, decltype (own)::value> (
                ringL.data() + at, ringR.data() + at, gains + i, own ? nullptr : d0 + i,
                isMono || own ? nullptr : d1 + i, mainL + i, isMono ? nullptr : mainR + i, len, k);
        });
    lastOutputPeak = std::max (vectormath::peakMagnitude (mainL, n), mono ? 0.0 : vectormath::peakMagnitude (mainR, n));
}

void GateEngine::processDrums (double* mainL, double* mainR, bool mono, const double* d0, const double* d1, int32_t n,
                               const ChunkExtras& extras) noexcept
{
    int32_t readIndex = ringWriteIndex - delaySamples;
    if (readIndex < 0)
        readIndex += ringSize;
    int32_t splitterIndex = readIndex + (delaySamples - splitterReadDelay);
    if (splitterIndex >= ringSize)
        splitterIndex -= ringSize;

    const auto block = (size_t) maxBlockSize;
    double* scratch = drumScratch.data();
    auto take = [&scratch, block]
    {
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
    kernels::withRouting (config.detectRouting,
                          [&] (auto detect)
                          {
                              kernels::withRouting (
                                  appliedProcessRouting,
                                  [&] (auto process)
                                  {
                                      drumFilters<decltype (detect)::value, decltype (process)::value> (
                                          hitDetector, bandCloser, d0, d1, mainL, mono ? mainL : mainR, r, n);
                                  });
                          });
    drumEnvelopeLevels (hitDetector, r.envelope, n);
    if (extras.numEnds == 0)
    {
        double largest = -120.0;
        drumDecisions (hitDetector, bandCloser, r, &n, &largest, 1);
        blockDetectorMaxDb = std::max (blockDetectorMaxDb, largest);
    }
    else
    {
        drumDecisions (hitDetector, bandCloser, r, extras.ends, endScratch.data(), extras.numEnds);
        for (int32_t e = 0; e < extras.numEnds; ++e)
            blockDetectorMaxDb = std::max (blockDetectorMaxDb, endScratch[(size_t) e]);
    }
    writeRings (mainL, mainR, n);

    // The powers of ten for the whole run at once, then the slew limit in order.
    vectormath::powersOfTen (r.envelopeDb, base, n);
    vectormath::powersOfTen (extra1, extra1, n);
    vectormath::powersOfTen (extra2, extra2, n);
    vectormath::powersOfTen (extra3, extra3, n);
    {
        BandCloser closer = bandCloser;
        for (int32_t i = 0; i < n; ++i)
        {
            const double b = closer.baseGain (base[i]);
            band[0][i] = closer.limitSlew (0, b);
            band[1][i] = closer.limitSlew (1, b * extra1[i]);
            band[2][i] = closer.limitSlew (2, b * extra2[i]);
            band[3][i] = closer.limitSlew (3, b * extra3[i]);
            closer.endSample();
        }
        bandCloser = closer;
    }
    for (int32_t e = 0; e < extras.numEnds; ++e)
    {
        if (const int32_t to = extras.ends[e]; to > 0)
        {
            for (size_t j = 0; j < 4; ++j)
                bandGain[j] = band[j][to - 1];
            gainDb = displayDb (bandGain[0]);
        }
        extras.meters[e] = metersWith (endScratch[(size_t) e]);
    }
    for (size_t j = 0; j < 4; ++j)
        bandGain[j] = band[j][n - 1];

    bandSplitter.processBlock (splitterSource (mono), splitterIndex, n, splitterReadDelay,
                               { band[0], band[1], band[2], band[3] }, splitL, splitR);

    const kernels::OutputControls k { mixNow, wetSignNow, outputGainNow, deltaNow, bypassNow, listenNow, fadeLevel };
    forEachRingRun (
        readIndex, n, mono, d0 == mainL && (mono || d1 == mainR),
        [&] (auto routing, auto isMono, auto own, int32_t at, int32_t i, int32_t len)
        {
            kernels::drumOutput<decltype (routing)::value, decltype (isMono)::value, decltype (own)::value> (
                ringL.data() + at, ringR.data() + at, splitL + i, isMono ? nullptr : splitR + i, own ? nullptr : d0 + i,
                isMono || own ? nullptr : d1 + i, mainL + i, isMono ? nullptr : mainR + i, len, k);
        });
    lastOutputPeak = std::max (vectormath::peakMagnitude (mainL, n), mono ? 0.0 : vectormath::peakMagnitude (mainR, n));
    gainDb = displayDb (bandGain[0]);
}

void GateEngine::processPerSample (double* mainL, double* mainR, bool mono, const double* detect0,
                                   const double* detect1, int32_t n, const ChunkExtras& extras) noexcept
{
    double outPeak = 0.0;
    double maxLevel = 0.0;
    bool generalSamples = false;
    // The detector's largest level up to the last end, and the one since, as the chunk's end has it.
    double endedMaxDb = -120.0;
    int32_t e = 0;
    auto segmentDb = [&]
    {
        double db = blockDetectorMaxDb;
        if (generalSamples)
            db = std::max (db, displayDb (maxLevel));
        return db;
    };
    auto endSegment = [&]
    {
        const double db = segmentDb();
        if (appliedMode != modeGeneral)
            gainDb = displayDb (bandGain[0]);
        extras.meters[e++] = metersWith (db);
        endedMaxDb = std::max (endedMaxDb, db);
        blockDetectorMaxDb = -120.0;
        maxLevel = 0.0;
        generalSamples = false;
    };
    while (e < extras.numEnds && extras.ends[e] <= 0)
        endSegment();

    for (int32_t i = 0; i < n; ++i)
    {
        stepFade();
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
        const double d0 = detect0[i];
        const double d1 = detect1[i];

        kernels::GainStageOutput g;
        if (appliedMode == modeGeneral)
        {
            generalSamples = true;
            g = generalSample (q, p, d0, d1, maxLevel);
        }
        else
            g = drumSample (x0, x1, q, p, d0, d1, readIndex, mono);

        const kernels::OutputControls k {
            mixNow, wetSignNow, outputGainNow, deltaNow, bypassNow, listenNow, fadeLevel
        };
        const double outL = kernels::outputStage (q, g.yL, g.wL, d0, k);
        const double outR = kernels::outputStage (p, g.yR, g.wR, d1, k);
        mainL[i] = outL;
        if (! mono)
            mainR[i] = outR;
        outPeak = std::max (outPeak, std::max (std::abs (outL), mono ? 0.0 : std::abs (outR)));
        while (e < extras.numEnds && (extras.ends[e] <= i + 1 || i + 1 == n))
            endSegment();
    }

    lastOutputPeak = outPeak;
    blockDetectorMaxDb = std::max (endedMaxDb, segmentDb());
    if (appliedMode != modeGeneral)
        gainDb = displayDb (bandGain[0]);
}

kernels::GainStageOutput GateEngine::generalSample (double q, double p, double d0, double d1, double& maxLevel) noexcept
{
    const double w = kernels::withRouting (config.detectRouting, [&] (auto routing)
                                           { return kernels::detectionMagnitude<decltype (routing)::value> (d0, d1); });
    const double level = detector.step (kernels::finiteOrZero (w));
    if (level > maxLevel && level <= largestFinite)
        maxLevel = level;
    const double c = gate.stepLevel (level);
    gainDb = gate.getGainDb();
    return kernels::withRouting (
        appliedProcessRouting, [&] (auto routing)
        { return kernels::generalGainStage<decltype (routing)::value> (q, p, c, mixNow, wetSignNow); });
}

kernels::GainStageOutput GateEngine::drumSample (double x0, double x1, double q, double p, double d0, double d1,
                                                 int32_t readIndex, bool mono) noexcept
{
    // Hits from what the detector hears, band gains from the hits and the undelayed input's band
    // levels, and the splitter on the delayed audio.
    const double detection = kernels::withRouting (
        config.detectRouting, [&] (auto routing) { return kernels::signedRouted<decltype (routing)::value> (d0, d1); });
    const bool hit = hitDetector.step (detection);
    bandCloser.trackBandLevels (
        kernels::withRouting (appliedProcessRouting, [&] (auto routing)
                              { return kernels::signedRouted<decltype (routing)::value> (x0, x1); }));

    const double levelDb = hitDetector.getLevelDb();
    blockDetectorMaxDb = std::max (blockDetectorMaxDb, levelDb);
    const bool below = levelDb < hitDetector.releaseLevelDb();
    bandCloser.step (hit, below, levelDb, bandGain);

    // The splitter reads splitterReadDelay back from this sample's write position; the newer
    // samples up to that position are already in the rings.
    int32_t splitterIndex = readIndex + (delaySamples - splitterReadDelay);
    if (splitterIndex >= ringSize)
        splitterIndex -= ringSize;
    double bL, bR;
    bandSplitter.process (splitterSource (mono), splitterIndex, splitterReadDelay, bandGain, bL, bR);
    return kernels::withRouting (
        appliedProcessRouting, [&] (auto routing)
        { return kernels::drumGainStage<decltype (routing)::value> (q, p, bL, bR, mixNow, wetSignNow); });
}
} // namespace velmora
