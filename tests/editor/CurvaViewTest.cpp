#include "ViewTestSupport.h"

#include "engine/GateCore.h"
#include "views/CurvaView.h"
#include "views/VelmoraLookAndFeel.h"

using namespace velmora;
using namespace velmora::viewtest;

namespace
{
constexpr int W = 238, H = 326;

struct CurveRig
{
    VelmoraAudioProcessor processor;
    CurvaView view { processor };

    CurveRig() { view.setSize (W, H); }

    CurvaView::Plot plot() { return { (float) W, plain (processor, ID::funcion) == 2.0f }; }

    /** The colour at an input level and an output level of the plot. */
    juce::Colour at (const juce::Image& image, double inDb, double outDb)
    {
        const auto p = plot();
        return image.getPixelAt ((int) p.xOf (inDb), (int) p.yOf (outDb));
    }
};
} // namespace

TEST (CurvaViewGeometry, SquarePlotAndTheBoostAxis)
{
    const CurvaView::Plot gate (238.0f, false), boost (238.0f, true);
    EXPECT_EQ (gate.r, juce::Rectangle<float> (12.0f, 30.0f, 214.0f, 214.0f));

    struct Case
    {
        const CurvaView::Plot& plot;
        double db;
        float x, y;
    };
    for (const auto& c :
         { Case { gate, -80.0, 12.0f, 244.0f }, Case { gate, 0.0, 226.0f, 30.0f }, Case { gate, -40.0, 119.0f, 137.0f },
           Case { boost, -80.0, 12.0f, 244.0f }, Case { boost, 24.0, 12.0f + 104.0f * 214.0f / 80.0f, 30.0f },
           Case { boost, 0.0, 226.0f, 244.0f - 80.0f * 214.0f / 104.0f } })
    {
        EXPECT_FLOAT_EQ (c.plot.xOf (c.db), c.x) << c.db;
        EXPECT_FLOAT_EQ (c.plot.yOf (c.db), c.y) << c.db;
    }
}

TEST (CurvaViewLevel, RisesAtOnceFallsByOnePointFivePerTick)
{
    auto holder = std::make_unique<CurveRig>();
    auto& rig = *holder;
    struct Step
    {
        float loudest, expected;
    };
    const Step steps[] = {
        { -120.0f, -120.0f }, { -30.0f, -30.0f }, { -50.0f, -31.5f }, { -20.0f, -20.0f }, { -200.0f, -21.5f }
    };
    for (const auto& s : steps)
    {
        rig.view.followLevel (s.loudest);
        EXPECT_FLOAT_EQ (rig.view.getCurveLevel(), s.expected) << s.loudest;
    }
    rig.view.setCurveLevel (-119.0f);
    rig.view.followLevel (-300.0f);
    EXPECT_FLOAT_EQ (rig.view.getCurveLevel(), -120.0f);
}

TEST (CurvaViewDrawing, CurveComesFromTheEngineFunction)
{
    // BOOST: threshold -40, ratio 10 and at most +24 dB: the curve leaves the unity line at the
    // threshold and reaches the top of the +24 dB axis.
    auto holder = std::make_unique<CurveRig>();
    auto& rig = *holder;
    setPlain (rig.processor, ID::funcion, 2.0f);
    setPlain (rig.processor, ID::subida, 24.0f);
    setPlain (rig.processor, ID::ratioSubir, 10.0f);
    const auto curve = CurvaView::readCurve (rig.processor);
    const auto image = paintAt (rig.view);
    const auto lilac = [] (juce::Colour c) { return near (c, Palette::lilac, 40); };

    for (const double level : { -70.0, -50.0, -39.0, -37.5, -30.0, -10.0, -1.0 })
        EXPECT_TRUE (lilac (rig.at (image, level, level + computeStaticGain (curve, level, -40.0)))) << level;
    // Off the steep part, 6 dB under the curve is plot background.
    for (const double level : { -70.0, -50.0, -30.0, -10.0, -1.0 })
        EXPECT_FALSE (lilac (rig.at (image, level, level + computeStaticGain (curve, level, -40.0) - 6.0))) << level;
    EXPECT_NEAR (-1.0 + computeStaticGain (curve, -1.0, -40.0), 23.0, 1.0e-9);
}

TEST (CurvaViewDrawing, ClosingCurveOnlyInGateWithTolerance)
{
    // The grey curve is the main one 6 dB further left: its drop passes -46 dB at -62 dB out.
    struct Case
    {
        int function;
        float tolerance;
        bool grey;
    };
    for (const auto& c :
         { Case { 0, 6.0f, true }, Case { 0, 0.0f, false }, Case { 1, 6.0f, false }, Case { 2, 6.0f, false } })
    {
        auto holder = std::make_unique<CurveRig>();
        auto& rig = *holder;
        setPlain (rig.processor, ID::funcion, (float) c.function);
        setPlain (rig.processor, ID::tolerancia, c.tolerance);
        const auto image = paintAt (rig.view);
        const auto p = rig.plot();
        bool found = false;
        for (int dx = -1; dx <= 1; ++dx)
            found = found || near (image.getPixelAt ((int) p.xOf (-46.0) + dx, (int) p.yOf (-62.0)), Palette::grey, 30);
        EXPECT_EQ (found, c.grey) << c.function << " " << c.tolerance;
    }
}

