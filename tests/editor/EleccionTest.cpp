/*
 * Tests the segmented choice control bound to the detect parameter, each test building a fresh
 * ChoiceRig that owns a processor, the control, a window, a mouse and a gesture counter. Clicks go
 * in at a segment's centre. Results are read back three ways: as the parameter's plain value, as
 * gesture counts, and as segment toggle states compared with only(). Layout, gestures, locking,
 * language refresh and painted colours are checked in turn.
 */
#include "EditorTestHelpers.h"

#include "editor/Eleccion.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
/** The DETECT control of the advanced panel, in a real window. */
struct ChoiceRig
{
    // Members are built in declaration order, so proc must come before choice, which binds to it,
    // and choice before window and mouse, which take it. The control is 316 pixels wide and 22
    // high.
    ChoiceRig()
        : choice (proc, ID::detectar, texts::detect.es, texts::detect.en,
                  { std::begin (texts::routingOptions), std::end (texts::routingOptions) }, tips::detect.es,
                  tips::detect.en),
          window (choice, { 20, 20, 316, 22 }), mouse (choice),
          gestures (*proc.parameterState.getParameter (ID::detectar))
    {
    }

    float value() const { return readParameter (proc, ID::detectar); }
    juce::Point<float> segmentCentre (int i) const { return choice.getSegment (i)->getBounds().getCentre().toFloat(); }

    std::vector<bool> lit() const
    {
        std::vector<bool> states;
        for (int i = 0; i < choice.getNumSegments(); ++i)
            states.push_back (choice.getSegment (i)->getToggleState());
        return states;
    }

    VelmoraAudioProcessor proc;
    Eleccion choice;
    TestWindow window;
    Mouse mouse;
    GestureCounter gestures;
};

// index must lie in [0, n), since operator[] does no bounds check; n defaults to the five segments
// the rig has.
std::vector<bool> only (int index, int n = 5)
{
    std::vector<bool> states ((size_t) n, false);
    states[(size_t) index] = true;
    return states;
}

TEST (Eleccion, SegmentsShareTheWidthRightOfTheLabel)
{
    ChoiceRig rig;
    ASSERT_EQ (rig.choice.getNumSegments(), 5);
    for (int i = 0; i < 5; ++i)
    {
        // Worked layout: the label takes 78 of the 316 pixels, leaving 238. 238 / 5 truncates to
        // 47, so segment i starts at 78 + 47 i and the last ends at 313.
        EXPECT_EQ (rig.choice.getSegment (i)->getBounds(), juce::Rectangle<int> (78 + 47 * i, 0, 47, 22));
        EXPECT_TRUE (rig.choice.getSegment (i)->getProperties().contains ("chico"));
        EXPECT_EQ (pickBilingualHalf (rig.choice.getSegment (i)->getTooltip(), true),
                   "Which part of the stereo image the detector listens to.");
    }
    EXPECT_EQ (rig.choice.getSegment (4)->getRight(), 313); // the last 3 pixels stay empty

    // Width 60 leaves 60 - 78 = -18 for the segments, which comes out as zero width rather than
    // negative.
    rig.choice.setSize (60, 22); // narrower than the label: segments of no width
    EXPECT_EQ (rig.choice.getSegment (0)->getWidth(), 0);
}

TEST (Eleccion, AClickSetsTheChoiceAsOneGesture)
{
    ChoiceRig rig;
    EXPECT_EQ (rig.lit(), only (0));

    rig.mouse.click (rig.segmentCentre (3));
    EXPECT_FLOAT_EQ (rig.value(), 3.0f);
    EXPECT_EQ (rig.gestures.begins, 1);
    EXPECT_EQ (rig.gestures.ends, 1);
    EXPECT_EQ (rig.lit(), only (3));
    EXPECT_EQ (rig.choice.getSelectedIndex(), 3);

    // A change from elsewhere (host, preset, undo) lights its segment without a click.
    setParameterPlain (rig.proc, ID::detectar, 1.0f);
    EXPECT_EQ (rig.lit(), only (1));
}

