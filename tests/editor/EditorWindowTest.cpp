// The editor window: its size from the stored scale, host resizing, the advanced panel's growth,
// the flags it sets in the processor, and pictures of the whole editor.
#include "ContentTestSupport.h"
#include "WindowCapture.h"

using namespace velmora;
using namespace velmora::contenttest;

namespace
{
// One row of the table: the scale stored before the editor opens, whether the panel starts open,
// the window size expected, and the scale the processor holds afterwards. The base content is 900
// x 540 closed and 900 x 800 open, so a stored 0.5 is clamped to 0.8 and the window becomes 720 x
// 432.
struct SizeCase
{
    float stored;
    bool panelOpen;
    int width, height;
    float written;
};

// The content keeps its logical bounds and is scaled only by its transform, so the x factor of
// that transform, mat00, is the scale it is drawn at.
float transformScale (const juce::Component& c) { return c.getTransform().mat00; }
} // namespace

TEST (EditorWindow, OpensAtTheStoredScaleClampedAndWritesItBack)
{
    // The written scale stays within 0.8 to 2.0: a stored 3.0 becomes 2.0 and 1800 x 1080, and a
    // stored 0.5 with the panel open becomes 720 x 640.
    const SizeCase cases[] {
        { 0.5f, false, 720, 432, 0.8f },    { 1.0f, false, 900, 540, 1.0f }, { 3.0f, false, 1800, 1080, 2.0f },
        { 1.25f, false, 1125, 675, 1.25f }, { 1.0f, true, 900, 800, 1.0f },  { 0.5f, true, 720, 640, 0.8f },
        { 2.0f, true, 1800, 1600, 2.0f },
    };

    for (const auto& c : cases)
    {
        EditorRig rig (c.stored, c.panelOpen);
        SCOPED_TRACE (juce::String (c.stored) + (c.panelOpen ? " open" : " closed"));
        EXPECT_EQ (rig.editor->getWidth(), c.width);
        EXPECT_EQ (rig.editor->getHeight(), c.height);
        EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), c.written);
        // At every scale the content stays 900 logical pixels wide at the origin; only its
        // transform changes.
        EXPECT_EQ (rig.content().getBounds(), juce::Rectangle<int> (0, 0, 900, c.panelOpen ? 800 : 540));
        EXPECT_NEAR (transformScale (rig.content()), c.written, 1e-5);
        EXPECT_EQ (rig.content().getAdvancedPanel().isVisible(), c.panelOpen);
    }
}

TEST (EditorWindow, LimitsAndAspectRatioFollowThePanel)
{
    EditorRig rig;
    auto* constrainer = rig.editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (rig.editor->isResizable());
    // The limits are the base size times 0.8 and times 2.0: 720 x 432 and 1800 x 1080.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 900.0 / 540.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 720);
    EXPECT_EQ (constrainer->getMinimumHeight(), 432);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1800);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1080);

    // Opening the panel makes the base height 800, so the ratio becomes 900 / 800 and the height
    // limits 640 and 1600.
    rig.button ("advanced").onClick();
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 900.0 / 800.0);
    EXPECT_EQ (constrainer->getMinimumHeight(), 640);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1600);

    // While the user drags the corner, a proposal off the ratio and beyond the limits comes back
    // on the ratio, inside them.
    for (auto proposal : { juce::Rectangle<int> (0, 0, 1000, 1000), juce::Rectangle<int> (0, 0, 4000, 100) })
    {
        auto bounds = proposal;
        // The resizeStart and resizeEnd bracket marks the proposal as the user's drag. Only then
        // does checkBounds bring it onto the ratio and inside the limits; for example, 4000 x 100
        // comes back between 720 and 1800 wide.
        constrainer->resizeStart();
        constrainer->checkBounds (bounds, rig.editor->getBounds(), {}, false, false, true, true);
        constrainer->resizeEnd();
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 900.0 / 800.0, 0.01) << proposal.toString();
        EXPECT_GE (bounds.getWidth(), 720);
        EXPECT_LE (bounds.getWidth(), 1800);
    }

    // A size imposed from outside is what the host's window is: taken as it is.
    for (auto proposal : { juce::Rectangle<int> (0, 0, 1000, 1000), juce::Rectangle<int> (0, 0, 4000, 100) })
    {
        auto bounds = proposal;
        // With no bracket, the same call must leave the rectangle exactly as proposed.
        constrainer->checkBounds (bounds, rig.editor->getBounds(), {}, false, false, true, true);
        EXPECT_EQ (bounds, proposal);
    }
}

