// The optimised engine against the straightforward one (reference/ReferenceEngine): the same long,
// varied signals through both, every mode, detector, function and routing, the sidechain EQ off,
// static and gliding, settings automated mid-stream and chunks of 1, 64, 512 and odd sizes. The
// outputs must agree to 1e-12 of the signal's peak, sample for sample.
#include "DrumFixtures.h"
#include "engine/VectorMath.h"
#include "reference/ReferenceEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Scale for the relative limits: output differences are checked against this times the largest
// finite sample among the inputs and the straightforward outputs, and gliding EQ runs use it the
// same way.
constexpr double tolerance = 1e-12;

/** A change of settings that both engines take at the start of the chunk holding sample `at`. */
struct Event
{
    // Events are applied at chunk granularity. With 512-sample chunks, an event at 700 takes
    // effect at the start of the chunk beginning at 512, before that chunk is processed.
    size_t at;
    // Mutates the running copy of the configuration, so successive events build on each other
    // rather than on the scenario's starting config.
    std::function<void (EngineConfig&)> change;
};

// One equivalence run: the starting configuration, how the signal is cut into chunks, optional
// mono or sidechain feed, and the settings changes to play along the way. Both engines get exactly
// the same scenario.
struct Scenario
{
    std::string name;
    EngineConfig config;
    double rate = kRate;
    int32_t maxBlock = 512;
    // The list is cycled by chunk index. A random size is drawn from the same seeded generator in
    // both runs, so both engines see identical chunk boundaries.
    std::vector<size_t> chunks { 512 }; // repeated in turn; 0 means a random size up to maxBlock
    bool mono = false;
    bool sidechain = false;
    double seconds = 3.0;
    // Seeds the main signal, the key signal (seed + 101) and the random chunk sizes (seed × 31 +
    // 7).
    uint32_t seed = 1;
    std::vector<Event> events;
};

/** Drum hits, slow swells through every threshold, quiet noise, exact silence long enough for the
    idle skip, and a few non-finite samples; the right channel differs from the left. */
Stereo variedSignal (double seconds, double rate, uint32_t seed)
{
    const size_t n = (size_t) (seconds * rate);
    Stereo s { std::vector<double> (n, 0.0), std::vector<double> (n, 0.0) };
    // Two independent noise sequences: one shapes the left channel, the other adds a faint
    // difference to the right.
    const auto hiss = noise (n, seed);
    const auto hissR = noise (n, seed * 7 + 3);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    // Half-second sections whose kind rotates through six patterns. Adding the seed to k makes
    // different seeds start the rotation at different kinds.
    const size_t section = (size_t) (0.5 * rate);
    for (size_t start = 0, k = 0; start < n; start += section, ++k)
    {
        const size_t end = std::min (n, start + section);
        switch ((k + seed) % 6)
        {
            case 0: // kicks and toms every 125 ms over faint noise
                for (size_t i = start; i < end; ++i)
                    s.left[i] = 0.001 * hiss[i];
                // A hit every 125 ms (6000 samples at 48 kHz). Hits that would run past the
                // section's end are cut off there.
                for (size_t at = start; at < end; at += (size_t) (0.125 * rate))
                {
                    // Random amplitude 0.2–0.9, frequency 50–200 Hz and decay 20–80 ms, so the
                    // hits cross a -30 dB threshold with different margins.
                    const auto hit = toneBurst (
                        { 0.2 + 0.7 * unit (rng), 50.0 + 150.0 * unit (rng), 20.0 + 60.0 * unit (rng), 120.0 }, rate);
                    for (size_t i = 0; i < hit.size() && at + i < end; ++i)
                        s.left[at + i] += hit[i];
                }
                break;
            case 1: // snares with thumps of changing weight
                for (size_t at = start; at < end; at += (size_t) (0.16 * rate))
                {
                    // The thump weight spans 0 to 0.8, from well under the sure-hit amount up to
                    // the kick-like one. Each hit's own seed (position plus scenario seed) gives
                    // it different noise.
                    const auto hit = snareHit (0.1 + 0.6 * unit (rng), 0.8 * unit (rng), rate, (uint32_t) (at + seed));
                    for (size_t i = 0; i < hit.size() && at + i < end; ++i)
                        s.left[at + i] += hit[i];
                }
                break;
            case 2: // a tone swelling from -100 dB to 0 dB and back, slowly crossing every level
                for (size_t i = start; i < end; ++i)
                {
                    // t runs from 0 to just under 1 across the section, so db goes -100 → 0 at the
                    // middle → back toward -100. For example, t = 0.25 gives -50 dB.
                    const double t = (double) (i - start) / (double) (end - start);
                    const double db = -100.0 + 100.0 * (1.0 - std::abs (2.0 * t - 1.0));
                    s.left[i] = std::pow (10.0, db / 20.0) * std::sin (2.0 * kPi * 220.0 * (double) i / rate);
                }
                break;
            case 3: // noise whose level steps every 20 ms
            {
                double level = 0.01;
                for (size_t i = start; i < end; ++i)
                {
                    // The test is true on the section's first sample, so the 0.01 starting level
                    // is replaced at once. A new level between -90 and 0 dB is drawn every 20 ms.
                    if ((i - start) % (size_t) (0.02 * rate) == 0)
                        level = std::pow (10.0, (-90.0 + 90.0 * unit (rng)) / 20.0);
                    s.left[i] = level * hiss[i];
                }
                break;
            }
            case 4: // exact silence, long enough for the idle skip when three sections meet
                break;
            default: // a burst, then a few non-finite samples inside quiet noise
                for (size_t i = start; i < end; ++i)
                    s.left[i] = (i - start < (size_t) (0.05 * rate) ? 0.5 : 0.0005) * hiss[i];
                // A NaN at one third and an infinity at half of the section, both in the left
                // channel; the right channel copies them below.
                s.left[start + section / 3] = std::numeric_limits<double>::quiet_NaN();
                s.left[start + section / 2] = std::numeric_limits<double>::infinity();
                break;
        }
    }
    // Three silent sections in a row somewhere: one and a half seconds of digital silence.
    if (seconds >= 3.0)
    {
        // The forced silence starts at 1.0, 1.25 or 1.5 s depending on seed % 3, and is clipped to
        // the signal's length.
        const size_t from = (size_t) ((1.0 + (seed % 3) * 0.25) * rate),
                     to = std::min (n, from + (size_t) (1.5 * rate));
        std::fill (s.left.begin() + (long) from, s.left.begin() + (long) to, 0.0);
    }
    // Right is mostly a scaled and slightly smeared left. Its hiss is added only where left is
    // non-zero, so inside a run of exact zeros every sample after the first stays zero on both
    // channels. Non-finite left samples are copied unchanged.
    for (size_t i = 0; i < n; ++i)
        s.right[i] = std::isfinite (s.left[i]) ? 0.7 * s.left[i] + 0.05 * (i > 0 ? s.left[i - 1] : 0.0)
                                                     + 0.0003 * hissR[i] * (s.left[i] != 0.0)
                                               : s.left[i];
    return s;
}