TEST (Eleccion, LockedShowsTheFirstChoiceAndTakesNoClicks)
{
    ChoiceRig rig;
    setParameterPlain (rig.proc, ID::detectar, 3.0f);
    // Clears any begin counted while setting 3, so the later check counts only what the locked
    // click does.
    rig.gestures.begins = 0;

    rig.choice.setLocked (true);
    // Locked shows segment 0 although the value is 3, and the click that follows leaves both the
    // value and the gesture count unchanged.
    EXPECT_EQ (rig.lit(), only (0));
    rig.mouse.click (rig.segmentCentre (2));
    EXPECT_FLOAT_EQ (rig.value(), 3.0f);
    EXPECT_EQ (rig.gestures.begins, 0);

    setParameterPlain (rig.proc, ID::detectar, 4.0f); // still shown as the first while locked
    EXPECT_EQ (rig.lit(), only (0));

    rig.choice.setLocked (false);
    EXPECT_EQ (rig.lit(), only (4));
    rig.mouse.click (rig.segmentCentre (2));
    EXPECT_FLOAT_EQ (rig.value(), 2.0f);
}

TEST (Eleccion, TextsFollowTheLanguage)
{
    // Keeps the language changes made here from outliving the test.
    ScopedSettingsFile settings;
    ChoiceRig rig;
    setEnglish (true);
    // Segment texts change only when refreshTexts is called after the language is switched.
    rig.choice.refreshTexts();
    EXPECT_EQ (rig.choice.getSegment (0)->getButtonText(), "ALL");
    setEnglish (false);
    rig.choice.refreshTexts();
    EXPECT_EQ (rig.choice.getSegment (0)->getButtonText(), "TODO");
    EXPECT_EQ (rig.choice.getSegment (3)->getButtonText(), "MID");
}

TEST (Eleccion, Pictures)
{
    ScopedSettingsFile settings;
    setEnglish (true);
    ChoiceRig rig;
    rig.choice.refreshTexts();
    setParameterPlain (rig.proc, ID::detectar, 3.0f);

    // Inside a segment, left of its text.
    const auto fillOf = [&] (const juce::Image& image, int i)
    { return image.getPixelAt (rig.choice.getSegment (i)->getX() + 3, 11); };
    // Counts pixels within 12 of the dim text colour in the 78-pixel label area; more than 10
    // means the label keeps its normal colour.
    const auto labelInk = [] (const juce::Image& image) {
        return countNear (image.getClippedImage ({ 0, 0, 78, 22 }), Palette::textDim, 12);
    };

    const auto enabled = paintOnPanel (rig.choice);
    savePicture (enabled, rig.choice, "choice-enabled");
    EXPECT_TRUE (isNear (fillOf (enabled, 3), Palette::lilac, 3));
    EXPECT_TRUE (isNear (fillOf (enabled, 0), Palette::surface, 3));
    EXPECT_GT (labelInk (enabled), 10);

    rig.choice.setLocked (true);
    const auto locked = paintOnPanel (rig.choice);
    savePicture (locked, rig.choice, "choice-locked");
    // Expected locked and disabled fills: the lit and unlit colours blended over the panel at the
    // alphas given here.
    const auto dimmedLit = Palette::panel.overlaidWith (Palette::lilac.withAlpha ((juce::uint8) 0x59));
    const auto dimmedUnlit = Palette::panel.overlaidWith (Palette::surface.withAlpha ((juce::uint8) 0x80));
    // While locked, segment 0 is drawn lit and 3 unlit, though the value is still 3.
    EXPECT_TRUE (isNear (fillOf (locked, 0), dimmedLit, 3)) << fillOf (locked, 0).toString();
    EXPECT_TRUE (isNear (fillOf (locked, 3), dimmedUnlit, 3));
    EXPECT_GT (labelInk (locked), 10) << "locking leaves the label alone";
    rig.choice.setLocked (false);

    // Disabled as a whole: dim label, dim segments, still showing the choice.
    rig.choice.setEnabled (false);
    const auto disabled = paintOnPanel (rig.choice);
    savePicture (disabled, rig.choice, "choice-disabled");
    EXPECT_EQ (rig.lit(), only (3));
    EXPECT_TRUE (isNear (fillOf (disabled, 3), dimmedLit, 3));
    EXPECT_TRUE (isNear (fillOf (disabled, 1), dimmedUnlit, 3));
    // No pixel keeps the full dim text colour; the label's ink is instead the dim text blended
    // over the panel.
    EXPECT_EQ (labelInk (disabled), 0);
    EXPECT_GT (countNear (disabled.getClippedImage ({ 0, 0, 78, 22 }),
                          Palette::panel.overlaidWith (Palette::textDim.withAlpha ((juce::uint8) 0x73)), 12),
               10);
}
} // namespace
