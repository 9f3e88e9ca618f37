/*
 * Tests the sidechain equaliser in two layers: the filter design and the running SidechainEq.
 * Designs from designEqFilter and its batched and per-path forms are judged with eqMagnitude
 * against analog prototypes. The running equaliser is fed sines block by block. Design tests check
 * matched points at DC, centre or cutoff and Nyquist, exact boost/cut cancellation, the frequency
 * limit, and that every vector path and run path reproduces the plain design. Processing tests
 * check the low cut's slope, the log-frequency glide after a jump, step-free switching and
 * recovery from non-finite input. Each running test calls prepare, setSettings and reset before
 * processing.
 */
#include "engine/Constants.h"
#include "engine/SidechainEq.h"
#include "engine/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmora;

namespace
{

// Converts a magnitude to dB; squared magnitudes are converted with 10 log10 instead.
double db (double magnitude) { return 20.0 * std::log10 (magnitude); }

// Both helpers build enabled specs. With the sixth field at 24, a cut designs as two stages, as
// the cut test asserts; the last test sets this field to 12 per stage.
EqSectionSpec bell (double hz, double gainDb, double q) { return { true, eqBell, hz, gainDb, q, 24, 0 }; }
EqSectionSpec cut (int kind, double hz) { return { true, kind, hz, 0.0, 0.707, 24, 0 }; }

// Squared magnitudes of the analog prototypes at x = f / fc.
double analogBellSq (double x, double gainDb, double q)
{
    // A is the square root of the linear gain: +12 dB gives A = 10^0.3 ≈ 1.995. The cut's curve is
    // the reciprocal of the equal boost's.
    const double a = std::pow (10.0, std::abs (gainDb) / 40.0);
    const double u = (1.0 - x * x) * (1.0 - x * x);
    const double boost = (u + (a * x / q) * (a * x / q)) / (u + (x / (q * a)) * (x / (q * a)));
    return gainDb >= 0 ? boost : 1.0 / boost;
}

double butterworthSq (double x, bool highPass)
{
    // Fourth-order Butterworth. At x = 0.5, one octave below a low cut, x^8 = 1/256 and the
    // squared magnitude is 1/257, about -24.1 dB.
    const double x8 = std::pow (x, 8.0);
    return highPass ? x8 / (1.0 + x8) : 1.0 / (1.0 + x8);
}

struct Sine
{
    double hz, rate, phase = 0;
    double next()
    {
        const double v = std::sin (phase);
        phase += 2.0 * pi * hz / rate;
        return v;
    }
};

// Feeds the same unit sine to both channels in one block. Returns the left channel's RMS after
// skip samples, leaving out the filters' start-up transient.
double rmsThroughEq (SidechainEq& eq, double hz, double rate, int samples, int skip)
{
    std::vector<double> l ((size_t) samples), r ((size_t) samples);
    Sine s { hz, rate };
    for (int i = 0; i < samples; ++i)
        l[(size_t) i] = r[(size_t) i] = s.next();
    eq.process (l.data(), r.data(), samples);
    double sum = 0;
    for (int i = skip; i < samples; ++i)
        sum += l[(size_t) i] * l[(size_t) i];
    return std::sqrt (sum / (samples - skip));
}
} // namespace

TEST (EqDesign, BellsMatchTheAnalogPeakAtDcCentreAndNyquist)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double hz : { 60.0, 1000.0, 9000.0 })
            for (double gain : { -12.0, -3.0, 6.0, 18.0 })
                for (double q : { 0.5, 2.0 })
                {
                    SCOPED_TRACE (testing::Message()
                                  << rate << " Hz rate, " << hz << " Hz, " << gain << " dB, Q " << q);
                    // Each bell is a single biquad matched to the analog bell at three points: 0
                    // dB at DC, exactly the gain at the centre, and the prototype's value at
                    // Nyquist, where x = rate / (2 hz).
                    const auto stages = designEqFilter (bell (hz, gain, q), rate);
                    ASSERT_EQ (stages.count, 1);
                    EXPECT_NEAR (db (eqMagnitude (stages, 0.0, rate)), 0.0, 1e-9);
                    EXPECT_NEAR (db (eqMagnitude (stages, hz, rate)), gain, 1e-7);
                    const double nyquistSq = analogBellSq (0.5 * rate / hz, gain, q);
                    EXPECT_NEAR (db (eqMagnitude (stages, 0.5 * rate, rate)), 10.0 * std::log10 (nyquistSq), 1e-6);
                }
}