/** A key signal for the sidechain: its own hits, unrelated to the main signal. */
Stereo keySignal (double seconds, double rate, uint32_t seed)
{
    // A different seed makes the key's hits fall elsewhere. Swapping the channels puts the
    // smeared, derived channel on the left.
    auto key = variedSignal (seconds, rate, seed + 101);
    std::swap (key.left, key.right);
    return key;
}

// What one engine produced: the processed stereo buffer plus one gain reading and one
// detector-level reading per chunk.
struct Run
{
    Stereo out;
    std::vector<double> gainDb, detectorMaxDb;
};

// Drives either engine type through the same calls in the same order: prepare, initial
// applyConfig, then per chunk any pending events and a process call. Any difference in output
// therefore comes from the engines themselves.
template <typename Engine>
Run drive (const Scenario& sc, const Stereo& input, const Stereo* key)
{
    Engine engine;
    engine.prepare (sc.rate, sc.maxBlock);
    EngineConfig config = sc.config;
    engine.applyConfig (config);

    Run run;
    run.out = input;
    const size_t n = input.left.size();
    // Each drive call builds its own generator from the same seed, so the random chunk sizes match
    // between the two engines.
    std::mt19937 rng (sc.seed * 31 + 7);
    std::uniform_int_distribution<int32_t> anySize (1, sc.maxBlock);
    size_t nextEvent = 0;
    for (size_t start = 0, k = 0; start < n; ++k)
    {
        // The size is taken from the cycled list (0 draws a random one), then clamped to both
        // maxBlock and the samples left. A last chunk can therefore be shorter than listed.
        size_t len = sc.chunks[k % sc.chunks.size()];
        len = len == 0 ? (size_t) anySize (rng) : len;
        len = std::min ({ len, (size_t) sc.maxBlock, n - start });
        bool changed = false;
        // Every event whose sample lies before this chunk's end is applied, in order. The engine
        // then receives a single applyConfig with their combined result.
        while (nextEvent < sc.events.size() && sc.events[nextEvent].at < start + len)
        {
            sc.events[nextEvent++].change (config);
            changed = true;
        }
        if (changed)
            engine.applyConfig (config);
        double* l = run.out.left.data() + start;
        // In mono the right pointer aliases the left buffer, so run.out.right keeps the
        // unprocessed input.
        double* r = sc.mono ? l : run.out.right.data() + start;
        const double* sl = key != nullptr ? key->left.data() + start : nullptr;
        const double* sr = key != nullptr ? key->right.data() + start : nullptr;
        engine.process (l, r, sc.mono, sl, sr, (int32_t) len);
        // Meters are read once per chunk, after it is processed; the comparison below is per
        // chunk, not per sample.
        run.gainDb.push_back (engine.getMeters().gainDb);
        run.detectorMaxDb.push_back (engine.getMeters().detectorLevelDb);
        start += len;
    }
    return run;
}

// Largest magnitude among finite samples only, so NaN and infinity in the signal do not blow up
// the tolerance. Gives 0 for an empty or all-non-finite vector.
double peakOf (const std::vector<double>& x)
{
    double p = 0.0;
    for (double v : x)
        if (std::isfinite (v))
            p = std::max (p, std::abs (v));
    return p;
}

