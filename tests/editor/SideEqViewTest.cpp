/*
 * Tests SideEqView in four parts: the plot's mapping between frequency or gain and pixels, hit
 * testing of its four nodes, the response it designs from EqSettings, and its mouse handling. Each
 * case builds a fresh EqRig, which holds a processor and a view of 320 x 196. The rig goes into a
 * window only when mouse events are needed, and the window is destroyed before the view. HostEars
 * records each parameter's gesture begins, ends and changes, so each interaction can be checked to
 * open and close exactly the gestures it should. The picture tests paint the view, save the image,
 * and read pixels at node centres and along the curve.
 */
#include "ViewTestSupport.h"

#include "views/SideEqView.h"
#include "views/VelmoraLookAndFeel.h"

using namespace velmora;
using namespace velmora::viewtest;

namespace
{
// 300 pixels of plot: 100 per decade; 160 high: 80 pixels for 24 dB, 0 dB at y 108.
constexpr int W = 320, H = 196;

struct EqRig
{
    // Members are constructed in declaration order, so the processor exists before the view that
    // is built on it.
    VelmoraAudioProcessor processor;
    SideEqView view { processor };
    std::unique_ptr<OnScreen> screen;

    EqRig() { view.setSize (W, H); }

    /** In a window, for mouse events; gone before the view. */
    void showOnScreen() { screen = std::make_unique<OnScreen> (view); }

    // The Plot works out its own margins from the full view size.
    SideEqView::Plot plot() const { return { (float) W, (float) H }; }

    juce::Point<float> node (int n) const
    {
        // Node positions come from the same settings the view reads, so presses land where the
        // view draws the node.
        return SideEqView::nodePosition (plot(), SideEqView::readSettings (processor), n);
    }
};

// Each case gets its own rig, so parameter changes never carry from one case to the next.
std::unique_ptr<EqRig> makeRig() { return std::make_unique<EqRig>(); }

} // namespace

//==============================================================================
TEST (SideEqViewGeometry, ScalesAndTheirInverses)
{
    const SideEqView::Plot p ((float) W, (float) H);
    EXPECT_FLOAT_EQ (p.pw, 300.0f);
    EXPECT_FLOAT_EQ (p.ph, 160.0f);
    // x = 10 + 100 x log10 (hz / 20), so 2000 Hz gives 10 + 200 = 210. y = 108 - dB x 80 / 24, so
    // -12 dB gives 148.
    EXPECT_FLOAT_EQ (p.y0, 108.0f);

    struct Case
    {
        double hz;
        float x;
    };
    for (const auto& c :
         { Case { 20.0, 10.0f }, Case { 200.0, 110.0f }, Case { 2000.0, 210.0f }, Case { 20000.0, 310.0f } })
    {
        EXPECT_NEAR (p.xOfFrequency (c.hz), c.x, 1.0e-3) << c.hz;
        // The frequency tolerance is relative, since one pixel spans many more hertz at the top
        // decade.
        EXPECT_NEAR (p.frequencyOfX (c.x), c.hz, c.hz * 1.0e-5) << c.hz;
    }
    struct Gain
    {
        double db;
        float y;
    };
    for (const auto& c : { Gain { 24.0, 28.0f }, Gain { 0.0, 108.0f }, Gain { -12.0, 148.0f }, Gain { -24.0, 188.0f } })
    {
        EXPECT_NEAR (p.yOfGain (c.db), c.y, 1.0e-4) << c.db;
        EXPECT_NEAR (p.gainOfY (c.y), c.db, 1.0e-4) << c.db;
    }
}

