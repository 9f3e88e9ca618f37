#include "DrumFixtures.h"
#include "engine/BandSplitter.h"

#include <gtest/gtest.h>

#include <complex>

using namespace velmora;
using namespace velmora::test;

namespace
{
using Gains = std::array<double, 4>;

double kernelMagnitude (const std::vector<double>& taps, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < taps.size(); ++i)
        sum += taps[i] * std::polar (1.0, -2.0 * kPi * hz / rate * (double) i);
    return std::abs (sum);
}

/** Two rings as the engine keeps them, written one stereo sample at a time, and the routed input
    the splitter reads at a position. */
struct Rings
{
    std::vector<double> left, right;
    int32_t writeIndex = 0;

    explicit Rings (int32_t size) : left ((size_t) size, 0.0), right ((size_t) size, 0.0) {}

    int32_t size() const { return (int32_t) left.size(); }

    void write (double l, double r)
    {
        left[(size_t) writeIndex] = l;
        right[(size_t) writeIndex] = r;
        writeIndex = (writeIndex + 1) % size();
    }

    /** Position written `back` writes ago (0: the newest). */
    int32_t positionBack (int32_t back) const { return ((writeIndex - 1 - back) % size() + size()) % size(); }

    BandSplitter::Source source (int32_t routing, bool mono) const
    {
        return { left.data(), right.data(), size(), routing, mono };
    }

    double routed (int32_t routing, int32_t channel, int32_t pos) const
    {
        const double l = left[(size_t) pos], r = right[(size_t) pos];
        switch (routing)
        {
            case routeLeft: return l;
            case routeRight: return r;
            case routeMid: return 0.5 * (l + r);
            case routeSide: return 0.5 * (l - r);
            default: return channel == 0 ? l : r;
        }
    }
};

/** Band gains that step, glide and hold through every pattern of equal and unequal neighbours,
    changing in the middle of the splitter's look-ahead runs. */
Gains gainsAt (size_t i)
{
    const size_t phase = (i / 97) % 8;
    const double t = (double) (i % 97) / 97.0;
    switch (phase)
    {
        case 0: return { 1.0, 1.0, 1.0, 1.0 };
        case 1: return { 1.0, 0.5 + 0.5 * t, 0.25, 0.01 };
        case 2: return { 0.3, 0.3, 0.3 * t, 0.3 * t };
        case 3: return { 0.7 * t, 0.2, 0.2, 0.2 };
        case 4: return { 0.01, 1e-3, 1e-4 * t, 1e-6 };
        case 5: return { 0.5, 0.5, 0.5, 0.9 };
        case 6: return { 1.0, 0.1, 0.01, 0.001 };
        default: return { 0.8, 0.4, t < 0.5 ? 0.2 : 0.2 * t, 0.05 };
    }
}
} // namespace

TEST (BandSplitter, LengthAndLatencyFollowTheRate)
{
    // 600 Hz gives floor (1.92) = 1, 100 Hz floor (0.32) = 0: both below 2, so 1.
    for (const int32_t rate : { 44100, 48000, 96000, 192000, 600, 100 })
    {
        const int32_t m = splitterHalfLength (rate);
        BandSplitter s;
        s.prepare ((double) rate);
        EXPECT_EQ (s.getHalfLength(), m) << rate;
        EXPECT_EQ (s.getLength(), 2 * m + 1) << rate;
        EXPECT_EQ (bandSplitterLatency ((double) rate), m) << rate;
        for (const auto& taps : s.getKernels())
            ASSERT_EQ (taps.size(), (size_t) s.getLength());
    }
}

TEST (BandSplitter, KernelsAreSymmetricUnityAtDcAndCrossAtHalfAmplitude)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        BandSplitter s;
        s.prepare (rate);
        for (size_t c = 0; c < 3; ++c)
        {
            const auto& taps = s.getKernels()[c];
            const double hz = BandSplitter::crossoverHz[c];
            double sum = 0.0;
            for (size_t i = 0; i < taps.size(); ++i)
            {
                sum += taps[i];
                ASSERT_EQ (taps[i], taps[taps.size() - 1 - i]) << rate << " Hz, kernel " << c << ", tap " << i;
            }
            EXPECT_NEAR (sum, 1.0, 1e-14);
            EXPECT_NEAR (kernelMagnitude (taps, hz, rate), 0.5, 0.02) << rate << " Hz, " << hz;
            // Kaiser β = 5: a flat pass band, about 55 dB down half an octave above the crossover.
            for (const double f : { 0.05, 0.15, 0.3 })
                EXPECT_NEAR (20.0 * std::log10 (kernelMagnitude (taps, f * hz, rate)), 0.0, 0.05)
                    << rate << " Hz, " << hz;
            for (const double f : { 1.5, 2.0, 3.0 })
                EXPECT_LT (20.0 * std::log10 (kernelMagnitude (taps, f * hz, rate)), -50.0) << rate << " Hz, " << hz;
        }
    }
}

