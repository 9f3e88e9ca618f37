// The meters the engine reports at ends inside one chunk (where the editor's display frames end)
// against the meters of an engine whose chunks are cut at those ends, and the main input checked
// by the caller against the engine's own check.
#include "EngineRig.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr int32_t framePeriod = 120; // 2.5 ms at 48 kHz

/** Bursts of a decaying 60 Hz tone with a click over quiet noise, then silence, then bursts again.
    A silence over a second lets the engine skip its work, which it decides chunk by chunk. */
Stereo bursts (double silenceSeconds)
{
    const size_t n = (size_t) ((2.0 + silenceSeconds) * kRate);
    Stereo s { std::vector<double> (n), std::vector<double> (n) };
    uint32_t seed = 7;
    for (size_t i = 0; i < n; ++i)
    {
        if (i >= (size_t) (1.0 * kRate) && i < (size_t) ((1.0 + silenceSeconds) * kRate))
            continue;
        seed = seed * 1664525u + 1013904223u;
        const double noise = ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.002;
        const double t = (double) (i % 12000) / kRate;
        const double tone = 0.8 * std::exp (-t * 25.0) * std::sin (2.0 * kPi * 60.0 * t);
        const double click = t < 0.004 ? 0.3 * noise / 0.002 : 0.0;
        s.left[i] = tone + click + noise;
        s.right[i] = 0.7 * tone - click + noise;
    }
    return s;
}

struct Scenario
{
    std::string name;
    EngineConfig config;
    // Applied to both engines at this sample (0: none): a structural change (a fade) or an output
    // control's glide, both of which the engine runs one sample at a time.
    size_t changeAt = 0;
    EngineConfig changed;
};

std::vector<Scenario> scenarios()
{
    auto general = [] (int32_t kind)
    {
        EngineConfig c = generalConfig (5);
        c.thresholdDb = -30.0;
        c.detectorKind = kind;
        return c;
    };
    auto drum = [] (int32_t mode)
    {
        EngineConfig c = generalConfig (5);
        c.mode = mode;
        c.thresholdDb = -30.0;
        c.bleed = 1.0;
        return c;
    };
    std::vector<Scenario> list {
        { "GeneralPeak", general (detectorPeak), 0, {} },
        { "GeneralRms", general (detectorRms), 0, {} },
        { "GeneralTransient", general (detectorTransient), 0, {} },
        { "Kick", drum (modeKick), 0, {} },
        { "Toms", drum (modeToms), 0, {} },
    };
    Scenario toDrums { "GeneralThenSnare", general (detectorPeak), 20000, drum (modeSnare) };
    Scenario mixGlide { "MixGlides", general (detectorPeak), 30000, general (detectorPeak) };
    mixGlide.changed.mix = 0.5;
    Scenario kickMix { "KickMixGlides", drum (modeKick), 30000, drum (modeKick) };
    kickMix.changed.mix = 0.3;
    list.push_back (toDrums);
    list.push_back (mixGlide);
    list.push_back (kickMix);
    return list;
}

/** The detector's level to the bit (what it hears and decides does not depend on chunks); the
    gains as closely as the engine's paths agree (a fade runs one sample at a time, the drum modes'
    settled chunks take their powers of ten in vectors). */
void expectSameMeters (const EngineMeters& a, const EngineMeters& b, const std::string& where)
{
    EXPECT_EQ (a.detectorLevelDb, b.detectorLevelDb) << where;
    EXPECT_NEAR (a.gainDb, b.gainDb, 1e-9) << where;
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_NEAR (a.bandGainsDb[k], b.bandGainsDb[k], 1e-9) << where << " band " << k;
        EXPECT_NEAR (a.bandGains[k], b.bandGains[k], 1e-12) << where << " band " << k;
    }
}

/** Feeds host blocks of the given size; one engine reports meters at the frame ends inside each
    block, the other is cut at them. Returns how many frames ended. */