TEST (SideEqViewHitTest, NearestNodeWithinTenPixelsTiesToTheLowerNode)
{
    const SideEqView::Plot p ((float) W, (float) H);
    EqSettings s;
    s.lowCutHz = 200.0; // x 110, y 108
    s.bell1Hz = 200.0; // the low cut's spot
    s.bell1Db = 0.0;
    s.bell2Hz = 2000.0; // x 210, y 48
    s.bell2Db = 18.0;
    s.highCutHz = 2000.0; // x 210, y 108

    struct Case
    {
        const char* what;
        float x, y;
        int node;
    };
    // The radius is strict: a point exactly 10 pixels away misses. At (210, 57.5) bell 2 is 9.5
    // away, while the high cut is 50.5 away.
    const Case cases[] = {
        { "low cut and bell 1 on one spot", 110.0f, 108.0f, 0 },
        { "just inside the radius", 119.9f, 108.0f, 0 },
        { "on the radius", 120.0f, 108.0f, -1 },
        { "bell 2", 210.0f, 48.0f, 2 },
        { "bell 2 from below", 210.0f, 57.5f, 2 },
        { "high cut", 213.0f, 104.0f, 3 },
        { "between nothing", 160.0f, 80.0f, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SideEqView::nodeAt (p, s, { c.x, c.y }), c.node) << c.what;

    // Nearer to one of two close nodes: that one; on one spot: the lower one.
    s.bell2Db = 0.0;
    // 0.08 decade is 8 pixels, which puts bell 2 at x 218. At 213 the high cut is 3 away and bell
    // 2 is 5; at 216 they are 6 and 2.
    s.bell2Hz = 2000.0 * std::pow (10.0, 0.08); // 8 pixels right of the high cut
    EXPECT_EQ (SideEqView::nodeAt (p, s, { 213.0f, 108.0f }), 3);
    EXPECT_EQ (SideEqView::nodeAt (p, s, { 216.0f, 108.0f }), 2);
    s.highCutHz = s.bell2Hz;
    // Both nodes now sit at (218, 108), equally far from the point, so the lower index, 2, wins.
    EXPECT_EQ (SideEqView::nodeAt (p, s, { 218.0f, 110.0f }), 2);
}

//==============================================================================
TEST (SideEqViewResponse, FromTheEngineDesign)
{
    EqSettings s; // everything off: flat
    const auto flat = SideEqView::Response::design (s, 48000.0);
    // With no active section the magnitude is exactly 0 dB, not merely near it.
    EXPECT_EQ (flat.count, 0);
    for (const double hz : { 20.0, 1000.0, 20000.0 })
        EXPECT_EQ (flat.magnitudeDb (hz), 0.0);

    // Nodes count whether or not the whole EQ is on.
    s.bell1On = true;
    s.bell1Hz = 1000.0;
    s.bell1Db = 12.0;
    s.lowCutOn = true;
    s.lowCutHz = 100.0;
    const auto shaped = SideEqView::Response::design (s, 48000.0);
    EXPECT_EQ (shaped.count, 2);
    EXPECT_NEAR (shaped.magnitudeDb (1000.0), 12.0, 0.1);
    // The sections add up in dB: a fourth-order Butterworth low cut is 3 dB down at its corner
    // and 24.1 dB down an octave below.
    auto bellOnly = s;
    bellOnly.lowCutOn = false;
    const auto bell = SideEqView::Response::design (bellOnly, 48000.0);
    // Subtracting the bell-only response isolates the low cut's share at these frequencies.
    EXPECT_NEAR (shaped.magnitudeDb (100.0) - bell.magnitudeDb (100.0), -3.01, 0.2);
    EXPECT_NEAR (shaped.magnitudeDb (50.0) - bell.magnitudeDb (50.0), -24.1, 0.3);
}

TEST (SideEqViewResponse, FlatFromNearlyHalfTheRate)
{
    EqSettings s;
    s.highCutOn = true;
    s.highCutHz = 1000.0;
    const auto r = SideEqView::Response::design (s, 16000.0);
    // From 0.49 x rate upwards the response reads exactly 0 dB: 7840 Hz at 16 kHz and 21609 Hz at
    // 44.1 kHz. Just below that, the 1 kHz high cut still shows deep attenuation.
    EXPECT_EQ (r.magnitudeDb (7840.0), 0.0); // 0.49 x 16 kHz
    EXPECT_LT (r.magnitudeDb (7800.0), -40.0);
    const auto r441 = SideEqView::Response::design (s, 44100.0);
    EXPECT_EQ (r441.magnitudeDb (21609.0), 0.0);
    EXPECT_LT (r441.magnitudeDb (20000.0), -80.0);
}

TEST (SideEqViewResponse, CurveFollowsEveryChangeBetweenPaints)
{
    // The response is kept between paints: a change of a setting or of the size must still
    // redraw it. Checked 10 pixels left of a bell at 2 kHz, clear of its node.
    auto rig = makeRig();
    auto& p = rig->processor;
    setPlain (p, ID::eqOn, 1.0f);
    setPlain (p, ID::eqC1Hz, 2000.0f);

    // Whether the lilac curve passes within a pixel of the point, at the plot's column 10 px left of the node.
    const auto curveNear = [&rig] (const juce::Image& image, double db)
    {
        const auto plot = SideEqView::Plot ((float) rig->view.getWidth(), (float) rig->view.getHeight());
        const int x = juce::roundToInt (plot.xOfFrequency (2000.0)) - 10;
        // Each check looks at a three-by-two block of pixels, so a curve drawn with antialiasing
        // is still found.
        const int y = (int) plot.yOfGain (db);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = 0; dx <= 1; ++dx)
                if (near (image.getPixelAt (x + dx, y + dy), Palette::lilac, 30))
                    return true;
        return false;
    };
    const auto expectedDb = [&rig]
    {
        const auto plot = SideEqView::Plot ((float) rig->view.getWidth(), (float) rig->view.getHeight());
        const double hz = plot.frequencyOfX ((float) (juce::roundToInt (plot.xOfFrequency (2000.0)) - 10));
        // The expected value is designed at 48 kHz, the rate the view's curve is checked against
        // here.
        return SideEqView::Response::design (SideEqView::readSettings (rig->processor), 48000.0).magnitudeDb (hz);
    };

    EXPECT_TRUE (curveNear (paintAt (rig->view), 0.0));
    // Bell 1 is switched on at +12 dB; 10 pixels, a tenth of a decade, to the left it still reads
    // above 8 dB.
    setPlain (p, ID::eqC1, 1.0f);
    setPlain (p, ID::eqC1Db, 12.0f);
    const double up = expectedDb();
    EXPECT_GT (up, 8.0);
    const auto raised = paintAt (rig->view);
    EXPECT_TRUE (curveNear (raised, up));
    EXPECT_FALSE (curveNear (raised, 0.0));

    setPlain (p, ID::eqC1Db, -12.0f);
    const auto lowered = paintAt (rig->view);
    EXPECT_TRUE (curveNear (lowered, expectedDb()));
    EXPECT_FALSE (curveNear (lowered, up));

    // A wider view moves the plot, so the expected gain is worked out again, and the painted curve
    // must follow the new size.
    rig->view.setSize (W + 100, H);
    const double wide = expectedDb();
    EXPECT_TRUE (curveNear (paintAt (rig->view), wide));
}