TEST (BandSplitter, EachBandTakesItsOwnGain)
{
    struct Case
    {
        double hz;
        size_t band;
    };
    const Case cases[] = { { 100.0, 0 }, { 1000.0, 1 }, { 3500.0, 2 }, { 14000.0, 3 } };
    const Gains gains { 0.8, 0.4, 0.2, 0.1 };

    for (const auto& tc : cases)
    {
        BandSplitter s;
        s.prepare (kRate);
        const auto x = sine (1.0, tc.hz, 8000);
        double peak = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double y = s.step (0, x[i], gains);
            if (i > 1000)
                peak = std::max (peak, std::abs (y));
        }
        EXPECT_NEAR (peak, gains[tc.band], 0.01 * gains[tc.band]) << tc.hz << " Hz";
    }
}

TEST (BandSplitter, EqualGainsGiveExactlyTheInputDelayedByM)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        BandSplitter direct, fast;
        direct.prepare (rate);
        fast.prepare (rate);
        const int32_t m = direct.getHalfLength();
        const int32_t ahead = roundToInt (0.0035 * rate);
        const auto x = noise (5000);
        Rings rings (4000);
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double g = 0.25 + 0.5 * std::sin ((double) i * 0.01);
            const Gains gains { g, g, g, g };
            rings.write (x[i], -x[i]);
            if ((int32_t) i < ahead)
                continue;
            const size_t n = i - (size_t) ahead;
            const double expected = n >= (size_t) m ? g * x[n - (size_t) m] : 0.0;
            ASSERT_EQ (direct.step (0, x[n], gains), expected) << rate << " Hz, sample " << n;
            double left, right;
            fast.process (rings.source (routeAll, false), rings.positionBack (ahead), ahead, gains, left, right);
            ASSERT_EQ (left, expected) << rate << " Hz, sample " << n;
            ASSERT_EQ (right, -expected) << rate << " Hz, sample " << n;
        }
    }
}

// The engine's splitter computes whole runs of crossover outputs ahead from the rings, with paired
// symmetric taps and wide registers or by partitioned FFT; the direct per-sample form is the reference.
TEST (BandSplitter, LookAheadFormMatchesTheDirectForm)
{
    struct Case
    {
        double rate;
        int32_t routing;
        bool mono;
        int32_t ahead;
    };
    const Case cases[] = {
        { 48000, routeAll, false, 168 }, { 44100, routeAll, false, 154 },  { 96000, routeAll, false, 336 },
        { 48000, routeAll, true, 168 },  { 48000, routeLeft, false, 168 }, { 48000, routeRight, false, 168 },
        { 48000, routeMid, false, 168 }, { 48000, routeSide, false, 168 }, { 48000, routeAll, false, 0 },
        { 48000, routeAll, false, 5 },   { 48000, routeAll, false, 2000 },
    };

    // Every vector path of the direct form, then the streaming partitioned form in every hop size
    // (path = count + shape).
    BandSplitter shapes;
    shapes.prepare (96000);
    const int32_t paths = BandSplitter::availablePaths();
    for (int32_t path = 0; path < paths + shapes.partitionShapes(); ++path)
        for (const auto& tc : cases)
        {
            BandSplitter direct, fast;
            const bool partitioned = path >= paths;
            fast.useConvolution (partitioned ? BandSplitter::Convolution::partitioned
                                             : BandSplitter::Convolution::direct);
            direct.prepare (tc.rate);
            fast.prepare (tc.rate);
            // A hop the look-ahead does not cover falls back to the direct form, tested above.
            if (partitioned
                && (path - paths >= fast.partitionShapes() || fast.partitionHop (path - paths) > tc.ahead + 1))
                continue;
            // The spectra's products run on each vector path in turn.
            fast.usePath (path < paths ? path : (path - paths) % paths);
            fast.usePartitionShape (partitioned ? path - paths : -1);
            const auto l = noise (6000, 1);
            auto r = noise (6000, 2);
            for (size_t i = 0; i < r.size(); ++i)
                r[i] = 0.5 * r[i] + 0.5 * std::sin ((double) i * 0.003);
            // Small enough that the reads wrap around it several times.
            Rings rings (tc.ahead + 1500);
            const int channels = tc.routing == routeAll && ! tc.mono ? 2 : 1;

            double worst = 0.0, scale = 0.0;
            for (size_t i = 0; i < l.size(); ++i)
            {
                rings.write (l[i], tc.mono ? l[i] : r[i]);
                const Gains gains = gainsAt (i);
                const int32_t pos = rings.positionBack (tc.ahead);
                double fastOut[2];
                fast.process (rings.source (tc.routing, tc.mono), pos, tc.ahead, gains, fastOut[0], fastOut[1]);
                for (int ch = 0; ch < channels; ++ch)
                {
                    const double reference = direct.step (ch, rings.routed (tc.routing, ch, pos), gains);
                    worst = std::max (worst, std::abs (fastOut[ch] - reference));
                    scale = std::max (scale, std::abs (reference));
                }
                if (channels == 1)
                {
                    ASSERT_EQ (fastOut[1], fastOut[0]);
                }
            }
            EXPECT_GT (scale, 0.1);
            EXPECT_LE (worst, 1e-12 * scale)
                << "path " << path << ", " << tc.rate << " Hz, routing " << tc.routing << ", ahead " << tc.ahead;
        }
}