void expectSameOutput (const Scenario& sc)
{
    SCOPED_TRACE (sc.name);
    // Input and key are built once and shared by both runs. The key is generated even without a
    // sidechain, but only passed when the scenario asks for it.
    const Stereo input = variedSignal (sc.seconds, sc.rate, sc.seed);
    const Stereo key = keySignal (sc.seconds, sc.rate, sc.seed);
    const Stereo* keyPtr = sc.sidechain ? &key : nullptr;
    const Run fast = drive<GateEngine> (sc, input, keyPtr);
    const Run straight = drive<reference::GateEngine> (sc, input, keyPtr);

    // The limit scales with the loudest finite value anywhere in play. A scenario whose peak is
    // 0.9 allows differences up to 9e-13.
    double peak = std::max (
        { peakOf (input.left), peakOf (input.right), peakOf (straight.out.left), peakOf (straight.out.right) });
    if (sc.sidechain)
        peak = std::max ({ peak, peakOf (key.left), peakOf (key.right) });
    const double limit = tolerance * peak;

    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < input.left.size(); ++i)
        for (auto channel : { &Stereo::left, &Stereo::right })
        {
            // The mono run never writes the right buffer, so comparing it would only compare
            // untouched input.
            if (sc.mono && channel == &Stereo::right)
                continue;
            const double d = std::abs ((fast.out.*channel)[i] - (straight.out.*channel)[i]);
            // Written as a negated comparison so a NaN difference also enters this branch. It is
            // then recorded as infinity and fails the check below.
            if (! (d <= worst))
            {
                worst = std::isnan (d) ? std::numeric_limits<double>::infinity() : d;
                worstAt = i;
            }
        }
    // Reports only the single worst sample, with its time in seconds and both engines' values
    // there, to locate the first place to look.
    EXPECT_LE (worst, limit) << "largest difference at sample " << worstAt << " (" << (double) worstAt / sc.rate
                             << " s), peak " << peak << "; optimised " << fast.out.left[worstAt] << ", "
                             << fast.out.right[worstAt] << "; straightforward " << straight.out.left[worstAt] << ", "
                             << straight.out.right[worstAt];

    // Equal chunk sequences give equal reading counts; a mismatch would make the per-chunk
    // comparison meaningless.
    ASSERT_EQ (fast.gainDb.size(), straight.gainDb.size());
    for (size_t k = 0; k < fast.gainDb.size(); ++k)
    {
        // Meter readings in dB only need to agree to 1e-9, a looser bound than the output samples.
        ASSERT_NEAR (fast.gainDb[k], straight.gainDb[k], 1e-9) << "gain after chunk " << k;
        ASSERT_NEAR (fast.detectorMaxDb[k], straight.detectorMaxDb[k], 1e-9) << "detector level of chunk " << k;
    }
}

//==============================================================================
const char* functionName[] = { "GATE", "DUCK", "BOOST" };
// Names indexed by detectorKind as these tests number it.
const char* detectorName[] = { "PEAK", "TRANSIENT", "RMS" };
// Names indexed by the mode value used in the drum scenarios below; index 3 is only reached by the
// mode-switch events.
const char* modeName[] = { "KICK", "SNARE", "TOMS", "GENERAL" };

// All four EQ sections on: low cut at 120 Hz, high cut at 6 kHz, a +9 dB narrow bell at 300 Hz and
// a -6 dB wide bell at 2.5 kHz.
EqSettings fullEq()
{
    EqSettings eq;
    eq.on = eq.lowCutOn = eq.highCutOn = eq.bell1On = eq.bell2On = true;
    eq.lowCutHz = 120.0;
    eq.highCutHz = 6000.0;
    eq.bell1Hz = 300.0;
    eq.bell1Db = 9.0;
    eq.bell1Q = 2.0;
    eq.bell2Hz = 2500.0;
    eq.bell2Db = -6.0;
    eq.bell2Q = 0.7;
    return eq;
}

/** Settings that keep moving: thresholds, times, output controls and EQ values every 40-200 ms,
    and now and then a structural change (function, detector, lookahead, routing, mode). */