//==============================================================================
TEST (SideEqViewMouse, ClickSwitchesNodeAndEqOnThenDragsIt)
{
    auto rig = makeRig();
    auto view = paintAt (rig->view);
    const auto flatPoint = juce::Point<int> (20, 108); // 25 Hz, far from every shape: 0 dB
    EXPECT_TRUE (near (view.getPixelAt (flatPoint.x, flatPoint.y), Palette::grey, 30));

    HostEars ears (rig->processor);
    rig->showOnScreen();
    Mouse mouse (rig->view);
    // Pressing node 1 switches both bell 1 and the EQ on, each in a closed gesture. The frequency
    // and gain gestures stay open for the drag.
    mouse.press (rig->node (1));
    EXPECT_EQ (rig->view.getDragNode(), 1);
    EXPECT_EQ (plain (rig->processor, ID::eqOn), 1.0f);
    EXPECT_EQ (plain (rig->processor, ID::eqC1), 1.0f);
    EXPECT_EQ (ears.of (ID::eqOn).begins, 1);
    EXPECT_EQ (ears.of (ID::eqOn).ends, 1);
    EXPECT_EQ (ears.of (ID::eqC1Hz).begins, 1);
    EXPECT_EQ (ears.of (ID::eqC1Db).begins, 1);

    // Two moves give two changes each. The release point (210, 68) is 2000 Hz and (108 - 68) x 24
    // / 80 = 12 dB.
    mouse.drag ({ 150.0f, 90.0f });
    mouse.drag ({ 210.0f, 68.0f });
    mouse.release ({ 210.0f, 68.0f });
    EXPECT_EQ (rig->view.getDragNode(), -1);
    EXPECT_NEAR (plain (rig->processor, ID::eqC1Hz), 2000.0f, 0.5f);
    EXPECT_NEAR (plain (rig->processor, ID::eqC1Db), 12.0f, 1.0e-4);
    for (const char* id : { ID::eqC1Hz, ID::eqC1Db })
    {
        EXPECT_EQ (ears.of (id).begins, 1) << id;
        EXPECT_EQ (ears.of (id).ends, 1) << id;
        EXPECT_EQ (ears.of (id).changes, 2) << id;
    }
    // No parameter besides these four was touched.
    EXPECT_EQ (ears.touched(), ids ({ ID::eqOn, ID::eqC1, ID::eqC1Hz, ID::eqC1Db }));

    view = paintAt (rig->view);
    EXPECT_TRUE (near (view.getPixelAt (flatPoint.x, flatPoint.y), Palette::lilac, 30));
}