TEST (EditorWindow, HostResizeScalesTheContentAndStoresAScaleOnTheRatio)
{
    EditorRig rig;
    // 1350 x 810 is 1.5 times 900 x 540, on the ratio, so it is stored as the scale.
    rig.editor->setSize (1350, 810);
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 1.5f);
    EXPECT_NEAR (transformScale (rig.content()), 1.5f, 1e-5);

    // Wider than the ratio: the height decides, the content stays at the top left, the stored scale stays.
    rig.editor->setSize (1600, 540);
    // 540 / 540 gives scale 1.0 from the height; the extra width is left as margin on the right.
    // Because the size is off the ratio, the stored 1.5 is kept.
    EXPECT_NEAR (transformScale (rig.content()), 1.0f, 1e-5);
    EXPECT_EQ (rig.content().getBoundsInParent().getTopLeft(), juce::Point<int> (0, 0));
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 1.5f);

    // Taller than the ratio: the width decides the content's scale, but the size is the host's, so
    // the stored scale stays; back on the ratio, the size is stored.
    rig.editor->setSize (990, 700);
    // 990 / 900 gives 1.1. Height 700 is not 1.1 x 540 = 594, so nothing is stored until the next
    // call, which is exactly 1.1 x 900 x 540.
    EXPECT_NEAR (transformScale (rig.content()), 1.1f, 1e-5);
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 1.5f);
    rig.editor->setSize (990, 594);
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 1.1f);
}

TEST (EditorWindow, AdvancedButtonGrowsTheWindowAndClosingSwitchesListenOff)
{
    EditorRig rig;
    setEnglish (true);
    rig.content().refreshTexts();
    auto& advanced = rig.button ("advanced");
    // fromUTF8 is needed because the arrow is not ASCII; the arrow flips when the panel opens.
    EXPECT_EQ (advanced.getButtonText(), juce::String::fromUTF8 ("ADVANCED ▼"));

    advanced.onClick();
    EXPECT_TRUE (rig.processor.advancedOpen.load());
    EXPECT_EQ (rig.editor->getBounds().getWidth(), 900);
    EXPECT_EQ (rig.editor->getHeight(), 800);
    EXPECT_TRUE (rig.content().getAdvancedPanel().isVisible());
    // The panel leaves a 14 pixel margin inside the 900 x 800 content: 14 + 872 = 886 and 534 +
    // 252 = 786.
    EXPECT_EQ (rig.content().getAdvancedPanel().getBounds(), juce::Rectangle<int> (14, 534, 872, 252));
    EXPECT_TRUE (advanced.getToggleState());
    EXPECT_EQ (advanced.getButtonText(), juce::String::fromUTF8 ("ADVANCED ▲"));

    // Listen is switched on before closing so that the test can see that closing turns it off. The
    // window returns to 900 x 540, on the ratio, so 1.0 stays stored.
    rig.processor.listenDetector = true;
    advanced.onClick();
    EXPECT_EQ (rig.editor->getHeight(), 540);
    EXPECT_FALSE (rig.content().getAdvancedPanel().isVisible());
    EXPECT_FALSE (rig.processor.listenDetector.load());
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 1.0f);
}

TEST (EditorWindow, PanelFlagRestoredByTheHostOpensThePanelWithinOneTick)
{
    EditorRig rig (1.5f);
    // The flag is set directly, as a host's state restore would set it; a single tick must read it
    // and grow 900 x 800 at 1.5 to 1350 x 1200.
    rig.processor.advancedOpen = true;
    rig.content().timerCallback();
    EXPECT_EQ (rig.editor->getWidth(), 1350);
    EXPECT_EQ (rig.editor->getHeight(), 1200);
    EXPECT_TRUE (rig.content().getAdvancedPanel().isVisible());
}

TEST (EditorWindow, ScaleRestoredByTheHostResizesWithinOneTick)
{
    EditorRig rig;
    juce::MemoryBlock block;
    rig.processor.getStateInformation (block);
    // This is a round trip through the saved state: the uiScale attribute is overwritten in the
    // XML and fed back, and the next tick resizes to 1.5 x 900 x 540.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("uiScale", 1.5);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    rig.processor.setStateInformation (block.getData(), (int) block.getSize());

    rig.content().timerCallback();
    EXPECT_EQ (rig.editor->getWidth(), 1350);
    EXPECT_EQ (rig.editor->getHeight(), 810);

    // A host holding the window wider than the ratio is not fought on the following ticks.
    rig.editor->setSize (1600, 810);
    // Later ticks must not pull the off-ratio 1600-wide window back to 1350, and they must not
    // store a new scale.
    for (int i = 0; i < 3; ++i)
        rig.content().timerCallback();
    EXPECT_EQ (rig.editor->getWidth(), 1600);
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 1.5f);
}