std::vector<Event> automation (double seconds, double rate, uint32_t seed, bool structural, bool drum)
{
    std::vector<Event> events;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    // Events land 40 to 200 ms apart.
    for (double t = 0.05; t < seconds; t += 0.04 + 0.16 * unit (rng))
    {
        const size_t at = (size_t) (t * rate);
        // Kinds 0–9 change only continuous or output settings. With structural on, kinds 10–13
        // also switch function, detector, lookahead and routing, or mode (13 falls to the default
        // branch).
        const int what = (int) (unit (rng) * (structural ? 14.0 : 10.0));
        const double v = unit (rng);
        switch (what)
        {
            // Threshold between -70 and -10 dB.
            case 0: events.push_back ({ at, [v] (EngineConfig& c) { c.thresholdDb = -70.0 + 60.0 * v; } }); break;
            case 1:
                events.push_back ({ at, [v] (EngineConfig& c)
                                    {
                                        // Values under 0.3 map to a fully wet mix, so the full-wet
                                        // case comes up often. The top 20% also inverts the wet
                                        // signal.
                                        c.mix = v < 0.3 ? 1.0 : v;
                                        c.wetInvert = v > 0.8;
                                    } });
                break;
            case 2: events.push_back ({ at, [v] (EngineConfig& c) { c.outputDb = -12.0 + 24.0 * v; } }); break;
            case 3:
                events.push_back ({ at, [v] (EngineConfig& c)
                                    {
                                        c.delta = v > 0.7;
                                        c.bypass = v < 0.1;
                                    } });
                break;
            case 4: events.push_back ({ at, [v] (EngineConfig& c) { c.listen = v > 0.85; } }); break;
            case 5:
                events.push_back ({ at, [v] (EngineConfig& c)
                                    {
                                        c.attackMs = 0.02 + 20.0 * v;
                                        c.releaseMs = 5.0 + 300.0 * v;
                                        c.holdMs = 50.0 * v;
                                        c.keep = v > 0.5;
                                    } });
                break;
            case 6:
                events.push_back ({ at, [v] (EngineConfig& c)
                                    {
                                        // Squaring v crowds ratios toward 1: v = 0.5 gives 25.75,
                                        // v = 0.1 gives about 1.99.
                                        c.ratio = 1.0 + 99.0 * v * v;
                                        c.kneeDb = v < 0.5 ? 0.0 : 24.0 * v;
                                        c.toleranceDb = v < 0.4 ? 0.0 : 12.0 * v;
                                        c.reductionDb = -120.0 + 120.0 * v;
                                    } });
                break;
            case 7:
                events.push_back ({ at, [v] (EngineConfig& c)
                                    {
                                        c.eq.lowCutHz = 20.0 + 900.0 * v;
                                        c.eq.bell1Db = -24.0 + 48.0 * v;
                                        c.eq.bell2Hz = 200.0 + 8000.0 * v;
                                    } });
                break;
            case 8:
                events.push_back ({ at, [v] (EngineConfig& c)
                                    {
                                        c.eq.highCutOn = v > 0.3;
                                        c.eq.bell2On = v < 0.8;
                                        c.eq.bell1Q = 0.3 + 9.0 * v;
                                    } });
                break;
            case 9:
                events.push_back ({ at, [v, drum] (EngineConfig& c)
                                    {
                                        c.bleed = v;
                                        c.lengthMs = 10.0 + 600.0 * v;
                                        c.softHits = v > 0.6;
                                        c.rmsWindowMs = 1.0 + 99.0 * v;
                                        c.boostMaxDb = 24.0 * v;
                                        c.boostRatio = 1.0 + 9.0 * v;
                                        (void) drum;
                                    } });
                break;
            case 10: events.push_back ({ at, [v] (EngineConfig& c) { c.function = (int32_t) (v * 3.0); } }); break;
            case 11: events.push_back ({ at, [v] (EngineConfig& c) { c.detectorKind = (int32_t) (v * 3.0); } }); break;
            case 12:
                events.push_back ({ at, [v] (EngineConfig& c)
                                    {
                                        // v < 1, so v × 4 always indexes the four lookahead
                                        // choices.
                                        c.lookaheadMs = std::array<int32_t, 4> { 0, 5, 10, 100 }[(size_t) (v * 4.0)];
                                        c.processRouting = (int32_t) (v * 5.0);
                                        // The second formula decouples detect routing from process
                                        // routing. For v = 0.5, process is 2 and detect is 17 % 5
                                        // = 2; for v = 0.3, process is 1 and detect is 10 % 5 = 0.
                                        c.detectRouting = (int32_t) (v * 5.0 * 7.0) % 5;
                                    } });
                break;
            default:
                events.push_back ({ at, [v, drum] (EngineConfig& c) {
                                       // Drum scenarios only ever get modes 0–2. Otherwise 80% of
                                       // changes pick GENERAL, and v in [0.8, 1) gives v × 15 in
                                       // [12, 15), so modes 0, 1 or 2.
                                       c.mode = drum ? (int32_t) (v * 3.0)
                                                     : (v < 0.8 ? modeGeneral : (int32_t) (v * 15.0) % 3);
                                   } });
                break;
        }
    }
    return events;
}
} // namespace

//==============================================================================
TEST (Equivalence, GeneralModeEveryFunctionAndDetector)
{
    // Five chunkings shared among nine scenarios by (function × 3 + detector) % 5. Every pattern,
    // including single samples and odd sizes, is used at least once.
    const std::vector<std::vector<size_t>> chunkings { { 512 }, { 64 }, { 1 }, { 37, 129, 5 }, { 0 } };
    uint32_t seed = 1;
    for (int32_t function = 0; function < 3; ++function)
        for (int32_t detector = 0; detector < 3; ++detector)
        {
            Scenario sc;
            sc.config.function = function;
            sc.config.detectorKind = detector;
            sc.config.thresholdDb = -30.0;
            sc.config.lookaheadMs = 5;
            // Routings follow from the pair. For function 1 and detector 2, detect routing is 3
            // and process routing is 4.
            sc.config.detectRouting = (function + detector) % 5;
            sc.config.processRouting = (2 * function + detector) % 5;
            // Knee only with detector 1, tolerance only for function 0 with detector 2, and a
            // ratio of 3 for detector 2, otherwise 100.
            sc.config.kneeDb = detector == 1 ? 6.0 : 0.0;
            sc.config.toleranceDb = function == 0 && detector == 2 ? 6.0 : 0.0;
            sc.config.ratio = detector == 2 ? 3.0 : 100.0;
            sc.chunks = chunkings[(size_t) (function * 3 + detector) % chunkings.size()];
            sc.seed = seed++;
            sc.name = std::string ("GENERAL ") + functionName[function] + " " + detectorName[detector];
            expectSameOutput (sc);
        }
}