TEST (EqDesign, FourthOrderCutsMatchButterworthWhereTheyAreMatched)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double hz : { 40.0, 200.0, 2000.0, 12000.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz rate, " << hz << " Hz");
            const double x = 0.5 * rate / hz;

            const auto low = designEqFilter (cut (eqLowCut, hz), rate);
            ASSERT_EQ (low.count, 2);
            // A low cut has a zero at DC, so its magnitude there is compared directly rather than
            // in dB.
            EXPECT_LT (eqMagnitude (low, 0.0, rate), 1e-12);
            EXPECT_NEAR (db (eqMagnitude (low, 0.5 * rate, rate)), 10.0 * std::log10 (butterworthSq (x, true)), 1e-6);
            // Matched at Nyquist only: near the cutoff it stays within a fraction of a dB.
            EXPECT_NEAR (db (eqMagnitude (low, hz, rate)), -3.0103, hz < 5000 ? 0.05 : 0.5);

            const auto high = designEqFilter (cut (eqHighCut, hz), rate);
            ASSERT_EQ (high.count, 2);
            EXPECT_NEAR (db (eqMagnitude (high, 0.0, rate)), 0.0, 1e-9);
            EXPECT_NEAR (db (eqMagnitude (high, hz, rate)), -3.0103, 1e-3);
            EXPECT_NEAR (db (eqMagnitude (high, 0.5 * rate, rate)), 10.0 * std::log10 (butterworthSq (x, false)), 1e-6);
        }
}

TEST (EqDesign, EqualBoostAndCutCancelExactly)
{
    const auto up = designEqFilter (bell (700.0, 12.0, 1.5), 48000.0);
    const auto down = designEqFilter (bell (700.0, -12.0, 1.5), 48000.0);
    // Frequencies step by 1.3 from 10 Hz. At each one the boost and the equal cut must multiply to
    // 1 within 1e-12.
    for (double f = 10.0; f < 24000.0; f *= 1.3)
        EXPECT_NEAR (eqMagnitude (up, f, 48000.0) * eqMagnitude (down, f, 48000.0), 1.0, 1e-12) << f;
}

TEST (EqDesign, ZeroGainBellHasNoStagesAndFrequenciesAreLimited)
{
    // A 0 dB bell designs to no stages at all.
    EXPECT_EQ (designEqFilter (bell (1000.0, 0.0, 1.0), 48000.0).count, 0);

    // At 48 kHz a centre is held to 0.49 × 48000 = 23520 Hz: above it every design is that one,
    // a little below it is not.
    const auto limit = designEqFilter (bell (23520.0, 6.0, 1.0), 48000.0);
    struct Case
    {
        double hz;
        bool limited;
    };
    for (const auto& c : { Case { 30000.0, true }, Case { 23600.0, true }, Case { 23521.0, true },
                           Case { 23400.0, false }, Case { 23000.0, false } })
    {
        const auto design = designEqFilter (bell (c.hz, 6.0, 1.0), 48000.0);
        // Two designs count as the same when three coefficients of their first stage are equal.
        const bool same = design.stage[0].b0 == limit.stage[0].b0 && design.stage[0].a1 == limit.stage[0].a1
                          && design.stage[0].a2 == limit.stage[0].a2;
        EXPECT_EQ (same, c.limited) << c.hz;
    }
}

TEST (SidechainEqProcess, LowCutPutsFortyHertzAboutTwentyFourDbUnderOneKilohertz)
{
    EqSettings s;
    s.on = true;
    s.lowCutOn = true;
    s.lowCutHz = 80.0;
    SidechainEq eq;
    eq.prepare (48000.0);
    eq.setSettings (s);
    eq.reset();
    // Each measurement runs one second and averages over the last half. An 80 Hz fourth-order low
    // cut puts 40 Hz about 24.1 dB down, the Butterworth value at x = 0.5, while 1 kHz passes.
    const double low = rmsThroughEq (eq, 40.0, 48000.0, 48000, 24000);
    eq.reset();
    const double mid = rmsThroughEq (eq, 1000.0, 48000.0, 48000, 24000);
    EXPECT_NEAR (db (low / mid), -24.1, 0.3);
}