TEST (BandSplitter, PrimingGivesTheHistoryOfAnUnbrokenRun)
{
    const Gains gains { 1.0, 0.3, 0.1, 0.01 };
    const auto x = noise (3000);
    Rings rings (1000);
    BandSplitter unbroken, primed, fast;
    unbroken.prepare (kRate);
    primed.prepare (kRate);
    fast.prepare (kRate);
    const int32_t ahead = 168;
    const size_t primeAt = 2000;

    for (size_t i = 0; i < x.size(); ++i)
    {
        rings.write (x[i], x[i]);
        const int32_t pos = rings.positionBack (ahead);
        const auto source = rings.source (routeLeft, false);
        const double reference = unbroken.step (0, rings.left[(size_t) pos], gains);
        if (i == primeAt)
        {
            primed.prime (source, pos);
            // The look-ahead form has been fed garbage from another routing until now.
            fast.prime (source, pos);
        }
        double left = 0.0, right = 0.0;
        fast.process (i >= primeAt ? source : rings.source (routeSide, false), pos, ahead, gains, left, right);
        if (i < primeAt)
            continue;
        ASSERT_EQ (primed.step (0, rings.left[(size_t) pos], gains), reference) << "sample " << i;
        ASSERT_NEAR (left, reference, 1e-12) << "sample " << i;
    }
}

namespace
{
/** The worst difference from a freshly primed direct form after the engine's read position moves
    on by `skip` samples without the splitter, the engine signalling the break or not. */
double worstAfterSkip (int32_t skip, bool signalBreak)
{
    const Gains gains { 1.0, 0.3, 0.1, 0.01 };
    const auto x = noise (6000);
    const int32_t ringSize = 1200, ahead = 168;
    const size_t skipFrom = 1500, skipTo = skipFrom + (size_t) skip;
    Rings rings (ringSize);
    BandSplitter fast, primed;
    fast.prepare (kRate);
    primed.prepare (kRate);
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        rings.write (x[i], x[i]);
        if (i >= skipFrom && i < skipTo)
            continue;
        const int32_t pos = rings.positionBack (ahead);
        const auto source = rings.source (routeAll, true);
        if (i == skipTo)
        {
            primed.prime (source, pos);
            if (signalBreak)
                fast.breakContinuity();
        }
        double left, right;
        fast.process (source, pos, ahead, gains, left, right);
        if (i >= skipTo)
            worst = std::max (worst, std::abs (left - primed.step (0, rings.left[(size_t) pos], gains)));
    }
    return worst;
}
} // namespace

TEST (BandSplitter, AfterASkipTheHistoryIsReadFromTheRingsAfresh)
{
    // After an idle skip the engine's read position moves on without the splitter; the look-ahead
    // form must then take its history from the rings, as a freshly primed direct form would. A
    // jump in the read position shows by itself; a skip of exactly the ring's length brings the
    // read position back where the splitter expects it, over different input, and only the
    // engine's break tells it the stream was cut.
    EXPECT_LE (worstAfterSkip (300, false), 1e-12);
    EXPECT_LE (worstAfterSkip (1200, true), 1e-12);
    EXPECT_GT (worstAfterSkip (1200, false), 1e-3) << "the stale history should show without the break";
}
