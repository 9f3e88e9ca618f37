/*
 * Tests the waveform view: its geometry, hit testing of the threshold, tolerance and strip lines,
 * dragging them as host gestures, hovering, and painting from a HistoryRing of display frames.
 * WaveRig owns the processor, the ring the view reads and, when mouse events are needed, a window
 * around the view. Frames come from frame or fillWithBursts and are pushed before painting; the
 * drawing tests then compare chosen pixels or pixel counts against palette colours, and the
 * picture tests also save the images. The ring's own wrapping and saturation are tested at the
 * end.
 */
#include "ViewTestSupport.h"

#include "views/VelmoraLookAndFeel.h"
#include "views/WaveView.h"

#include <cmath>

using namespace velmora;
using namespace velmora::viewtest;

namespace
{
// The layout's size of the view.
constexpr float W = 626.0f, H = 326.0f;

// Members are built in order, so the ring exists before the view that keeps its address, and the
// window, declared last, is destroyed first.
struct WaveRig
{
    VelmoraAudioProcessor processor;
    HistoryRing ring;
    WaveView view { processor, &ring };
    std::unique_ptr<OnScreen> screen;

    WaveRig() { view.setSize ((int) W, (int) H); }

    /** In a window, for mouse events; gone before the view. */
    void showOnScreen() { screen = std::make_unique<OnScreen> (view); }

    // The same geometry the view uses at its fixed size, so tests can turn decibels into the
    // pixels they press or sample.
    WaveView::Geometry geometry() const { return { W, H }; }

    void setFunction (int mode, int function)
    {
        setPlain (processor, ID::modo, (float) mode);
        setPlain (processor, ID::funcion, (float) function);
    }
};

// Builds a frame with symmetric input and output peaks and the same gain in all four bands; the
// detector defaults to −120 dB.
DisplayFrame frame (float inPeak, float outPeak, float gainDb, float detectorDb = -120.0f)
{
    DisplayFrame f;
    f.inMax = inPeak;
    f.inMin = -inPeak;
    f.outMax = outPeak;
    f.outMin = -outPeak;
    f.gainDb = gainDb;
    f.detectorDb = detectorDb;
    f.bandDb = { gainDb, gainDb, gainDb, gainDb };
    return f;
}

/** A few seconds of something that comes and goes: bursts that the gate lets through and
    quiet between them that it lowers. */
void fillWithBursts (HistoryRing& ring, int frames, bool boost)
{
    for (int i = 0; i < frames; ++i)
    {
        // The pattern repeats every 160 frames: a decaying burst over the first 30 % of the
        // period, low noise of 0.01 to 0.03 after it.
        const float phase = (float) (i % 160) / 160.0f;
        const float in = phase < 0.3f ? 0.7f * std::exp (-6.0f * phase) : 0.02f + 0.01f * std::sin ((float) i);
        const bool open = phase < 0.35f;
        // The gate stays open until 35 % of the period, then its gain falls to −30 dB over the
        // next 20 frames; in boost mode open frames get +9 dB and the rest none.
        const float gain = boost ? (open ? 9.0f : 0.0f)
                                 : (open ? 0.0f : -30.0f * std::min (1.0f, (phase - 0.35f) * 8.0f));
        // The detector reads 3 dB under the input level.
        ring.push (frame (in, in * std::pow (10.0f, gain / 20.0f), gain, 20.0f * std::log10 (in) - 3.0f));
    }
}
} // namespace