TEST (Equivalence, GeneralModeEveryRoutingPair)
{
    // Seeds start at 40 so these signals differ from the other tests' signals.
    uint32_t seed = 40;
    for (int32_t detect = 0; detect < 5; ++detect)
        for (int32_t process = 0; process < 5; ++process)
        {
            Scenario sc;
            sc.config.thresholdDb = -35.0;
            sc.config.detectRouting = detect;
            sc.config.processRouting = process;
            sc.config.detectorKind = (detect + process) % 3;
            sc.config.mix = process == 2 ? 0.6 : 1.0;
            sc.config.outputDb = detect == 3 ? -3.0 : 0.0;
            sc.chunks = { 0 };
            // Under 3 s, variedSignal adds no forced silent stretch, keeping the 25 routing pairs
            // short.
            sc.seconds = 1.5;
            sc.seed = seed++;
            sc.name = "GENERAL detect " + std::to_string (detect) + " process " + std::to_string (process);
            expectSameOutput (sc);
        }
}

TEST (Equivalence, GeneralModeSettingsAutomatedMidStream)
{
    const std::vector<std::vector<size_t>> chunkings { { 512 }, { 64 }, { 1 }, { 0 }, { 17, 300 } };
    for (uint32_t seed = 100; seed < 110; ++seed)
    {
        Scenario sc;
        sc.config.thresholdDb = -30.0;
        sc.config.lookaheadMs = 5;
        sc.config.eq = fullEq();
        sc.config.eq.on = seed % 2 == 0;
        // The engine's sidechain flag and the key buffers are switched together, so the key
        // reaches the engine exactly when it is told to use one.
        sc.config.externalSidechain = seed % 3 == 0;
        sc.sidechain = seed % 3 == 0;
        sc.mono = seed == 105;
        sc.seconds = 4.0;
        sc.seed = seed;
        sc.chunks = chunkings[seed % chunkings.size()];
        // Seeds 101, 105 and 109 (seed % 4 == 1) get only continuous changes; the rest also get
        // structural ones.
        sc.events = automation (sc.seconds, sc.rate, seed, seed % 4 != 1, false);
        sc.name = "GENERAL automated, seed " + std::to_string (seed);
        expectSameOutput (sc);
    }
}

TEST (Equivalence, SidechainEqStaticGlidingAndSwitched)
{
    struct Case
    {
        const char* name;
        std::function<void (EqSettings&)> setUp;
        bool glide;
    };
    const Case cases[] = {
        { "all four sections static", [] (EqSettings&) {}, false },
        { "cuts only", [] (EqSettings& e) { e.bell1On = e.bell2On = false; }, false },
        { "one bell at 0 dB",
          [] (EqSettings& e)
          {
              e.lowCutOn = e.highCutOn = e.bell2On = false;
              e.bell1Db = 0.0;
          },
          false },
        { "all four gliding", [] (EqSettings&) {}, true },
    };
    uint32_t seed = 200;
    for (const auto& tc : cases)
        for (int32_t detector = 0; detector < 3; ++detector)
        {
            Scenario sc;
            sc.config.thresholdDb = -30.0;
            sc.config.detectorKind = detector;
            sc.config.eq = fullEq();
            tc.setUp (sc.config.eq);
            sc.config.listen = detector == 1;
            // The peak detector runs in full 512-sample chunks; the other detectors get random
            // sizes.
            sc.chunks = detector == 0 ? std::vector<size_t> { 512 } : std::vector<size_t> { 0 };
            sc.seed = seed++;
            // The glide alternates every 1000 samples between two settings, starting on the upper
            // one at sample 0. The low cut also switches on and off every 7000 samples.
            if (tc.glide)
                for (size_t at = 0; at < (size_t) (sc.seconds * sc.rate); at += 1000)
                    sc.events.push_back ({ at, [at] (EngineConfig& c)
                                           {
                                               const bool up = (at / 1000) % 2 == 0;
                                               c.eq.lowCutHz = up ? 400.0 : 60.0;
                                               c.eq.highCutHz = up ? 3000.0 : 12000.0;
                                               c.eq.bell1Hz = up ? 2000.0 : 200.0;
                                               c.eq.bell2Db = up ? 12.0 : -12.0;
                                               c.eq.bell2Q = up ? 8.0 : 0.5;
                                               c.eq.lowCutOn = (at / 7000) % 2 == 0;
                                           } });
            sc.name = std::string ("EQ ") + tc.name + ", " + detectorName[detector];
            expectSameOutput (sc);
        }
}