TEST (SidechainEqProcess, FrequencyJumpGlidesInLogFrequencyWithTwentyMsTimeConstant)
{
    const double rate = 48000.0;
    EqSettings s;
    s.on = true;
    s.lowCutOn = true;
    s.lowCutHz = 20.0;
    SidechainEq eq;
    eq.prepare (rate);
    eq.setSettings (s);
    eq.reset();
    std::vector<double> l (16, 0.0), r (16, 0.0);
    // One block at the old setting first, so the glide starts from a running 20 Hz state.
    eq.process (l.data(), r.data(), 16);

    s.lowCutHz = 1000.0;
    eq.setSettings (s);
    EXPECT_NEAR (eq.sectionFrequencyHz (0), 20.0, 1e-9);
    // 0.02 × 48000 / 16 = 60 steps, or 960 samples, one time constant. The remaining fraction of
    // the log distance should therefore be exp(-1) ≈ 0.368.
    const int steps = (int) std::lround (0.02 * rate / 16.0); // 20 ms in 16-sample steps
    for (int i = 0; i < steps; ++i)
        eq.process (l.data(), r.data(), 16);
    // One step beyond the steps processed: the glide advances at the start of each step.
    const double remaining = std::log (1000.0 / eq.sectionFrequencyHz (0)) / std::log (1000.0 / 20.0);
    EXPECT_NEAR (remaining, std::exp (-16.0 * steps / (0.02 * rate)), 1e-9);
    EXPECT_TRUE (eq.isMoving());
    for (int i = 0; i < 1000; ++i) // about 16 time constants: the glide has snapped home
        eq.process (l.data(), r.data(), 16);
    EXPECT_NEAR (eq.sectionFrequencyHz (0), 1000.0, 1e-9);
    EXPECT_FALSE (eq.isMoving());
}

TEST (SidechainEqProcess, SwitchingSectionsCausesNoStep)
{
    // A 200 Hz sine moves at most about 0.026 per sample; a switch without glide or crossfade
    // would jump by a large part of its amplitude.
    struct Case
    {
        const char* name;
        void (*toggle) (EqSettings&, bool);
    };
    const Case cases[] = {
        { "low cut",
          [] (EqSettings& s, bool on)
          {
              s.lowCutOn = on;
              s.lowCutHz = 1000.0;
          } },
        { "high cut",
          [] (EqSettings& s, bool on)
          {
              s.highCutOn = on;
              s.highCutHz = 1000.0;
          } },
        { "bell",
          [] (EqSettings& s, bool on)
          {
              s.bell1On = on;
              s.bell1Hz = 200.0;
              s.bell1Db = 18.0;
          } },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EqSettings s;
        s.on = true;
        c.toggle (s, false);
        SidechainEq eq;
        eq.prepare (rate);
        eq.setSettings (s);
        eq.reset();
        // Each of the 300 blocks holds 64 samples. The section switches on at block 100 and off at
        // block 200, and the largest sample-to-sample difference over the whole run is compared to
        // the limit.
        Sine sine { 200.0, rate };
        double previous = 0.0, largestStep = 0.0;
        std::vector<double> l (64), r (64);
        for (int block = 0; block < 300; ++block)
        {
            if (block == 100 || block == 200)
            {
                c.toggle (s, block == 100);
                eq.setSettings (s);
            }
            for (size_t i = 0; i < 64; ++i)
                l[i] = r[i] = sine.next();
            eq.process (l.data(), r.data(), 64);
            for (size_t i = 0; i < 64; ++i)
            {
                // The very first sample has no predecessor, so it is left out of the step measure.
                if (block > 0 || i > 0)
                    largestStep = std::max (largestStep, std::abs (l[i] - previous));
                previous = l[i];
            }
        }
        EXPECT_LT (largestStep, 0.026 * 8.0); // the bell's +18 dB raises the slope by up to 8 times
    }
}