//==============================================================================
TEST (WaveViewGeometry, LevelScaleAndItsInverse)
{
    // The plot is 570 px wide from x 10, and the wave area 234 px tall from y 30, centred at 147;
    // the strip takes y 272 to 316.
    const WaveView::Geometry g (W, H);
    EXPECT_FLOAT_EQ (g.pw, 570.0f);
    EXPECT_FLOAT_EQ (g.wh, 234.0f);
    EXPECT_FLOAT_EQ (g.c, 147.0f);
    EXPECT_FLOAT_EQ (g.st, 272.0f);
    EXPECT_FLOAT_EQ (g.sh, 44.0f);

    struct Case
    {
        float db, y;
    };
    // yOf maps 0 dB to the top at 30 and −80 dB to the centre at 147, 1.4625 px per dB, so −40
    // lands at 30 + 58.5 = 88.5; values above 0 or below −80 are clamped.
    for (const auto& c : { Case { 0.0f, 30.0f }, Case { -40.0f, 88.5f }, Case { -80.0f, 147.0f }, Case { 12.0f, 30.0f },
                           Case { -100.0f, 147.0f } })
        EXPECT_FLOAT_EQ (g.yOf (c.db), c.y) << c.db;

    // dbOf reads both halves alike and does not clamp: above the area asks for more than 0 dB.
    struct Inverse
    {
        float y, db;
    };
    // The lower half mirrors the upper about 147: 264 and 205.5 read like 30 and 88.5; 18.3 lies
    // 11.7 px above the top, which is +8 dB.
    for (const auto& c : { Inverse { 30.0f, 0.0f }, Inverse { 264.0f, 0.0f }, Inverse { 88.5f, -40.0f },
                           Inverse { 205.5f, -40.0f }, Inverse { 147.0f, -80.0f }, Inverse { 18.3f, 8.0f } })
        EXPECT_NEAR (g.dbOf (c.y), c.db, 1.0e-3) << c.y;
}

TEST (WaveViewGeometry, TinySizesCollapseWithoutNegativeAreas)
{
    for (const auto& size :
         { juce::Point<float> (0.0f, 0.0f), juce::Point<float> (40.0f, 50.0f), juce::Point<float> (60.0f, 100.0f) })
    {
        // Even at zero size the derived widths and heights stay at 0 or above.
        const WaveView::Geometry g (size.x, size.y);
        EXPECT_GE (g.pw, 0.0f);
        EXPECT_GE (g.wh, 0.0f);
        EXPECT_GE (g.sh, 0.0f);
        EXPECT_GE (g.st, 0.0f);
    }
}

TEST (WaveViewGeometry, ColumnsAndLatencyFrames)
{
    // A frame here is 2.5 ms: 240 samples at 48 kHz are 5 ms, two frames, and 441 at 44.1 kHz are
    // 10 ms, four.
    EXPECT_EQ (WaveView::latencyFrames (240, 48000.0), 2);
    EXPECT_EQ (WaveView::latencyFrames (0, 48000.0), 0);
    EXPECT_EQ (WaveView::latencyFrames (4800, 48000.0), 40);
    EXPECT_EQ (WaveView::latencyFrames (441, 44100.0), 4);

    struct Case
    {
        int count, delay;
        float pw;
        int columns;
    };
    // Each column takes two frames after the delay, capped by the whole plot width: (4 − 2) / 2 =
    // 1, (700 − 40) / 2 = 330, and 4096 frames fill all 570 columns even when the width is 570.5.
    for (const auto& c :
         { Case { 0, 0, 570.0f, 0 }, Case { 1, 2, 570.0f, 0 }, Case { 3, 2, 570.0f, 0 }, Case { 4, 2, 570.0f, 1 },
           Case { 4096, 0, 570.0f, 570 }, Case { 4096, 40, 570.5f, 570 }, Case { 700, 40, 570.0f, 330 } })
        EXPECT_EQ (WaveView::columnCount (c.count, c.delay, c.pw), c.columns) << c.count << " " << c.delay;
}