TEST (Equivalence, DrumModesBandsEqualAndDiffering)
{
    const std::vector<std::vector<size_t>> chunkings { { 512 }, { 64 }, { 0 }, { 1 }, { 129, 7 } };
    uint32_t seed = 300;
    // Three drum modes times three bleed amounts. Bleed 1 uses a 100 ms length; bleed 0.4 also
    // turns on soft hits and full -120 dB reduction.
    for (int32_t mode = 0; mode < 3; ++mode)
        for (double bleed : { 0.0, 1.0, 0.4 })
        {
            Scenario sc;
            sc.config.mode = mode;
            sc.config.thresholdDb = -30.0;
            sc.config.bleed = bleed;
            sc.config.lengthMs = bleed == 1.0 ? 100.0 : 320.0;
            sc.config.softHits = bleed == 0.4;
            sc.config.reductionDb = bleed == 0.4 ? -120.0 : -40.0;
            // Routings taken from the seed: seed 300 gives detect 0 and process 0, seed 301 gives
            // detect 1 and process 0.
            sc.config.detectRouting = (int32_t) (seed % 5);
            sc.config.processRouting = (int32_t) ((seed / 2) % 5);
            sc.chunks = chunkings[seed % chunkings.size()];
            sc.seed = seed++;
            sc.name = std::string ("drum ") + modeName[mode] + ", bleed " + std::to_string (bleed);
            expectSameOutput (sc);
        }
}

TEST (Equivalence, DrumModesAtEveryRateAndRoutingWithAutomation)
{
    uint32_t seed = 400;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int32_t process = 0; process < 5; ++process)
        {
            Scenario sc;
            sc.rate = rate;
            // Every process routing at every rate, with the mode cycling through the three drum
            // modes. The sidechain is fed only for routing 4, and mono is used only at 44.1 kHz
            // with routing 0.
            sc.config.mode = process % 3;
            sc.config.thresholdDb = -30.0;
            sc.config.bleed = 1.0;
            sc.config.processRouting = process;
            sc.config.detectRouting = (process + 2) % 5;
            sc.config.eq = fullEq();
            sc.config.eq.on = process == 1;
            sc.config.externalSidechain = process == 4;
            sc.sidechain = process == 4;
            sc.mono = process == 0 && rate == 44100.0;
            sc.chunks = { 0 };
            // Two seconds, so no forced silence; the automation still changes drum settings
            // throughout.
            sc.seconds = 2.0;
            sc.seed = seed++;
            sc.events = automation (sc.seconds, rate, sc.seed, true, true);
            sc.name = "drum at " + std::to_string ((int) rate) + " Hz, process " + std::to_string (process);
            expectSameOutput (sc);
        }
}

TEST (Equivalence, ModeSwitchesBetweenGeneralAndDrums)
{
    for (uint32_t seed = 500; seed < 506; ++seed)
    {
        Scenario sc;
        sc.config.thresholdDb = -30.0;
        sc.config.bleed = 0.8;
        sc.config.mode = seed % 2 == 0 ? modeGeneral : modeKick;
        sc.seconds = 4.0;
        sc.seed = seed;
        // Seeds 501 and 504 use fixed 64-sample chunks. Seed 503 caps the maximum block at 64, so
        // its random chunks are at most 64 samples.
        sc.chunks = { seed % 3 == 0 ? (size_t) 64 : (size_t) 0 };
        sc.maxBlock = seed == 503 ? 64 : 512;
        // A switch every 450 ms from 0.3 s on. The mode takes values 0 to 3 and the process
        // routing changes with it, exercising fades between GENERAL and drum modes and between
        // latencies.
        for (double t = 0.3; t < sc.seconds; t += 0.45)
            sc.events.push_back ({ (size_t) (t * sc.rate), [t] (EngineConfig& c)
                                   {
                                       c.mode = (int32_t) (t * 10.0) % 4;
                                       c.processRouting = (int32_t) (t * 7.0) % 5;
                                   } });
        sc.name = "mode switches, seed " + std::to_string (seed);
        expectSameOutput (sc);
    }
}

TEST (Equivalence, VectorisedGainsMatchTheScalarExponential)
{
    // Every vector path, on runs whose lengths leave every possible tail, across the whole range
    // of gains; a closed gate's -119.95 dB and below give exactly 0.
    std::vector<double> db;
    // About 11,300 evenly spaced values from -125 to +30 dB, covering the closed edge and ordinary
    // gains.
    for (double v = -125.0; v <= 30.0; v += 0.0137)
        db.push_back (v);
    std::mt19937 rng (5);
    // Random gains from the closed edge up to +144 dB.
    std::uniform_real_distribution<double> any (-119.95, 144.0);
    for (int i = 0; i < 20000; ++i)
        db.push_back (any (rng));
    // Edge cases: the exact closed edge and the next value above it, both signed zeros, a value
    // next to zero, a tiny negative, and about +6 dB.
    db.insert (db.end(), { -119.95, std::nextafter (-119.95, 0.0), -0.0, 0.0, 1e-300, -1e-12, 6.0206 });

    // Each available vector path is run both in one call over everything and in runs of 1, 3, 7
    // and 13. The short runs leave every remainder a vector loop can have.
    for (int32_t path = 0; path < vectormath::availablePaths(); ++path)
        for (size_t length : { db.size(), (size_t) 1, (size_t) 3, (size_t) 7, (size_t) 13 })
        {
            // Prefilled with -1 so any element a path fails to write shows up as a mismatch.
            std::vector<double> gains (db.size(), -1.0);
            for (size_t from = 0; from < db.size(); from += length)
            {
                const auto n = (int32_t) std::min (length, db.size() - from);
                vectormath::dbToGainsOnPath (path, db.data() + from, gains.data() + from, n);
            }
            for (size_t i = 0; i < db.size(); ++i)
            {
                const double expected = GateCore::dbToGain (db[i]);
                // Where the scalar exponential gives exactly 0, the vector path must too.
                // Elsewhere the bound is relative: about two machine epsilons (2.2e-16) of the
                // expected gain.
                if (expected == 0.0)
                    ASSERT_EQ (gains[i], 0.0) << "path " << path << ", " << db[i] << " dB";
                else
                    ASSERT_LE (std::abs (gains[i] - expected), 4.5e-16 * expected)
                        << "path " << path << ", " << db[i] << " dB";
            }
        }
}