TEST (SidechainEqProcess, NonFiniteOutputClearsTheFiltersAndRecovers)
{
    EqSettings s;
    s.on = true;
    s.bell1On = true;
    s.bell1Db = 24.0;
    s.bell1Hz = 100.0;
    SidechainEq eq;
    eq.prepare (48000.0);
    eq.setSettings (s);
    eq.reset();
    // A constant 1e308 is pushed through a +24 dB bell, and every output sample must still be
    // finite.
    std::vector<double> l (256, 1e308), r (256, 1e308);
    eq.process (l.data(), r.data(), 256);
    for (double v : l)
        ASSERT_TRUE (std::isfinite (v));

    // Afterwards a 1 kHz sine must pass as the design says. Its RMS over the last 4800 of 9600
    // samples, relative to sqrt(0.5) for a unit sine, must be within 0.05 dB of the bell's
    // magnitude at 1 kHz.
    const double healthy = rmsThroughEq (eq, 1000.0, 48000.0, 9600, 4800);
    EXPECT_TRUE (std::isfinite (healthy));
    EXPECT_NEAR (db (healthy / std::sqrt (0.5)),
                 db (eqMagnitude (designEqFilter (bell (100.0, 24.0, 1.0), 48000.0), 1000.0, 48000.0)), 0.05);
}

TEST (EqDesign, BatchedDesignsMatchThePureDesignToRounding)
{
    // The glides' designs come from designEqFilters (vectorised exp and cos within two units in
    // the last place): each must draw the editor's curve to rounding. High cuts start at 1 kHz,
    // as the control does; lower, their numerator cancels too badly to compare this closely.
    std::vector<EqSectionSpec> specs;
    for (double rate : { 44100.0, 96000.0 })
    {
        specs.clear();
        for (int i = 0; i < 300; ++i)
        {
            // Golden-ratio steps spread x over [0, 1) without repeats. x sets the frequency on a
            // log scale, the gain from -24 to +24 dB, and Q from 0.1 upward. (i / 3) % 4 sets the
            // slope from 12 to 48 in steps of 12.
            const double x = (i * 0.618034) - std::floor (i * 0.618034);
            const int kind = i % 3;
            const double hz = kind == eqHighCut ? 1000.0 * std::pow (20.0, x) : 20.0 * std::pow (1000.0, x);
            EqSectionSpec s { true,
                              kind,
                              hz,
                              -24.0 + 48.0 * std::fmod (x * 7.0, 1.0),
                              0.1 + 20.0 * std::fmod (x * 3.0, 1.0),
                              12 * (1 + i / 3 % 4),
                              0 };
            specs.push_back (s);
        }
        std::vector<EqStages> batched (specs.size());
        designEqFilters (specs.data(), (int32_t) specs.size(), rate, batched.data());
        for (size_t i = 0; i < specs.size(); ++i)
        {
            const auto pure = designEqFilter (specs[i], rate);
            ASSERT_EQ (batched[i].count, pure.count) << i;
            for (double f = 10.0; f < 0.5 * rate; f *= 1.5)
            {
                const double a = eqMagnitude (pure, f, rate), b = eqMagnitude (batched[i], f, rate);
                // The tolerance is relative, with a floor of 1e-3, so deep stop-band values are
                // held to a fixed bound rather than to their own tiny size.
                EXPECT_NEAR (b, a, 1e-10 * std::max (a, 1e-3)) << "section " << i << ", kind " << specs[i].kind << ", "
                                                               << specs[i].frequencyHz << " Hz, at " << f << " Hz";
            }
        }
    }
}

TEST (EqDesign, VectorisedExpCosSinStayWithinTwoUnitsOfLibm)
{
    // On every code path this processor has, over the arguments the designs meet (exp of about
    // -16 to 11, angles up to pi and beyond), and an odd count so the scalar tails run too.
    std::vector<double> x, out (20001);
    // 20001 points span -8 to 8 with a jitter of up to 6e-7, so they do not fall on a regular
    // grid. For exp (function 0) the arguments are doubled.
    for (int i = 0; i < 20001; ++i)
        x.push_back (-8.0 + 16.0 * i / 20000.0 + 1e-7 * (i % 7));
    for (int32_t path = 0; path < vectormath::availablePaths(); ++path)
        for (int32_t function = 0; function < 3; ++function)
        {
            std::vector<double> arg = x;
            if (function == 0)
                for (double& a : arg)
                    a *= 2.0;
            vectormath::elementaryOnPath (function, path, arg.data(), out.data(), (int32_t) arg.size());
            for (size_t i = 0; i < arg.size(); ++i)
            {
                const double expected = function == 0   ? std::exp (arg[i])
                                        : function == 1 ? std::cos (arg[i])
                                                        : std::sin (arg[i]);
                // One unit in the last place at the expected value is the gap from |expected| to
                // the next larger double; two such units are allowed.
                const double unit = std::nextafter (std::abs (expected), 1e300) - std::abs (expected);
                ASSERT_LE (std::abs (out[i] - expected), 2.0 * unit)
                    << "path " << path << ", function " << function << ", x " << arg[i];
            }
        }
}