TEST (WaveViewHitTest, TargetsByFunction)
{
    const WaveView::Geometry g (W, H);
    // Default settings give GENERAL mode with the gate, a −40 dB threshold (y 88.5, mirror 205.5)
    // and a −40 dB reduction.
    WaveView::Settings gate; // GENERAL, GATE, threshold -40 (y 88.5, mirror 205.5), reduction -40
    auto gateTol = gate;
    gateTol.tolerance = 6.0f; // tolerance line at y 97.275, mirror 196.725
    auto duck = gateTol;
    duck.gate = false;
    auto boost = duck;
    boost.boost = true; // strip line at 272 + 44 * 12 / 24 = 294

    struct Case
    {
        const char* what;
        const WaveView::Settings& s;
        float x, y;
        int target;
    };
    // Each line catches about 6 px either side: 94.5 is 6 px from the threshold and still hits, 95
    // at 6.5 px does not; the reduction line is at 272 + 44 × 40 / 120 ≈ 286.7 and the boost line
    // at 294, so 299 still reaches it.
    const Case cases[] = {
        { "threshold line", gate, 300.0f, 88.5f, WaveView::thresholdTarget },
        { "within 6 px", gate, 300.0f, 94.5f, WaveView::thresholdTarget },
        { "mirrored threshold", gate, 300.0f, 205.5f, WaveView::thresholdTarget },
        { "below the mirror", gate, 300.0f, 211.0f, WaveView::thresholdTarget },
        { "left of the plot", gate, 9.0f, 88.5f, WaveView::noTarget },
        { "right of the plot", gate, 580.0f, 88.5f, WaveView::noTarget },
        { "TOL tag at zero tolerance", gate, 20.0f, 95.0f, WaveView::toleranceTarget },
        { "no tolerance line at zero", gate, 300.0f, 95.0f, WaveView::noTarget },
        { "TOL tag", gateTol, 20.0f, 105.0f, WaveView::toleranceTarget },
        { "tolerance line", gateTol, 300.0f, 98.0f, WaveView::toleranceTarget },
        { "mirrored tolerance", gateTol, 300.0f, 196.0f, WaveView::toleranceTarget },
        { "no TOL tag in DUCK", duck, 20.0f, 105.0f, WaveView::noTarget },
        { "no tolerance line in DUCK", duck, 300.0f, 98.0f, WaveView::noTarget },
        { "threshold in DUCK", duck, 300.0f, 205.5f, WaveView::thresholdTarget },
        { "reduction line", gate, 300.0f, 286.7f, WaveView::stripTarget },
        { "strip, away from its line", gate, 300.0f, 276.0f, WaveView::noTarget },
        { "strip band above the strip", gate, 300.0f, 269.5f, WaveView::noTarget },
        { "strip band ends with the plot", gate, 580.0f, 286.7f, WaveView::noTarget },
        { "boost line", boost, 300.0f, 299.0f, WaveView::stripTarget },
        { "boost: the reduction's place", boost, 300.0f, 286.7f, WaveView::noTarget },
        { "header", gate, 300.0f, 12.0f, WaveView::noTarget },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WaveView::targetAt (g, c.s, { c.x, c.y }), c.target) << c.what;
}

TEST (WaveViewHitTest, TolOnlyInGeneralGate)
{
    auto holder = std::make_unique<WaveRig>();
    auto& rig = *holder;
    // The tag sits 6.5 px under the threshold line at x 20, where the threshold line's own reach
    // ends.
    const auto tag = juce::Point<float> (20.0f, 95.0f); // TOL tag at zero tolerance, threshold -40
    struct Case
    {
        int mode, function;
        bool tol;
    };
    for (const auto& c : { Case { 3, 0, true }, Case { 3, 1, false }, Case { 3, 2, false }, Case { 0, 0, false },
                           Case { 1, 0, false }, Case { 2, 0, false } })
    {
        rig.setFunction (c.mode, c.function);
        const auto settings = WaveView::Settings::read (rig.processor);
        // Settings::read takes mode and function from the processor, so only mode 3 with function
        // 0 offers the tag.
        EXPECT_EQ (WaveView::targetAt (rig.geometry(), settings, tag) == WaveView::toleranceTarget, c.tol)
            << c.mode << "/" << c.function;
    }
}

//==============================================================================
TEST (WaveViewDrag, ThresholdFollowsEitherHalfInOneGesture)
{
    auto holder = std::make_unique<WaveRig>();
    auto& rig = *holder;
    // Built before the window and the mouse, so it hears every gesture of the drag.
    HostEars ears (rig.processor);
    rig.showOnScreen();
    Mouse mouse (rig.view);
    const auto g = rig.geometry();

    // The press chooses the target; the drags that follow move that target whatever line they
    // pass.
    mouse.press ({ 300.0f, g.yOf (-40.0f) });
    EXPECT_EQ (rig.view.getDragTarget(), WaveView::thresholdTarget);
    mouse.drag ({ 300.0f, g.yOf (-20.0f) });
    EXPECT_NEAR (plain (rig.processor, ID::umbral), -20.0f, 1.0e-4);
    // A point in the lower half reads through dbOf like its mirror above, so the threshold follows
    // to −62.5 without a new gesture.
    mouse.drag ({ 300.0f, g.mirror (g.yOf (-62.5f)) });
    EXPECT_NEAR (plain (rig.processor, ID::umbral), -62.5f, 1.0e-4);
    mouse.release ({ 300.0f, g.mirror (g.yOf (-62.5f)) });

    EXPECT_EQ (rig.view.getDragTarget(), WaveView::noTarget);
    EXPECT_EQ (ears.of (ID::umbral).begins, 1);
    EXPECT_EQ (ears.of (ID::umbral).ends, 1);
    // Only the threshold was touched, in one closed gesture.
    EXPECT_EQ (ears.touched(), juce::StringArray (ID::umbral));
}