//==============================================================================
// What the detector hears decides when the gate moves, so its path is held to the last bit.

TEST (Equivalence, SidechainEqFiltersBitForBit)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    // Run lengths from 1 to 600 samples, drawn per run, so stage boundaries fall everywhere.
    std::uniform_int_distribution<int32_t> runLength (1, 600);
    // One second of the varied signal, which includes the NaN and infinity samples replaced below.
    const auto input = variedSignal (1.0, kRate, 77);

    // Every combination of the four sections (0 to 6 stages), then the same with glides.
    for (int combination = 0; combination < 32; ++combination)
    {
        EqSettings settings = fullEq();
        // Bits 0–3 switch the four sections, so combination 0 runs with every section off. Bit 4
        // repeats all sixteen with glides.
        settings.lowCutOn = (combination & 1) != 0;
        settings.highCutOn = (combination & 2) != 0;
        settings.bell1On = (combination & 4) != 0;
        settings.bell2On = (combination & 8) != 0;
        const bool glide = (combination & 16) != 0;

        SidechainEq fast;
        reference::SidechainEq straight;
        fast.prepare (kRate);
        straight.prepare (kRate);
        fast.setSettings (settings);
        straight.setSettings (settings);
        fast.reset();
        straight.reset();

        Stereo a { input.left, input.right }, b = a;
        // Non-finite samples become 0 in both copies before filtering, so the comparison concerns
        // only the filter arithmetic.
        for (auto* s : { &a, &b })
            for (size_t i = 0; i < s->left.size(); ++i)
            {
                s->left[i] = std::isfinite (s->left[i]) ? s->left[i] : 0.0;
                s->right[i] = std::isfinite (s->right[i]) ? s->right[i] : 0.0;
            }
        for (size_t start = 0; start < a.left.size();)
        {
            const auto n = (size_t) std::min<int32_t> (runLength (rng), (int32_t) (a.left.size() - start));
            // When gliding, about 30% of runs start with new settings, given to both filters at
            // the same sample.
            if (glide && unit (rng) < 0.3)
            {
                settings.lowCutHz = 20.0 + 900.0 * unit (rng);
                settings.highCutHz = 2000.0 + 15000.0 * unit (rng);
                settings.bell1Hz = 100.0 + 5000.0 * unit (rng);
                settings.bell2Db = -24.0 + 48.0 * unit (rng);
                settings.bell2Q = 0.3 + 9.0 * unit (rng);
                settings.highCutOn = unit (rng) < 0.7;
                fast.setSettings (settings);
                straight.setSettings (settings);
            }
            fast.process (a.left.data() + start, a.right.data() + start, (int32_t) n);
            straight.process (b.left.data() + start, b.right.data() + start, (int32_t) n);
            start += n;
        }
        // Glide steps are designed with vectorised exp and cos (within two units in the last
        // place of libm's), so gliding runs agree to rounding; static ones to the last bit.
        const double limit = glide ? tolerance * std::max ({ peakOf (b.left), peakOf (b.right), peakOf (input.left) })
                                   : 0.0;
        for (size_t i = 0; i < a.left.size(); ++i)
        {
            ASSERT_LE (std::abs (a.left[i] - b.left[i]), limit) << "combination " << combination << ", sample " << i;
            ASSERT_LE (std::abs (a.right[i] - b.right[i]), limit) << "combination " << combination << ", sample " << i;
        }
    }
}