size_t compareAtFrameEnds (const Scenario& sc, int32_t hostBlock)
{
    GateEngine inside, cut;
    for (auto* e : { &inside, &cut })
    {
        e->prepare (kRate, kBlock);
        e->applyConfig (sc.config);
    }
    // Silence short of the idle skip: how soon the skip starts depends on where chunks end.
    Stereo a = bursts (0.5), b = bursts (0.5);
    const size_t n = a.left.size();
    std::vector<int32_t> ends ((size_t) (kBlock / framePeriod + 2));
    std::vector<EngineMeters> meters (ends.size());
    int32_t framePosition = 0;
    size_t frames = 0;
    double peak = 0.0, largestDifference = 0.0;
    for (size_t start = 0; start < n; start += (size_t) hostBlock)
    {
        if (sc.changeAt > 0 && start <= sc.changeAt && sc.changeAt < start + (size_t) hostBlock)
            for (auto* e : { &inside, &cut })
                e->applyConfig (sc.changed);
        const auto len = (int32_t) std::min ((size_t) hostBlock, n - start);
        ChunkExtras extras;
        extras.ends = ends.data();
        extras.meters = meters.data();
        for (int32_t at = framePeriod - framePosition; at < len; at += framePeriod)
            ends[(size_t) extras.numEnds++] = at;
        ends[(size_t) extras.numEnds++] = len;
        inside.process (a.left.data() + start, a.right.data() + start, false, nullptr, nullptr, len, extras);

        for (int32_t k = 0, from = 0; k < extras.numEnds; from = ends[(size_t) k++])
        {
            const int32_t pieceLength = ends[(size_t) k] - from;
            cut.process (b.left.data() + start + (size_t) from, b.right.data() + start + (size_t) from, false, nullptr,
                         nullptr, pieceLength);
            expectSameMeters (meters[(size_t) k], cut.getMeters(),
                              sc.name + " block " + std::to_string (hostBlock) + " at "
                                  + std::to_string (start + (size_t) ends[(size_t) k]));
            framePosition += pieceLength;
            if (framePosition >= framePeriod)
            {
                framePosition = 0;
                ++frames;
            }
        }
        EXPECT_NEAR (inside.getMeters().gainDb, cut.getMeters().gainDb, 1e-9) << sc.name << " after the block";
        if (::testing::Test::HasFailure())
            return frames;
    }
    for (size_t i = 0; i < n; ++i)
    {
        peak = std::max ({ peak, std::abs (b.left[i]), std::abs (b.right[i]) });
        largestDifference = std::max (
            { largestDifference, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });
    }
    EXPECT_LE (largestDifference, 1e-12 * peak) << sc.name;
    return frames;
}
} // namespace

TEST (FrameMeters, EndsInsideAChunkReportWhatChunksCutThereReport)
{
    for (const auto& sc : scenarios())
        for (const int32_t hostBlock : { 512, 480, 64, 7 })
        {
            const size_t frames = compareAtFrameEnds (sc, hostBlock);
            EXPECT_GT (frames, (size_t) 900) << sc.name;
            if (::testing::Test::HasFailure())
                return;
        }
}

TEST (FrameMeters, InputCheckedByTheCallerSoundsAsTheEnginesOwnCheck)
{
    // What the caller's conversion pass leaves: every sample that was not finite is 0, and it says
    // whether any sample is non-zero. Silence too, so the idle skip sees the caller's word.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (const int32_t mode : { modeGeneral, modeKick })
    {
        EngineConfig c = generalConfig (5);
        c.mode = mode;
        c.thresholdDb = -30.0;
        c.bleed = 1.0;
        GateEngine own, checked;
        for (auto* e : { &own, &checked })
        {
            e->prepare (kRate, kBlock);
            e->applyConfig (c);
        }
        Stereo raw = bursts (1.2);
        for (size_t i = 0; i < raw.left.size(); i += 997)
        {
            raw.left[i] = i % 2 == 0 ? nan : inf;
            raw.right[i + 1] = -inf;
        }
        Stereo clean = raw;
        for (auto* x : { &clean.left, &clean.right })
            for (auto& v : *x)
                v = std::isfinite (v) ? v : 0.0;
        for (size_t start = 0; start < raw.left.size(); start += kBlock)
        {
            const auto len = (int32_t) std::min ((size_t) kBlock, raw.left.size() - start);
            own.process (raw.left.data() + start, raw.right.data() + start, false, nullptr, nullptr, len);
            ChunkExtras extras;
            extras.mainChecked = true;
            extras.mainNonZero = std::any_of (clean.left.begin() + (long) start,
                                              clean.left.begin() + (long) start + len,
                                              [] (double v) { return v != 0.0; })
                                 || std::any_of (clean.right.begin() + (long) start,
                                                 clean.right.begin() + (long) start + len,
                                                 [] (double v) { return v != 0.0; });
            checked.process (clean.left.data() + start, clean.right.data() + start, false, nullptr, nullptr, len,
                             extras);
        }
        EXPECT_EQ (raw.left, clean.left) << mode;
        EXPECT_EQ (raw.right, clean.right) << mode;
    }
}

TEST (FrameMeters, IdleChunksReportTheFloorAtEveryEnd)
{
    for (const int32_t mode : { modeGeneral, modeKick })
    {
        EngineConfig c = generalConfig (5);
        c.mode = mode;
        c.thresholdDb = -30.0;
        EngineRig rig (c);
        Stereo s = bursts (3.0);
        s.left.resize ((size_t) (4.0 * kRate));
        s.right.resize (s.left.size());
        rig.run (s);
        const EngineMeters before = rig.engine.getMeters();
        ASSERT_EQ (before.detectorLevelDb, -120.0) << mode;
        std::vector<double> l (kBlock, 0.0), r (kBlock, 0.0);
        const std::array<int32_t, 5> ends { 40, 160, 280, 400, kBlock };
        std::array<EngineMeters, 5> meters;
        ChunkExtras extras;
        extras.ends = ends.data();
        extras.meters = meters.data();
        extras.numEnds = (int32_t) ends.size();
        rig.engine.process (l.data(), r.data(), false, nullptr, nullptr, kBlock, extras);
        for (const auto& m : meters)
        {
            EXPECT_EQ (m.detectorLevelDb, -120.0) << mode;
            EXPECT_EQ (m.gainDb, before.gainDb) << mode;
            EXPECT_EQ (m.bandGains, before.bandGains) << mode;
        }
    }
}
