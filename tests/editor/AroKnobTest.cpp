/*
 * Tests an AroKnob bound to a parameter of a live VelmoraAudioProcessor, shown in a real window
 * and driven by synthetic mouse and key events. KnobRig builds everything a test needs in
 * declaration order: the processor, the knob that reads it, the window that holds the knob, a
 * listener that opens an undo step on each press, a mouse driver, and a counter of the parameter's
 * gestures. Tests set a plain value through the rig, act with the mouse or keyboard, and then read
 * the parameter back from the processor rather than from the knob. The picture tests paint the
 * knob and sample pixels at angles of the dial through dialPixel.
 */
#include "EditorTestHelpers.h"

#include "editor/Texts.h"
#include "views/AroKnob.h"

#include <cmath>

using namespace velmora;
using namespace velmora::test;

namespace
{
using Formatter = juce::String (*) (double);

// What the content does for every press in the editor: a new undo step.
struct UndoStepOnPress : juce::MouseListener
{
    // Holds a reference only. KnobRig declares proc first, so the processor outlives this
    // listener.
    explicit UndoStepOnPress (VelmoraAudioProcessor& p) : proc (p) {}
    // Each press opens a fresh undo transaction, so the changes of one drag fall into one undo
    // step. ADragIsOneGestureAndOneUndoStep depends on this.
    void mouseDown (const juce::MouseEvent&) override { proc.beginUndoTransaction(); }
    VelmoraAudioProcessor& proc;
};

/** A knob bound to a parameter of a live processor, in a real window. */
struct KnobRig
{
    // Every rig uses the threshold label and tip whatever the id, so only the range and format
    // vary. The default 110 x 100 bounds put the dial centre at (55, 34).
    KnobRig (const char* id, Formatter format, juce::Rectangle<int> bounds = { 140, 100, 110, 100 })
        : knob (proc, id, texts::threshold.es, texts::threshold.en, format, tips::threshold.es, tips::threshold.en),
          window (knob, bounds), undoSteps (proc), mouse (knob), gestures (*proc.parameterState.getParameter (id)),
          parameterId (id)
    {
        // The true flag also delivers presses on the knob's children, such as its value text box.
        window.addMouseListener (&undoSteps, true);
    }

    // The destructor body runs before any member is destroyed. undoSteps is destroyed before
    // window, so without this removal the window would keep a pointer to a listener that no longer
    // exists.
    ~KnobRig() { window.removeMouseListener (&undoSteps); }

    // Reads the processor's plain value, which is what the host sees, not the slider's own copy.
    float value() const { return readParameter (proc, parameterId); }
    void set (float v)
    {
        setParameterPlain (proc, parameterId, v);
        // Zeroing the counters after setting the start value means later checks count only the
        // test's own actions.
        gestures.begins = gestures.ends = gestures.changes = 0;
    }

    // Each character is sent to the window's peer as a key press with key code 0 and that text
    // character. The peer hands it to the component with keyboard focus, which is the open text
    // box.
    void type (const juce::String& text)
    {
        auto* peer = knob.getPeer();
        for (auto c : text)
            peer->handleKeyPress (juce::KeyPress (0, {}, c));
    }

    void pressKey (int keyCode)
    {
        knob.getPeer()->handleKeyPress (juce::KeyPress (keyCode));
        // Without pumping, the box would still be open and the value not yet committed when the
        // test reads it.
        pumpMessages(); // the text box reports Return and Escape through the message queue
    }

    // The same centre that dialPixel uses: half of the knob's 110-pixel width, and 34 pixels down.
    juce::Point<float> centre() const { return { 55.0f, 34.0f }; }