TEST (Equivalence, GateCoreFromLinearLevelsBitForBit)
{
    // Curves of every function with and without knee, tolerance, ratio and reduction at their
    // edges; levels that wander slowly through the threshold and jump far off both ways, plus
    // silence, repeats and values that are not finite.
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    // 300 random curves, cycling through the three functions.
    for (int curveIndex = 0; curveIndex < 300; ++curveIndex)
    {
        EngineConfig c;
        c.function = curveIndex % 3;
        c.thresholdDb = -80.0 + 80.0 * unit (rng);
        c.toleranceDb = unit (rng) < 0.5 ? 0.0 : 24.0 * unit (rng);
        c.kneeDb = unit (rng) < 0.4 ? 0.0 : 24.0 * unit (rng);
        // Ratios include exactly 1 and a hair above it, which land on opposite sides of any
        // ratio-of-1 shortcut.
        c.ratio = std::array<double, 5> { 1.0, 1.0 + 1e-9, 1.5, 4.0, 100.0 }[(size_t) (unit (rng) * 5.0)];
        c.reductionDb = std::array<double, 4> { -120.0, -40.0, -3.0, 0.0 }[(size_t) (unit (rng) * 4.0)];
        c.boostMaxDb = std::array<double, 3> { 0.0, 6.0, 24.0 }[(size_t) (unit (rng) * 3.0)];
        c.boostRatio = std::array<double, 3> { 1.0, 1.5, 10.0 }[(size_t) (unit (rng) * 3.0)];
        c.attackMs = 0.02 + 5.0 * unit (rng);
        c.releaseMs = 5.0 + 100.0 * unit (rng);
        c.holdMs = unit (rng) < 0.5 ? 0.0 : 20.0 * unit (rng);
        c.keep = unit (rng) < 0.5;

        GateCore fast;
        GateCore straight; // its plain step(), without the shortcuts of stepLevel()
        fast.setSampleRate (kRate);
        straight.setSampleRate (kRate);
        fast.setGateConfiguration (c);
        straight.setGateConfiguration (c);
        fast.resetGain();
        straight.resetGain();

        // The level starts at the threshold and wanders by up to ±0.15 dB per sample. In 2% of
        // steps it jumps anywhere from -150 to +20 dB.
        double db = c.thresholdDb;
        for (int i = 0; i < 4000; ++i)
        {
            const double r = unit (rng);
            if (r < 0.02)
                db = -150.0 + 170.0 * unit (rng);
            else
                db += 0.3 * (unit (rng) - 0.5);
            double level = std::pow (10.0, db / 20.0);
            // Half a percent of samples are replaced by zero, a denormal-range value, infinity,
            // NaN or a huge level.
            if (r > 0.995)
                level = std::array<double, 5> { 0.0, 1e-300, std::numeric_limits<double>::infinity(),
                                                std::numeric_limits<double>::quiet_NaN(),
                                                1e300 }[(size_t) (unit (rng) * 5.0)];
            // One in ten levels is fed 20 times in a row, giving stepLevel's repeat handling a
            // chance to diverge.
            const int repeats = unit (rng) < 0.1 ? 20 : 1;
            for (int k = 0; k < repeats; ++k)
            {
                const double g = fast.stepLevel (level);
                const double x = levelToDb (level);
                // The straightforward core takes dB. Where the conversion is not finite (for a
                // zero or NaN level, for example), -120 is fed in its place, so both cores must
                // treat such levels identically.
                const double expected = straight.step (std::isfinite (x) ? x : -120.0);
                // Exact equality of gain, gain in dB, open state and hold count after every
                // sample.
                ASSERT_EQ (g, expected) << "curve " << curveIndex << ", sample " << i << ", level " << level;
                ASSERT_EQ (fast.getGainDb(), straight.getGainDb()) << "curve " << curveIndex << ", sample " << i;
                ASSERT_EQ (fast.isOpen(), straight.isOpen()) << "curve " << curveIndex << ", sample " << i;
                ASSERT_EQ (fast.getHoldSamplesLeft(), straight.getHoldSamplesLeft())
                    << "curve " << curveIndex << ", sample " << i;
            }
        }
    }
}

TEST (Equivalence, GlidingEqDesignsReuseOnlyWhatHoldsStill)
{
    // One memo through a long run of designs in which the frequency moves every time and the
    // gain or width now and then: every design must equal the design as first written, and the
    // pure design the editor draws, to the last bit.
    std::mt19937 rng (21);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (int32_t kind : { eqBell, eqLowCut, eqHighCut })
        for (double rate : { 44100.0, 96000.0 })
        {
            // One memo is shared through all 3000 designs of a kind and rate, so each design may
            // reuse whatever the previous ones left in it.
            EqDesignMemo memo;
            EqSectionSpec section;
            section.enabled = true;
            section.kind = kind;
            section.gainDb = 6.0;
            section.q = 1.0;
            for (int i = 0; i < 3000; ++i)
            {
                // Log-uniform from 20 Hz to 20 kHz, which comes near Nyquist at 44.1 kHz.
                section.frequencyHz = 20.0 * std::pow (1000.0, unit (rng));
                if (unit (rng) < 0.05)
                    section.gainDb = std::array<double, 4> { -24.0, -0.5, 0.0, 12.0 }[(size_t) (unit (rng) * 4.0)];
                if (unit (rng) < 0.05)
                    section.q = 0.05 + 50.0 * unit (rng);
                if (unit (rng) < 0.02)
                    section.slopeDbPerOct = std::array<int32_t, 4> { 12, 24, 36, 48 }[(size_t) (unit (rng) * 4.0)];
                // The reference design is compared with the memoised design and with the plain
                // design.
                const EqStages first = reference::designEqFilter (section, rate);
                for (const EqStages& other : { designEqFilter (section, rate, memo), designEqFilter (section, rate) })
                {
                    // Same stage count, then every coefficient compared with ==, so any rounding
                    // difference fails.
                    ASSERT_EQ (first.count, other.count);
                    for (int32_t k = 0; k < first.count; ++k)
                    {
                        const auto& a = first.stage[(size_t) k];
                        const auto& b = other.stage[(size_t) k];
                        ASSERT_TRUE (a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2)
                            << "kind " << kind << ", design " << i;
                    }
                }
            }
        }
}