TEST (CurvaViewDrawing, NoDotAtTheFloor)
{
    // Levels at or below -80 dB draw no dot: the plot is the same at -120 and -80, and not at -79
    // (an open gate from -80 dB up puts that dot inside the plot).
    auto holder = std::make_unique<CurveRig>();
    auto& rig = *holder;
    setPlain (rig.processor, ID::umbral, -80.0f);
    const auto plotArea = rig.plot().r.toNearestInt();
    rig.view.setCurveLevel (-120.0f);
    const auto floor = paintAt (rig.view);
    rig.view.setCurveLevel (-80.0f);
    EXPECT_FALSE (differIn (floor, paintAt (rig.view), plotArea));
    rig.view.setCurveLevel (-79.0f);
    EXPECT_TRUE (differIn (floor, paintAt (rig.view), plotArea));
}

TEST (CurvaViewDrawing, DotSitsOnTheCurveAndStaysInsideThePlot)
{
    auto holder = std::make_unique<CurveRig>();
    auto& rig = *holder;
    rig.view.setCurveLevel (-20.0f); // open gate: unity
    const auto image = paintAt (rig.view);
    EXPECT_TRUE (near (rig.at (image, -20.0, -20.0), Palette::text, 40));

    // Above 0 dB: at the right edge, at the height of its output (BOOST +12 dB gives +18 dB),
    // cut by the plot's edge.
    setPlain (rig.processor, ID::funcion, 2.0f);
    rig.view.setCurveLevel (6.0f);
    const auto hot = paintAt (rig.view);
    const auto p = rig.plot();
    EXPECT_TRUE (near (hot.getPixelAt ((int) p.r.getRight() - 2, (int) p.yOf (18.0)), Palette::text, 40));
    EXPECT_FALSE (near (hot.getPixelAt ((int) p.r.getRight() + 2, (int) p.yOf (18.0)), Palette::text, 40));
}

TEST (CurvaViewPictures, Functions)
{
    const EnglishForPictures english;
    struct Case
    {
        const char* name;
        int function;
        float tolerance, knee, level;
        float scale;
    };
    const Case cases[] = {
        { "curve-gate-tolerance", 0, 6.0f, 0.0f, -31.0f, 1.0f }, { "curve-gate-knee-x2", 0, 0.0f, 12.0f, -45.0f, 2.0f },
        { "curve-duck", 1, 0.0f, 6.0f, -12.0f, 1.0f },           { "curve-boost", 2, 0.0f, 0.0f, -20.0f, 1.0f },
        { "curve-gate-silence", 0, 0.0f, 0.0f, -120.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto holder = std::make_unique<CurveRig>();
        auto& rig = *holder;
        setPlain (rig.processor, ID::funcion, (float) c.function);
        setPlain (rig.processor, ID::tolerancia, c.tolerance);
        setPlain (rig.processor, ID::rodilla, c.knee);
        setPlain (rig.processor, ID::ratio, c.function == 1 ? 4.0f : 100.0f);
        setPlain (rig.processor, ID::umbral, -30.0f);
        rig.view.setCurveLevel (c.level);
        const auto image = paintAt (rig.view, c.scale);
        savePicture (image, c.name);

        // The lilac curve where the engine's curve puts each level, and not 12 dB above it, away from
        // the threshold's steep part; the dot on it; the grey closing curve only with tolerance.
        const auto plot = rig.plot();
        const auto curve = CurvaView::readCurve (rig.processor);
        const auto point = [&] (double in, double out)
        { return juce::Point<float> (plot.xOf (in), plot.yOf (out)) * c.scale; };
        int checked = 0;
        for (const double in : { -75.0, -60.0, -45.0, -20.0, -12.0, -4.0 })
        {
            const double out = in + computeStaticGain (curve, in, -30.0);
            if (std::abs (in + 30.0) < 8.0 || std::abs (in - c.level) < 5.0 || out < -78.0 || out > plot.topDb - 2.0)
                continue; // steep, under the dot, or outside the plot
            ++checked;
            EXPECT_TRUE (nearAround (image, point (in, out), Palette::lilac)) << c.name << " " << in;
            EXPECT_FALSE (nearAround (image, point (in, out + 12.0), Palette::lilac)) << c.name << " " << in;
        }
        EXPECT_GE (checked, 2) << c.name;
        const double dotOut = c.level + computeStaticGain (curve, c.level, -30.0);
        if (c.level > -80.0f && dotOut > -78.0)
        {
            EXPECT_TRUE (nearAround (image, point (c.level, dotOut), Palette::text, 30)) << c.name;
        }
        // The closing curve's rise at its own threshold, 6 dB under the main one's, clear of both the
        // unity line and the main curve.
        EXPECT_EQ (nearAround (image, point (-36.0, -55.0), Palette::grey, 40), c.tolerance > 0.0f) << c.name;
    }
}