TEST (WaveViewDrag, ClosingTheViewMidDragEndsTheGesture)
{
    auto holder = std::make_unique<WaveRig>();
    auto& rig = *holder;
    HostEars ears (rig.processor);
    // A second view, separate from the rig's, so it can be destroyed halfway through a drag while
    // the processor lives on.
    auto view = std::make_unique<WaveView> (rig.processor, &rig.ring);
    view->setSize ((int) W, (int) H);
    OnScreen screen (*view);
    const juce::Point<float> p (300.0f, rig.geometry().yOf (-30.0f));
    Mouse mouse (*view);
    mouse.press ({ 300.0f, rig.geometry().yOf (-40.0f) });
    mouse.drag (p);
    EXPECT_EQ (ears.of (ID::umbral).begins, 1);
    EXPECT_EQ (ears.of (ID::umbral).ends, 0);

    // Destroying the view during the drag must end the host gesture it began.
    view.reset();
    EXPECT_TRUE (ears.gesturesClosed());
    Mouse (screen.getWindow()).release (p); // the button comes up for the tests that follow
}

TEST (WaveViewDrag, TolTagPullsToleranceBelowTheThreshold)
{
    auto holder = std::make_unique<WaveRig>();
    auto& rig = *holder;
    HostEars ears (rig.processor);
    rig.showOnScreen();
    Mouse mouse (rig.view);
    const auto g = rig.geometry();

    // Tolerance 0: the tag sits just under the threshold line; tolerance = threshold - dB at the mouse.
    dragThrough (mouse, { 20.0f, g.yOf (-40.0f) + 6.0f },
                 { { 20.0f, g.yOf (-52.0f) }, { 20.0f, g.mirror (g.yOf (-49.5f)) } });
    // The drag ends on the mirror of −49.5, read like −49.5 itself, so tolerance = −40 − (−49.5) =
    // 9.5 while the threshold stays at −40.
    EXPECT_NEAR (plain (rig.processor, ID::tolerancia), 9.5f, 1.0e-4);
    EXPECT_NEAR (plain (rig.processor, ID::umbral), -40.0f, 1.0e-4);

    // Above the threshold asks for a negative tolerance: the range clamps it to 0.
    dragThrough (mouse, { 300.0f, g.yOf (-49.5f) }, { { 300.0f, g.yOf (-30.0f) } });
    // The press at −49.5 lands on the tolerance line that the first drag left there.
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::tolerancia), 0.0f);

    // Two separate drags, each a closed gesture.
    EXPECT_EQ (ears.of (ID::tolerancia).begins, 2);
    EXPECT_EQ (ears.of (ID::tolerancia).ends, 2);
    EXPECT_EQ (ears.touched(), juce::StringArray (ID::tolerancia));
}