    VelmoraAudioProcessor proc;
    AroKnob knob;
    TestWindow window;
    UndoStepOnPress undoSteps;
    Mouse mouse;
    GestureCounter gestures;
    juce::String parameterId;
};

//==============================================================================
TEST (AroKnob, BindsToItsParameter)
{
    KnobRig rig (ID::largo, formatMs);
    EXPECT_DOUBLE_EQ (rig.knob.getMinimum(), 10.0);
    EXPECT_DOUBLE_EQ (rig.knob.getMaximum(), 4000.0);
    EXPECT_DOUBLE_EQ (rig.knob.getValue(), 320.0);
    // A linear range would give 2005 ms at half the travel; the skewed parameter gives about 300
    // ms.
    EXPECT_NEAR (rig.knob.proportionOfLengthToValue (0.5), 300.0, 0.5); // the parameter's skew
    rig.set (1000.0f);
    EXPECT_DOUBLE_EQ (rig.knob.getValue(), 1000.0);

    const auto tip = rig.knob.getTooltip();
    // The true half of the bilingual tooltip is English: the help text comes first and the typing
    // hint last.
    EXPECT_TRUE (pickBilingualHalf (tip, true).endsWith ("double-click = type the value"));
    EXPECT_TRUE (pickBilingualHalf (tip, true).startsWith ("Where it acts."));
    EXPECT_TRUE (pickBilingualHalf (tip, false).endsWith ("doble clic = escribir el valor"));
}

TEST (AroKnob, WithoutItsParameterItStillWorks)
{
    VelmoraAudioProcessor proc;
    // With an unknown id and null tips, the knob must neither crash nor refuse to paint.
    AroKnob knob (proc, "noSuchParameter", "X", "X", formatPercent, nullptr, nullptr);
    knob.setSize (110, 100);
    // 10 is juce::Slider's default maximum, so no parameter range was applied.
    EXPECT_DOUBLE_EQ (knob.getMaximum(), 10.0); // the framework's default range
    // With null tips, the English half holds only the newline and the usage hints.
    EXPECT_TRUE (pickBilingualHalf (knob.getTooltip(), true).startsWith ("\nDrag"));
    EXPECT_FALSE (paintOnPanel (knob).isNull());
}

TEST (AroKnob, EachWheelEventIsOnePercentOfTheTravel)
{
    KnobRig rig (ID::reduccion, formatLevelDb);
    rig.set (-40.0f);

    const struct
    {
        float delta;
        bool reversed;
        float expected;
    } steps[] = {
        { 0.05f, false, -38.8f }, { 2.5f, false, -37.6f }, { -0.01f, false, -38.8f },
        { 0.3f, true, -40.0f },   { -4.0f, true, -38.8f },
    };

    int events = 0;
    for (const auto& s : steps)
    {
        rig.mouse.wheel (rig.centre(), s.delta, s.reversed);
        ++events;
        EXPECT_NEAR (rig.value(), s.expected, 1e-4f) << s.delta << (s.reversed ? " reversed" : "");
    }
    // Each wheel event is a complete gesture of its own, one begin and one end.
    EXPECT_EQ (rig.gestures.begins, events);
    EXPECT_EQ (rig.gestures.ends, events);

    // A sideways wheel moves nothing.
    rig.mouse.wheel (rig.centre(), 0.0f);
    EXPECT_NEAR (rig.value(), -38.8f, 1e-4f);
}

TEST (AroKnob, WheelStopsAtTheEndsAndStepsASkewedRangeByProportion)
{
    // mezcla runs 0..100 linearly, so one step is 1%. From 99, the first step reaches 100 and the
    // next two stay clamped there. The same holds from 1 going down to 0.
    KnobRig rig (ID::mezcla, formatPercent);
    rig.set (99.0f);
    for (int i = 0; i < 3; ++i)
        rig.mouse.wheel (rig.centre(), 1.0f);
    EXPECT_FLOAT_EQ (rig.value(), 100.0f);

    rig.set (1.0f);
    for (int i = 0; i < 3; ++i)
        rig.mouse.wheel (rig.centre(), -1.0f);
    EXPECT_FLOAT_EQ (rig.value(), 0.0f);

    KnobRig length (ID::largo, formatMs);
    const auto before = length.knob.valueToProportionOfLength (length.knob.getValue());
    length.mouse.wheel (length.centre(), 1.0f);
    const auto after = length.knob.valueToProportionOfLength (length.knob.getValue());
    // On a skewed range the step is 1% of the knob's travel, not of the value. The result is then
    // rounded to whole milliseconds, hence the 0.002 tolerance.
    EXPECT_NEAR (after - before, 0.01, 0.002); // snapped to whole milliseconds
}

// The shift state counts only at mouse-down: letting shift go mid-drag keeps the fine mode, and
// pressing it mid-drag does not switch into it.
TEST (AroKnob, ShiftAtMouseDownDragsTenTimesFiner)
{
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    const struct
    {
        const char* name;
        juce::ModifierKeys atPress, duringDrag;
        float expected;
    } cases[] = {
        { "plain", {}, {}, 20.0f },
        { "shift", shift, shift, 2.0f },
        { "shift let go while dragging", shift, {}, 2.0f },
        { "shift pressed while dragging", {}, shift, 20.0f },
    };

    for (const auto& c : cases)
    {
        // A fresh rig per case, so one case's gestures and drag state cannot carry into the next.
        KnobRig rig (ID::mezcla, formatPercent);
        rig.set (0.0f);
        const auto start = rig.centre();

        // 50 pixels: 25 right and 25 up, in two moves.
        rig.mouse.press (start, c.atPress);
        rig.mouse.drag (start + juce::Point<float> (10.0f, -15.0f), c.duringDrag);
        rig.mouse.drag (start + juce::Point<float> (25.0f, -25.0f), c.duringDrag);
        rig.mouse.release (start + juce::Point<float> (25.0f, -25.0f), c.duringDrag);

        EXPECT_FLOAT_EQ (rig.value(), c.expected) << c.name;
        EXPECT_EQ (rig.gestures.begins, 1) << c.name;
        EXPECT_EQ (rig.gestures.ends, 1) << c.name;
    }
}

TEST (AroKnob, ADragIsOneGestureAndOneUndoStep)
{
    KnobRig rig (ID::umbral, formatLevelDb);
    rig.set (-40.0f);
    // Closes the step that holds the value just set, so undo returns to -40 and not to the
    // default.
    rig.proc.beginUndoTransaction();

    const auto start = rig.centre();
    rig.mouse.press (start);
    for (int i = 1; i <= 10; ++i)
        rig.mouse.drag (start + juce::Point<float> ((float) i * 5.0f, 0.0f));
    rig.mouse.release (start + juce::Point<float> (50.0f, 0.0f));

    // umbral spans 80 dB: -80..0 by the clamp in the typing cases. Then -40 + 80 / 5 = -24.
    EXPECT_FLOAT_EQ (rig.value(), -24.0f); // 50 of 250 pixels: a fifth of 80 dB
    EXPECT_EQ (rig.gestures.begins, 1);
    EXPECT_EQ (rig.gestures.ends, 1);
    // Each of the ten drag moves changes the value, and all of those changes lie within one
    // gesture.
    EXPECT_GE (rig.gestures.changes, 10);

    ASSERT_TRUE (rig.proc.undo());
    EXPECT_FLOAT_EQ (rig.value(), -40.0f);
    EXPECT_DOUBLE_EQ (rig.knob.getValue(), -40.0);
    ASSERT_TRUE (rig.proc.redo());
    EXPECT_FLOAT_EQ (rig.value(), -24.0f);
}

//==============================================================================
TEST (AroKnob, DoubleClickOpensTheValueForTyping)
{
    const struct
    {
        const char* id;
        Formatter format;
        float start;
        const char* shown;
        // A null entry means Return is pressed on the shown text as it stands.
        const char* typed; // null: Return without editing
        float expected;
    } cases[] = {
        { ID::reduccion, formatLevelDb, -20.0f, "-20.0", "40", -40.0f }, // a range ending at 0 takes 40 as -40
        { ID::reduccion, formatLevelDb, -20.0f, "-20.0", "∞", -120.0f },
        { ID::reduccion, formatLevelDb, -120.0f, "-∞", nullptr, -120.0f },
        { ID::umbral, formatLevelDb, -40.0f, "-40.0", "100", -80.0f }, // clamped by the range
        { ID::release, formatTime, 1200.0f, "1.20 s", nullptr, 1200.0f }, // seconds stay seconds
        { ID::release, formatTime, 1200.0f, "1.20 s", "0,5 s", 500.0f },
        { ID::release, formatTime, 120.0f, "120", "250ms", 250.0f },
        { ID::salida, formatGainDb, 6.0f, "+6.0", nullptr, 6.0f },
        { ID::salida, formatGainDb, 6.0f, "+6.0", "−3.5", -3.5f },
        { ID::ratio, formatRatio, 4.0f, "4.0:1", "8:1", 8.0f },
        { ID::mezcla, formatPercent, 50.0f, "50", "abc", 50.0f }, // no digits: no change
    };

    for (const auto& c : cases)
    {
        KnobRig rig (c.id, c.format);
        rig.set (c.start);
        auto& box = rig.knob.getValueEditor();
        ASSERT_FALSE (box.isVisible());

        // The double-click opens the box with its text selected, so typing replaces it all.
        rig.mouse.doubleClick (rig.centre());
        ASSERT_TRUE (box.isVisible()) << c.id;
        EXPECT_TRUE (box.hasKeyboardFocus (false)) << c.id;
        EXPECT_EQ (box.getText(), juce::String::fromUTF8 (c.shown)) << c.id;
        EXPECT_FLOAT_EQ (rig.value(), c.start) << "a double-click does not reset " << c.id;

        const auto gesturesBefore = rig.gestures.begins;
        if (c.typed != nullptr)
            rig.type (juce::String::fromUTF8 (c.typed)); // replaces the selected text
        rig.pressKey (juce::KeyPress::returnKey);

        EXPECT_FALSE (box.isVisible()) << c.id;
        EXPECT_NEAR (rig.value(), c.expected, 1e-4f) << c.id << " typed " << (c.typed ? c.typed : "(nothing)");
        // Every commit opens exactly one gesture, even one that keeps the value or a Return on
        // unedited text. Only "abc", which holds no digits, opens none.
        EXPECT_EQ (rig.gestures.begins,
                   gesturesBefore + (c.typed == nullptr || juce::String (c.typed) != "abc" ? 1 : 0));
        EXPECT_EQ (rig.gestures.ends, rig.gestures.begins);
    }
}

// Both ways of leaving the box discard what was typed: Escape, and focus moving elsewhere. Neither
// sends a change to the parameter.
TEST (AroKnob, EscapeAndLosingFocusChangeNothing)
{
    KnobRig rig (ID::mezcla, formatPercent);
    rig.set (50.0f);
    auto& box = rig.knob.getValueEditor();

    rig.mouse.doubleClick (rig.centre());
    rig.type ("10");
    rig.pressKey (juce::KeyPress::escapeKey);
    EXPECT_FALSE (box.isVisible());
    EXPECT_FLOAT_EQ (rig.value(), 50.0f);

    rig.mouse.doubleClick (rig.centre());
    ASSERT_TRUE (box.isVisible());
    rig.type ("10");
    box.giveAwayKeyboardFocus();
    pumpMessages();
    EXPECT_FALSE (box.isVisible());
    EXPECT_FLOAT_EQ (rig.value(), 50.0f);
    EXPECT_EQ (rig.gestures.changes, 0);
}

TEST (AroKnob, ADisabledKnobIgnoresWheelAndDoubleClick)
{
    // Disabling the parent must block the knob just as disabling the knob itself does. The cast
    // picks which of the two gets disabled.
    for (const bool parentDisabled : { false, true })
    {
        KnobRig rig (ID::mezcla, formatPercent);
        rig.set (50.0f);
        (parentDisabled ? static_cast<juce::Component&> (rig.window) : rig.knob).setEnabled (false);

        rig.mouse.wheel (rig.centre(), 1.0f);
        rig.mouse.doubleClick (rig.centre());
        rig.mouse.press (rig.centre());
        rig.mouse.drag (rig.centre() + juce::Point<float> (30.0f, 0.0f));
        rig.mouse.release (rig.centre() + juce::Point<float> (30.0f, 0.0f));

        EXPECT_FLOAT_EQ (rig.value(), 50.0f);
        EXPECT_FALSE (rig.knob.getValueEditor().isVisible());
        EXPECT_EQ (rig.gestures.begins, 0);
    }
}

//==============================================================================
juce::Point<int> dialPixel (float cx, float degrees, float radius, float scale = 1.0f)
{
    const auto angle = juce::degreesToRadians (degrees);
    return { juce::roundToInt (cx + scale * radius * std::sin (angle)),
             juce::roundToInt (scale * (34.0f - radius * std::cos (angle))) };
}

TEST (AroKnob, Pictures)
{
    ScopedSettingsFile settings;
    setEnglish (true);

    // Normal: -40 dB of -120..0 is two thirds of the travel, the pointer at +45 degrees.
    {
        KnobRig rig (ID::reduccion, formatLevelDb);
        rig.set (-40.0f);
        const auto image = paintOnPanel (rig.knob);
        savePicture (image, rig.knob, "knob-normal");
        EXPECT_GT (countNear (image, Palette::lilac, 12), 200);
        // -40 of -120..0 is two thirds of a 270-degree travel that starts at -135, and -135 + 180
        // = +45. So the pointer is at +45, the value arc covers -60, the empty track is at +90,
        // and the gap is at 180.
        EXPECT_TRUE (isNear (image.getPixelAt (dialPixel (55, 45, 23).x, dialPixel (55, 45, 23).y), Palette::text));
        EXPECT_TRUE (isNear (image.getPixelAt (dialPixel (55, -60, 23).x, dialPixel (55, -60, 23).y), Palette::lilac));
        EXPECT_TRUE (isNear (image.getPixelAt (dialPixel (55, 90, 23).x, dialPixel (55, 90, 23).y), Palette::surface));
        EXPECT_TRUE (
            isNear (image.getPixelAt (dialPixel (55, 180, 23).x, dialPixel (55, 180, 23).y), Palette::panel, 2))
            << "the ring's gap is at the bottom";
        const auto box = rig.knob.getValueBoxBounds();
        EXPECT_EQ (box.getY(), 78);
        EXPECT_EQ (box.getHeight(), 20);
        EXPECT_GE (box.getWidth(), 62);
        EXPECT_TRUE (isNear (image.getPixelAt (box.getX() + 2, box.getCentreY()), Palette::surface));
        EXPECT_GT (countNear (image.getClippedImage ({ 0, 62, 110, 14 }), Palette::text, 30), 20) << "label";
    }

    // The label is picked when painting: a language change shows at the next paint.
    {
        KnobRig rig (ID::reduccion, formatLevelDb);
        const juce::Rectangle<int> label (0, 62, 110, 14);
        // createCopy gives the English crop pixels of its own before the language changes.
        const auto english = paintOnPanel (rig.knob).getClippedImage (label).createCopy();
        setEnglish (false);
        const auto spanishImage = paintOnPanel (rig.knob);
        savePicture (spanishImage, rig.knob, "knob-spanish");
        const auto spanish = spanishImage.getClippedImage (label);
        setEnglish (true);

        int differing = 0;
        for (int y = 0; y < label.getHeight(); ++y)
            for (int x = 0; x < label.getWidth(); ++x)
                differing += english.getPixelAt (x, y) != spanish.getPixelAt (x, y) ? 1 : 0;
        // Only the label strip is compared; more than 50 differing pixels shows the label was
        // drawn in the other language.
        EXPECT_GT (differing, 50);
    }

    // Small: the dial shrinks towards its top centre, label and box move up.
    {
        KnobRig rig (ID::reduccion, formatLevelDb, { 140, 100, 90, 84 });
        // resized() applies the new size factor to the layout before painting.
        rig.knob.sizeFactor = 0.75f;
        rig.knob.resized();
        const auto image = paintOnPanel (rig.knob);
        savePicture (image, rig.knob, "knob-small");
        const auto pointer = dialPixel (45, 45, 23, 0.75f);
        EXPECT_TRUE (isNear (image.getPixelAt (pointer.x, pointer.y), Palette::text));
        const auto box = rig.knob.getValueBoxBounds();
        EXPECT_EQ (box.getY(), 62);
        EXPECT_GE (box.getWidth(), 56);
        // The 78-pixel text box is centred in the knob: (90 - 78) / 2 = 6, while the full size
        // gives (110 - 78) / 2 = 16.
        EXPECT_EQ (rig.knob.getValueEditor().getBounds(), juce::Rectangle<int> (6, 62, 78, 20));
    }

    // Disabled: dimmed, no value arc, no pointer.
    {
        KnobRig rig (ID::reduccion, formatLevelDb);
        rig.set (-40.0f);
        rig.knob.setEnabled (false);
        const auto image = paintOnPanel (rig.knob);
        savePicture (image, rig.knob, "knob-disabled");
        EXPECT_EQ (countNear (image, Palette::lilac, 12), 0);
        EXPECT_EQ (countNear (image, Palette::text, 40), 0);
        const auto track = image.getPixelAt (dialPixel (55, 90, 23).x, dialPixel (55, 90, 23).y);
        // A disabled track is the surface colour at 60% alpha over the panel.
        EXPECT_TRUE (isNear (track, Palette::panel.overlaidWith (Palette::surface.withAlpha (0.6f)), 3))
            << track.toString();
    }

    // Bipolar: the arc runs from the top; at 0 there is none.
    {
        KnobRig rig (ID::salida, formatGainDb);
        rig.set (6.0f);
        const auto image = paintOnPanel (rig.knob);
        savePicture (image, rig.knob, "knob-bipolar");
        // On a bipolar range the arc starts at the top: at +6 it covers +20 degrees, but not -25
        // on the other side.
        EXPECT_TRUE (isNear (image.getPixelAt (dialPixel (55, 20, 25).x, dialPixel (55, 20, 25).y), Palette::lilac));
        EXPECT_TRUE (
            isNear (image.getPixelAt (dialPixel (55, -25, 23).x, dialPixel (55, -25, 23).y), Palette::surface));

        rig.set (0.0f);
        const auto atZero = paintOnPanel (rig.knob);
        savePicture (atZero, rig.knob, "knob-bipolar-zero");
        EXPECT_EQ (countNear (atZero, Palette::lilac, 12), 0);
    }

    // The text box open over the value box.
    {
        KnobRig rig (ID::reduccion, formatLevelDb);
        rig.set (-120.0f);
        const auto closed = paintOnPanel (rig.knob);
        rig.mouse.doubleClick (rig.centre());
        const auto image = paintOnPanel (rig.knob);
        savePicture (image, rig.knob, "knob-entry");

        // A lilac-framed box over the value box, its text selected; the dial and label as before.
        const auto entry = rig.knob.getValueEditor().getBounds();
        // The text box keeps the value box's row, y 78 with height 20, at the width the text box
        // uses.
        EXPECT_EQ (entry, juce::Rectangle<int> (16, 78, 78, 20));
        for (const auto edge : { juce::Point<int> (entry.getX(), entry.getCentreY()),
                                 juce::Point<int> (entry.getRight() - 1, entry.getCentreY()),
                                 juce::Point<int> (entry.getCentreX() - 20, entry.getY()),
                                 juce::Point<int> (entry.getCentreX() - 20, entry.getBottom() - 1) })
            EXPECT_TRUE (isNear (image.getPixelAt (edge.x, edge.y), Palette::lilac, 30))
                << edge.toString() << " " << image.getPixelAt (edge.x, edge.y).toString();
        const auto inside = entry.reduced (2);
        const auto& editor = rig.knob.getValueEditor();
        // The selection colour composited as it appears on screen: the panel, then the editor's
        // background, then the highlight.
        const auto selected = Palette::panel.overlaidWith (editor.findColour (juce::TextEditor::backgroundColourId))
                                  .overlaidWith (editor.findColour (juce::TextEditor::highlightColourId));
        EXPECT_GT (countNear (image.getClippedImage (inside), selected, 12), 20) << selected.toString();
        EXPECT_EQ (countNear (closed.getClippedImage (inside), selected, 12), 0);
        // Rows 0 to 75 lie above the box. The open box must not change a single pixel of the dial
        // or the label.
        const juce::Rectangle<int> dialAndLabel (0, 0, 110, 76);
        for (int y = dialAndLabel.getY(); y < dialAndLabel.getBottom(); ++y)
            for (int x = dialAndLabel.getX(); x < dialAndLabel.getRight(); ++x)
                ASSERT_EQ (image.getPixelAt (x, y), closed.getPixelAt (x, y)) << x << ", " << y;
    }
}
} // namespace