TEST (SideEqViewMouse, DoubleClickSwitchesOnlyTheNodeOff)
{
    auto rig = makeRig();
    HostEars ears (rig->processor);
    rig->showOnScreen();
    Mouse mouse (rig->view);
    // From all off: the first click switches the node and the EQ on, the double-click the node off.
    mouse.doubleClick (rig->node (2));
    EXPECT_EQ (plain (rig->processor, ID::eqC2), 0.0f);
    EXPECT_EQ (plain (rig->processor, ID::eqOn), 1.0f);
    EXPECT_EQ (ears.of (ID::eqC2).begins, 2);
    EXPECT_EQ (ears.of (ID::eqOn).begins, 1); // the second press is not a new click
    EXPECT_TRUE (ears.gesturesClosed());
    EXPECT_EQ (rig->view.getDragNode(), -1);

    // The node stays where it was.
    EXPECT_EQ (plain (rig->processor, ID::eqC2Hz), 3000.0f);
    EXPECT_EQ (plain (rig->processor, ID::eqC2Db), 0.0f);
}

TEST (SideEqViewMouse, CutsMoveOnlySidewaysWithinTheirRanges)
{
    // Every drag ends 60 pixels under its node; x of NaN: straight down.
    const float down = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        int node;
        float x;
        float hz;
    };
    // Cuts ignore the 60-pixel drop and keep only their frequency, clamped to 20-1000 Hz for the
    // low cut and 1000-20000 Hz for the high cut. A straight drop leaves them at 80 Hz and 12 kHz.
    // Bells clamp to 20 Hz and 20 kHz.
    const Case cases[] = {
        { 0, down, 80.0f },      { 0, -400.0f, 20.0f },    { 0, 2000.0f, 1000.0f }, { 3, down, 12000.0f },
        { 3, -400.0f, 1000.0f }, { 3, 2000.0f, 20000.0f }, { 1, -400.0f, 20.0f },   { 2, 2000.0f, 20000.0f },
    };
    for (const auto& c : cases)
    {
        auto rig = makeRig();
        HostEars ears (rig->processor);
        const auto& node = SideEqView::nodes[(size_t) c.node];
        const auto from = rig->node (c.node);
        const juce::Point<float> to (std::isnan (c.x) ? from.x : c.x, from.y + 60.0f);
        rig->showOnScreen();
        Mouse mouse (rig->view);
        dragThrough (mouse, from, { to });

        EXPECT_NEAR (plain (rig->processor, node.frequencyId), c.hz, 0.5f) << c.node << " " << c.x;
        if (node.gainId == nullptr)
            EXPECT_EQ (ears.touched(), ids ({ ID::eqOn, node.switchId, node.frequencyId }));
        else
            EXPECT_NEAR (plain (rig->processor, node.gainId), -18.0f, 1.0e-4);
        EXPECT_TRUE (ears.gesturesClosed());
    }
}