TEST (WaveViewDrag, StripLineDrivesReductionOrBoost)
{
    struct Case
    {
        int function;
        const char* id;
        float fraction, expected;
    };
    // The strip maps its top to 0 and its bottom to the range's far end: reduction spans −120, so
    // 0.25 of the strip gives −30; boost spans 24, so 0.75 gives 18.
    const Case cases[] = {
        { 0, ID::reduccion, 0.25f, -30.0f }, { 1, ID::reduccion, 1.0f, -120.0f },
        { 0, ID::reduccion, 1.5f, -120.0f }, // below the strip: the range clamps
        { 0, ID::reduccion, -0.2f, 0.0f }, // above the strip top: a positive value, clamped to 0
        { 2, ID::subida, 0.75f, 18.0f },     { 2, ID::subida, 0.0f, 0.0f },
        { 2, ID::subida, 1.3f, 24.0f },
    };
    for (const auto& c : cases)
    {
        auto holder = std::make_unique<WaveRig>();
        auto& rig = *holder;
        rig.setFunction (3, c.function);
        const auto g = rig.geometry();
        const auto s = WaveView::Settings::read (rig.processor);
        HostEars ears (rig.processor);
        rig.showOnScreen();
        Mouse mouse (rig.view);

        // 4 px below the line for the current value, still within its reach.
        mouse.press ({ 200.0f, g.stripY (s.stripValue(), s.stripRange()) + 4.0f });
        EXPECT_EQ (rig.view.getDragTarget(), WaveView::stripTarget) << c.fraction;
        // The fraction is measured from the strip's top st over its height sh.
        mouse.drag ({ 200.0f, g.st + c.fraction * g.sh });
        mouse.release ({ 200.0f, g.st + c.fraction * g.sh });

        EXPECT_NEAR (plain (rig.processor, c.id), c.expected, 1.0e-4) << c.function << " " << c.fraction;
        EXPECT_EQ (ears.of (c.id).begins, 1);
        EXPECT_EQ (ears.of (c.id).ends, 1);
        EXPECT_EQ (ears.touched(), juce::StringArray (c.id));
    }
}

TEST (WaveViewDrag, PressOnNothingChangesNothing)
{
    auto holder = std::make_unique<WaveRig>();
    auto& rig = *holder;
    HostEars ears (rig.processor);
    rig.showOnScreen();
    Mouse mouse (rig.view);
    // The press at y 60 is 28.5 px from the threshold, so there is no target and the drag through
    // the other lines changes nothing.
    dragThrough (mouse, { 300.0f, 60.0f }, { { 300.0f, 100.0f }, { 300.0f, 280.0f } });
    EXPECT_TRUE (ears.touched().isEmpty());
}

TEST (WaveViewHover, CursorFollowsTargets)
{
    auto holder = std::make_unique<WaveRig>();
    auto& rig = *holder;
    rig.showOnScreen();
    Mouse mouse (rig.view);
    const auto g = rig.geometry();

    // The helper's release sends a move with no button, so only the hover target and cursor
    // change.
    hover (mouse, { 300.0f, g.yOf (-40.0f) });
    EXPECT_EQ (rig.view.getHoverTarget(), WaveView::thresholdTarget);
    EXPECT_TRUE (rig.view.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));
    hover (mouse, { 300.0f, 286.7f });
    EXPECT_EQ (rig.view.getHoverTarget(), WaveView::stripTarget);
    hover (mouse, { 300.0f, 60.0f });
    EXPECT_EQ (rig.view.getHoverTarget(), WaveView::noTarget);
    EXPECT_TRUE (rig.view.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor));
    // The same spot as the TOL tag in the hit tests, 6 px under the −40 threshold.
    hover (mouse, { 20.0f, g.yOf (-40.0f) + 6.0f });
    EXPECT_EQ (rig.view.getHoverTarget(), WaveView::toleranceTarget);
    // A point outside the view clears the hover target.
    hover (mouse, { -5.0f, -5.0f });
    EXPECT_EQ (rig.view.getHoverTarget(), WaveView::noTarget);
}

//==============================================================================
namespace
{
// Picture rows that only the bars can reach: above the threshold tag's and the grid labels'
// reach, inside the plot.
juce::Rectangle<int> plotColumns (const WaveView::Geometry& g) { return { 10, 31, (int) g.pw, (int) (g.c - 40.0f) }; }
} // namespace

TEST (WaveViewDrawing, FewerFramesThanTheLatencyDrawNoColumns)
{
    auto holder = std::make_unique<WaveRig>();
    auto& rig = *holder;
    // At 48 kHz 240 samples are two frames, so each column needs four frames in all.
    rig.processor.setLatencySamples (240); // two frames at 48 kHz
    const auto empty = paintAt (rig.view);
    // The first column needs two output frames and, two frames further back, two input frames.
    for (int i = 0; i < 4; ++i)
    {
        rig.ring.push (frame (1.0f, 1.0f, 0.0f, -3.0f));
        const auto image = paintAt (rig.view);
        // Only the plot rows above the threshold tag and grid labels are compared, so a difference
        // there can only come from bars.
        const bool drawn = differIn (empty, image, plotColumns (rig.geometry()));
        EXPECT_EQ (drawn, i == 3) << "frames " << rig.ring.historyCount;
    }
}