TEST (EditorWindow, EditorOpenMirrorsTheEditorAndClosingClearsListen)
{
    EditorRig rig;
    EXPECT_TRUE (rig.processor.editorOpen.load());
    rig.processor.listenDetector = true;
    // Destroying the editor must clear both editorOpen and listenDetector.
    rig.editor.reset();
    EXPECT_FALSE (rig.processor.editorOpen.load());
    EXPECT_FALSE (rig.processor.listenDetector.load());
}

TEST (EditorWindow, FramesPublishedBeforeOpeningAreThrownAway)
{
    EditorRig rig;
    // With the flag held up and no editor, the played blocks still queue frames; opening must drop
    // them, so the first tick shows no history, while ten fresh blocks then give 40 entries.
    rig.play (10);
    rig.editor.reset();

    // A host may keep the flag up between windows; what waits in the queue is stale either way.
    rig.processor.editorOpen = true;
    rig.play (10);
    rig.open();
    rig.content().timerCallback();
    EXPECT_EQ (rig.content().getHistory().historyCount, 0);

    rig.play (10);
    rig.content().timerCallback();
    EXPECT_EQ (rig.content().getHistory().historyCount, 40);
}

TEST (EditorWindow, EmblemParses)
{
    EditorRig rig;
    EXPECT_TRUE (rig.content().hasEmblem());
}

//==============================================================================
namespace
{
/** Bursts that open and close the gate, with a quiet bleed between them, through the timer. */
void fillHistory (EditorRig& rig)
{
    // Each of the 6 rounds plays 180 single blocks in cycles of 45: 12 loud blocks at 0.6, then 33
    // at 0.004. That makes four bursts per round, and the tick after each round pulls the frames
    // into the history.
    for (int round = 0; round < 6; ++round)
    {
        for (int b = 0; b < 180; ++b)
            rig.play (1, (b % 45) < 12 ? 0.6f : 0.004f);
        rig.content().timerCallback();
    }
}

// mode and function are the parameters' choice indices, set as plain values; scale is the stored
// scale the editor opens at.
struct PictureCase
{
    const char* name;
    int mode, function;
    bool english;
    float scale;
};

} // namespace

TEST (EditorPictures, WholeEditorInEveryMainState)
{
    const PictureCase cases[] {
        { "editor-general-gate-en", 3, 0, true, 1.0f }, { "editor-general-gate-en-x2", 3, 0, true, 2.0f },
        { "editor-duck-warning-en", 3, 1, true, 1.0f }, { "editor-boost-es", 3, 2, false, 1.0f },
        { "editor-kick-es", 0, 0, false, 1.0f },        { "editor-snare-en-x2", 1, 0, true, 2.0f },
    };

    for (const auto& c : cases)
    {
        EditorRig rig (c.scale);
        setEnglish (c.english);
        rig.content().refreshTexts();
        setPlain (rig.processor, ID::modo, (float) c.mode);
        setPlain (rig.processor, ID::funcion, (float) c.function);
        fillHistory (rig);

        // The snapshot is taken at factor 1.0 of the window's own bounds, so its width is the
        // window's width, 900 times the scale.
        const auto image = rig.editor->createComponentSnapshot (rig.editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), juce::roundToInt (900 * c.scale));
        // The point (20, 500) in logical pixels, scaled with the window, falls on the panel behind
        // the knobs.
        test::savePicture (image, c.name);
        // The panel behind the knobs is there at every scale.
        EXPECT_TRUE (test::isNear (image.getPixelAt (juce::roundToInt (20 * c.scale), juce::roundToInt (500 * c.scale)),
                                   Palette::panel, 2));
    }
}

TEST (EditorPictures, RealWindowOnTheVirtualDisplay)
{
    EditorRig rig;
    setEnglish (true);
    rig.content().refreshTexts();
    fillHistory (rig);
    // The title bar flag gives the editor a real peer and window on the display.
    rig.editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    rig.editor->setVisible (true);

    juce::Image shot;
    // The loop polls up to 100 times, 20 ms apart, and starts grabbing after about 200 ms. It
    // stops as soon as the panel colour appears at (20, 500), which shows the window has been
    // painted.
    for (int i = 0; i < 100; ++i)
    {
        test::pumpMessages();
        juce::Thread::sleep (20);
        if (i > 10)
        {
            shot = test::grabWindow (*rig.editor);
            if (shot.isValid() && test::isNear (shot.getPixelAt (20, 500), Palette::panel, 2))
                break;
        }
    }
    ASSERT_TRUE (shot.isValid());
    test::savePicture (shot, "editor-window");
    EXPECT_TRUE (test::isNear (shot.getPixelAt (20, 500), Palette::panel, 2));
    // (5, 5) lies in the window's margin, which is painted in the background colour.
    EXPECT_TRUE (test::isNear (shot.getPixelAt (5, 5), Palette::background, 2));
    rig.editor->removeFromDesktop();
}