TEST (SideEqViewMouse, WheelWidensOrNarrowsBellsOnly)
{
    struct Case
    {
        int node;
        float delta;
        bool reversed;
        float q;
    };
    // Wheeling up over bell 1 widens it to Q 0.87... no: a delta of 0.1 gives Q 1.15 and -0.1
    // gives 0.87. A reversed wheel flips the direction, and a zero delta leaves Q at 1.0 with no
    // gesture at all.
    const Case cases[] = {
        { 1, 0.1f, false, 1.15f }, { 1, -0.1f, false, 0.87f }, { 2, 0.1f, true, 0.87f },
        { 2, -0.1f, true, 1.15f }, { 1, 0.0f, false, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto rig = makeRig();
        HostEars ears (rig->processor);
        rig->showOnScreen();
        Mouse (rig->view).wheel (rig->node (c.node), c.delta, c.reversed);
        const char* q = SideEqView::nodes[(size_t) c.node].qId;
        EXPECT_NEAR (plain (rig->processor, q), c.q, 1.0e-5) << c.node << " " << c.delta << " " << c.reversed;
        EXPECT_EQ (ears.of (q).begins, c.delta != 0.0f ? 1 : 0);
        EXPECT_TRUE (ears.gesturesClosed());
    }

    // Over a cut, or over nothing, the wheel does nothing.
    auto rig = makeRig();
    HostEars ears (rig->processor);
    rig->showOnScreen();
    Mouse mouse (rig->view);
    // The cuts have no Q, so the wheel over them, or over empty plot, touches nothing.
    mouse.wheel (rig->node (0), 0.1f);
    mouse.wheel (rig->node (3), -0.1f);
    mouse.wheel ({ 160.0f, 40.0f }, 0.1f);
    EXPECT_TRUE (ears.touched().isEmpty());
}

TEST (SideEqViewMouse, HandOverNodes)
{
    auto rig = makeRig();
    rig->showOnScreen();
    Mouse mouse (rig->view);
    hover (mouse, rig->node (3));
    EXPECT_TRUE (rig->view.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    hover (mouse, { 160.0f, 40.0f });
    EXPECT_TRUE (rig->view.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor));
    hover (mouse, rig->node (1));
    // The hand shows over a node and goes back to normal both over empty plot and once the pointer
    // leaves the view.
    hover (mouse, { -4.0f, -4.0f });
    EXPECT_TRUE (rig->view.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

//==============================================================================
TEST (SideEqViewPictures, NodesOnAndOff)
{
    const EnglishForPictures english;
    // The advanced panel gives the view 284 x 136.
    struct Case
    {
        const char* name;
        bool on, lowCut, bell1, bell2, highCut;
        float scale;
    };
    const Case cases[] = {
        { "eq-all-off", false, false, false, false, false, 1.0f },
        { "eq-on-all-nodes", true, true, true, true, true, 1.0f },
        { "eq-on-all-nodes-x2", true, true, true, true, true, 2.0f },
        { "eq-off-nodes-on", false, true, false, true, false, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto rig = makeRig();
        rig->view.setSize (284, 136);
        auto& p = rig->processor;
        setPlain (p, ID::eqOn, c.on);
        setPlain (p, ID::eqGraves, c.lowCut);
        setPlain (p, ID::eqC1, c.bell1);
        setPlain (p, ID::eqC2, c.bell2);
        setPlain (p, ID::eqAgudos, c.highCut);
        setPlain (p, ID::eqGravesHz, 60.0f);
        setPlain (p, ID::eqC1Db, -9.0f);
        setPlain (p, ID::eqC1Q, 2.5f);
        setPlain (p, ID::eqC2Db, 10.0f);
        setPlain (p, ID::eqAgudosHz, 9000.0f);
        // The image is painted at c.scale, so every point taken from the plot is multiplied by it
        // before reading pixels.
        const auto image = paintAt (rig->view, c.scale);
        savePicture (image, c.name);

        // Nodes: a filled disc when on (bright only with the EQ on), a ring with the plot showing
        // through when off. The curve, lilac only with the EQ on, at the response of the nodes that
        // are on, checked at 200 Hz, clear of every node.
        const SideEqView::Plot plot (284.0f, 136.0f);
        const auto settings = SideEqView::readSettings (p);
        const bool nodeOn[] = { c.lowCut, c.bell1, c.bell2, c.highCut };
        for (int n = 0; n < SideEqView::numNodes; ++n)
        {
            const auto centre = SideEqView::nodePosition (plot, settings, n) * c.scale;
            const auto pixel = image.getPixelAt ((int) centre.x, (int) centre.y);
            // An on node's centre is text-coloured with the EQ on and dim without it. An off node
            // is a ring, so its centre matches neither colour.
            const bool filled = near (pixel, c.on ? Palette::text : Palette::textDim, 12);
            const bool dimOrBright = near (pixel, Palette::textDim, 12) || near (pixel, Palette::text, 12);
            EXPECT_EQ (nodeOn[n] ? filled : ! dimOrBright, true)
                << c.name << " node " << n << " " << pixel.toDisplayString (true);
        }
        // 200 Hz is checked because it lies clear of every node with these settings.
        const double db = SideEqView::Response::design (settings, 48000.0).magnitudeDb (200.0);
        const auto onCurve = juce::Point<float> (plot.xOfFrequency (200.0), plot.yOfGain (db)) * c.scale;
        EXPECT_TRUE (nearAround (image, onCurve, c.on ? Palette::lilac : Palette::grey, 30)) << c.name;
        if (! c.on)
        {
            EXPECT_FALSE (nearAround (image, onCurve, Palette::lilac, 30)) << c.name;
        }
        // Eight dB above the curve, neither curve colour may appear, so the curve is drawn at the
        // response and nowhere near it.
        const auto offCurve = juce::Point<float> (plot.xOfFrequency (200.0), plot.yOfGain (db + 8.0)) * c.scale;
        EXPECT_FALSE (nearAround (image, offCurve, Palette::lilac, 30)
                      || nearAround (image, offCurve, Palette::grey, 30))
            << c.name;
    }
}