TEST (WaveViewDrawing, LatencyShiftsTheInputBesideTheOutputItProduced)
{
    // A loud input two frames back and nothing else: without latency it falls in column 1;
    // 240 samples (two frames) late, its output lines up with column 0.
    for (const int latency : { 0, 240 })
    {
        auto holder = std::make_unique<WaveRig>();
        auto& rig = *holder;
        rig.processor.setLatencySamples (latency);
        // The loud input is frame 7 of 0..9, two frames back from the newest.
        for (int i = 0; i < 10; ++i)
            rig.ring.push (frame (i == 7 ? 1.0f : 0.0f, 0.0f, 0.0f));
        const auto image = paintAt (rig.view);
        const auto g = rig.geometry();
        const int y = (int) g.yOf (-10.0f);
        // Column j is counted from the plot's right edge, where the newest column is drawn.
        const auto column = [&] (int j) { return image.getPixelAt ((int) (10.0f + g.pw - 1.0f - (float) j), y); };
        // Bars are grey at half alpha over the panel; a 0 dB input reaches above −10 dB.
        const auto bar = blended (Palette::panel, Palette::grey.withAlpha (0.5f));
        // Without latency frames 8 and 9 form column 0 and frame 7 falls in column 1; two frames
        // of latency move the input beside the output of column 0.
        EXPECT_EQ (near (column (0), bar), latency == 240) << latency;
        EXPECT_EQ (near (column (1), bar), latency == 0) << latency;
        EXPECT_FALSE (near (column (2), bar)) << latency;
    }
}

TEST (WaveViewDrawing, DetectorLineOnlyWithSidechainOrItsEq)
{
    struct Case
    {
        float externo, eqOn;
        bool line;
    };
    // The detector line is expected only when externo or eqOn is on, each tried alone.
    for (const auto& c : { Case { 0, 0, false }, Case { 1, 0, true }, Case { 0, 1, true } })
    {
        auto holder = std::make_unique<WaveRig>();
        auto& rig = *holder;
        setPlain (rig.processor, ID::externo, c.externo);
        setPlain (rig.processor, ID::eqOn, c.eqOn);
        for (int i = 0; i < 200; ++i)
            rig.ring.push (frame (0.0f, 0.0f, 0.0f, -12.0f));
        const auto image = paintAt (rig.view);
        const auto g = rig.geometry();
        // Sampled near the plot's right edge, where the 200 frames of −12 dB detector are drawn,
        // at the height of −12 dB.
        const auto pixel = image.getPixelAt ((int) g.right() - 20, (int) g.yOf (-12.0f));
        EXPECT_EQ (! near (pixel, Palette::panel, 8), c.line) << c.externo << " " << c.eqOn;
    }
}

TEST (WaveViewDrawing, StripBarsHangFromTheStripTop)
{
    auto holder = std::make_unique<WaveRig>();
    auto& rig = *holder;
    for (int i = 0; i < 100; ++i)
        rig.ring.push (frame (0.5f, 0.05f, -60.0f));
    const auto image = paintAt (rig.view);
    const auto g = rig.geometry();
    // The strip's own surface at 0.6 over the panel, then the grey bar at 0.85 over that.
    const auto bar = blended (blended (Palette::panel, Palette::surface.withAlpha (0.6f)),
                              Palette::grey.withAlpha (0.85f));
    // -60 dB of 120: half the strip, in the 50 newest columns only.
    const int x = (int) g.right() - 10;
    // With 100 frames of −60 dB there are 50 columns, each bar reaching half the 44 px strip; x −
    // 60 lies beyond them.
    EXPECT_TRUE (near (image.getPixelAt (x, (int) g.st + 5), bar));
    EXPECT_TRUE (near (image.getPixelAt (x, (int) (g.st + 0.5f * g.sh) - 2), bar));
    EXPECT_FALSE (near (image.getPixelAt (x, (int) (g.st + 0.5f * g.sh) + 8), bar));
    EXPECT_FALSE (near (image.getPixelAt (x - 60, (int) g.st + 5), bar));
}