TEST (EqDesign, EveryRunPathRoundsLikeThePlainOne)
{
    // The glides' designs come from whichever path the processor has: each must give the plain
    // path's coefficients to the last bit (no fused multiply-adds, the same operations in the
    // same order), for every kind and stage count, with cut and boost bells, widths down to
    // where the bell's damping passes 1, and a count that leaves spare lanes in the last vector.
    struct Group
    {
        int32_t kind, stages;
    };
    // The nine groups cover the bell with one stage and each cut with one to four stages.
    const Group groups[] = { { eqBell, 1 },    { eqLowCut, 1 },  { eqLowCut, 2 },  { eqLowCut, 3 }, { eqLowCut, 4 },
                             { eqHighCut, 1 }, { eqHighCut, 2 }, { eqHighCut, 3 }, { eqHighCut, 4 } };
    constexpr int32_t n = 29;
    for (const Group& g : groups)
    {
        EqDesignRun plain, other;
        plain.kind = g.kind;
        plain.stages = g.stages;
        for (int32_t j = 0; j < n; ++j)
        {
            const double x = (j * 0.618034) - std::floor (j * 0.618034);
            plain.hz[j] = g.kind == eqHighCut ? 1000.0 * std::pow (20.0, x) : 20.0 * std::pow (1000.0, x);
            plain.q[j] = 0.1 + 20.0 * std::fmod (x * 3.0, 1.0);
            // Gains alternate between cut and boost, with magnitudes from 0.5 to 24 dB.
            plain.gainDb[j] = (j % 2 == 0 ? -1.0 : 1.0) * (0.5 + 23.5 * std::fmod (x * 7.0, 1.0));
        }
        // The other paths start from a copy of the inputs, made before path 0 writes its
        // coefficients into plain.
        other = plain;
        designEqRunOnPath (0, plain, n, 44100.0);
        for (int32_t path = 1; path < eqRunPaths(); ++path)
        {
            EqDesignRun run = other;
            designEqRunOnPath (path, run, n, 44100.0);
            // coef is indexed by stage, then coefficient (b0, b1, b2, a1, a2, the order checked
            // below), then lane, and every entry must match bit for bit.
            for (int32_t k = 0; k < g.stages; ++k)
                for (int32_t c = 0; c < 5; ++c)
                    for (int32_t j = 0; j < n; ++j)
                        ASSERT_EQ (run.coef[k][c][j], plain.coef[k][c][j])
                            << "path " << path << ", kind " << g.kind << ", stage " << k << " of " << g.stages
                            << ", coefficient " << c << ", lane " << j;
        }
        // And the plain path is the design itself, to rounding.
        for (int32_t j = 0; j < n; ++j)
        {
            // Each lane is redesigned alone at 12 dB per stage, so the stage count matches the
            // run. Its coefficients are compared within 1e-9, relative above magnitude 1.
            const EqStages pure = designEqFilter (
                { true, g.kind, plain.hz[j], plain.gainDb[j], plain.q[j], 12 * g.stages, 0 }, 44100.0);
            ASSERT_EQ (pure.count, g.stages);
            for (int32_t k = 0; k < g.stages; ++k)
            {
                const auto& s = pure.stage[(size_t) k];
                const double expected[5] = { s.b0, s.b1, s.b2, s.a1, s.a2 };
                for (int32_t c = 0; c < 5; ++c)
                    EXPECT_NEAR (plain.coef[k][c][j], expected[c], 1e-9 * std::max (1.0, std::abs (expected[c])))
                        << "kind " << g.kind << ", stage " << k << ", coefficient " << c << ", lane " << j;
            }
        }
    }
}