TEST (WaveViewDrawing, GridLabelsMakeWayForTheThresholdTag)
{
    // The -20 label sits at y 59.25, right of the plot. A threshold 8.8 px away (-26 dB) hides
    // it; 15.4 px away (-30.5 dB) leaves it. Only the rows above the tag's reach are compared.
    const auto labelPixels = [] (float threshold)
    {
        auto holder = std::make_unique<WaveRig>();
        auto& rig = *holder;
        setPlain (rig.processor, ID::umbral, threshold);
        const auto image = paintAt (rig.view);
        const auto g = rig.geometry();
        int n = 0;
        // The seven rows just above the −20 label's line at y 59, to the right of the plot where
        // the labels are drawn.
        for (int y = (int) g.yOf (-20.0f) - 7; y < (int) g.yOf (-20.0f); ++y)
            for (int x = (int) g.right() + 6; x < (int) g.right() + 40; ++x)
                n += near (image.getPixelAt (x, y), Palette::panel, 6) ? 0 : 1;
        return n;
    };
    // A threshold of −26 dB puts the tag at y ≈ 68, 8.8 px from the label, which is then not drawn
    // at all.
    EXPECT_EQ (labelPixels (-26.0f), 0);
    EXPECT_GT (labelPixels (-30.5f), 0);
}

//==============================================================================
TEST (WaveViewPictures, FunctionsAndScales)
{
    const EnglishForPictures english;
    struct Case
    {
        const char* name;
        int mode, function;
        float tolerance, externo;
        float scale;
    };
    // Mode 3 with functions 0, 1 and 2 gives gate, duck and boost; mode 0 is drawn once for
    // comparison.
    const Case cases[] = {
        { "wave-gate", 3, 0, 6.0f, 0.0f, 1.0f },           { "wave-gate-x2", 3, 0, 6.0f, 0.0f, 2.0f },
        { "wave-duck-sidechain", 3, 1, 0.0f, 1.0f, 1.0f }, { "wave-boost", 3, 2, 0.0f, 0.0f, 1.0f },
        { "wave-kick", 0, 0, 0.0f, 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto holder = std::make_unique<WaveRig>();
        auto& rig = *holder;
        rig.setFunction (c.mode, c.function);
        setPlain (rig.processor, ID::tolerancia, c.tolerance);
        setPlain (rig.processor, ID::externo, c.externo);
        setPlain (rig.processor, ID::umbral, -24.0f);
        rig.processor.setLatencySamples (240);
        // Set directly on the processor rather than through a parameter or a frame.
        rig.processor.currentGainDb = c.function == 2 ? 9.0f : -12.5f;
        // 4396 frames of 160-frame bursts: more than the 570 columns need even with latency.
        fillWithBursts (rig.ring, 4096 + 300, c.function == 2);
        const auto image = paintAt (rig.view, c.scale);
        EXPECT_EQ (image.getWidth(), juce::roundToInt (W * c.scale));
        EXPECT_EQ (image.getHeight(), juce::roundToInt (H * c.scale));
        savePicture (image, c.name);

        const auto g = rig.geometry();
        const auto countIn = [&] (juce::Rectangle<float> area, juce::Colour colour, int tolerance)
        {
            const auto r = (area * c.scale).toNearestInt();
            int n = 0;
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x)
                    n += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
            return n;
        };
        // One pixel row of the scaled image at the height of a level, across the plot.
        const auto row = [&] (float db) { return juce::Rectangle<float> (10.0f, g.yOf (db), g.pw, 1.0f / c.scale); };

        // Lilac output reaches -20 dB during the bursts only: about a third of the time.
        const int loud = countIn (row (-20.0f), Palette::lilac, 8);
        // Each burst is louder than −20 dB for all of its 30 %, so lilac covers about a third of
        // the columns.
        const int columns = (int) (g.pw * c.scale);
        EXPECT_GT (loud, columns / 6) << c.name;
        EXPECT_LT (loud, columns * 2 / 3) << c.name;
        // Between them the lowered output leaves the grey input showing alone at -45 dB; BOOST
        // leaves the quiet part as it was, so no input shows beside it.
        const int inputAlone = countIn (row (-45.0f), blended (Palette::panel, Palette::grey.withAlpha (0.5f)), 6);
        // Quiet input between bursts is −30 to −40 dB, above −45, and gated output 30 dB lower is
        // not; in boost the quiet output equals its input and covers it.
        if (c.function == 2)
            EXPECT_EQ (inputAlone, 0) << c.name;
        else
            EXPECT_GT (inputAlone, columns / 4) << c.name;
        // The threshold's tag beside the plot at -24 dB, and the strip line's tag beside the strip.
        const juce::Rectangle<float> thresholdTag (g.right() + 3.0f, g.yOf (-24.0f) - 8.0f, 40.0f, 16.0f);
        // Tags are 40 by 16 px, 640 px at scale 1; more than half of that area must be lilac.
        EXPECT_GT (countIn (thresholdTag, Palette::lilac, 8), (int) (640 * c.scale * c.scale) / 2) << c.name;
        const juce::Rectangle<float> stripSide (g.right() + 3.0f, g.st, 40.0f, g.sh);
        EXPECT_GT (countIn (stripSide, Palette::lilac, 8), (int) (640 * c.scale * c.scale) / 2) << c.name;
    }
}

TEST (WaveViewPictures, SpanishTexts)
{
    const EnglishForPictures settings;
    setEnglish (false);
    auto holder = std::make_unique<WaveRig>();
    auto& rig = *holder;
    // Mode 1 with function 0 is drawn here only for its Spanish texts.
    rig.setFunction (1, 0);
    setPlain (rig.processor, ID::reduccion, -120.0f); // the strip tag's minus-infinity sign
    fillWithBursts (rig.ring, 900, false);
    const auto spanish = paintAt (rig.view);
    savePicture (spanish, "wave-snare-spanish");

    // The language changes the header and the strip's name, and nothing that is drawn from audio.
    setEnglish (true);
    const auto english = paintAt (rig.view);
    const auto g = rig.geometry();
    // The header band along the top and the strip's left side where its name is drawn.
    EXPECT_TRUE (differIn (spanish, english, { 12, 6, (int) W - 24, 18 }));
    EXPECT_TRUE (differIn (spanish, english, { 16, (int) g.st + 3, 120, (int) g.sh - 6 }));
    // The whole wave area must match pixel for pixel between the two languages.
    EXPECT_FALSE (differIn (spanish, english, { 10, 30, (int) g.pw, (int) g.wh }));
}

//==============================================================================
TEST (HistoryRingTest, WrapsAndSaturates)
{
    auto ring = std::make_unique<HistoryRing>();
    EXPECT_EQ (ring->newest().detectorDb, -120.0f);
    // Ten more frames than the ring holds, each with gain −i, so the gain names the push that
    // wrote a slot.
    for (int i = 0; i < HistoryRing::capacity + 10; ++i)
        ring->push (frame (0.0f, 0.0f, (float) -i));

    EXPECT_EQ (ring->historyCount, HistoryRing::capacity);
    // The count stops at capacity while the write index wraps, leaving it ten slots in.
    EXPECT_EQ (ring->historyWriteIndex, 10);
    struct Case
    {
        int slot;
        float gain;
    };
    // at takes absolute slots wrapped modulo capacity, negative ones too: slot 9 holds the last
    // push, capacity + 9, slot 10 the oldest surviving, 10, and slot −1 is the last slot, written
    // once in the first pass.
    for (const auto& c :
         { Case { 9, -(float) (HistoryRing::capacity + 9) }, Case { -1, -(float) (HistoryRing::capacity - 1) },
           Case { 10, -10.0f }, Case { 10 - HistoryRing::capacity, -10.0f },
           Case { -2 * HistoryRing::capacity + 9, -(float) (HistoryRing::capacity + 9) } })
        EXPECT_EQ (ring->at (c.slot).gainDb, c.gain) << c.slot;
    EXPECT_EQ (ring->newest().gainDb, -(float) (HistoryRing::capacity + 9));

    ring->clear();
    EXPECT_EQ (ring->historyCount, 0);
    EXPECT_EQ (ring->historyWriteIndex, 0);
    // Clearing resets the frames too, not just the count: an old slot reads the default −120 dB
    // detector again.
    EXPECT_EQ (ring->at (5).detectorDb, -120.0f);
}
