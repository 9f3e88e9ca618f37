/*
 * Tests the advanced panel inside the editor window at several scales. Each click is a real mouse
 * event at a logical layout point, scaled to window pixels. ScaledRig puts the editor on the
 * desktop so the events have a peer to go through, and takes it off again in its destructor. The
 * tests check three things. The window keeps its width while its height moves between 540 and 800
 * logical pixels. Closing the panel or the editor switches the listen detector off while
 * advancedOpen survives a reopen. A content tick or a language click updates the panel's controls
 * at once.
 */
#include "ContentTestSupport.h"

#include "editor/AvanzadoPanel.h"

using namespace velmora;
using namespace velmora::contenttest;

namespace
{
/** The editor in a real window at a scale, clicked through its peer where a user would click. */
struct ScaledRig : EditorRig
{
    // mouse is declared after scale and is built on the editor that the EditorRig base has already
    // made.
    explicit ScaledRig (float editorScale) : EditorRig (editorScale, false), scale (editorScale), mouse (*editor)
    {
        // Without a desktop window the editor has no peer, and the mouse's events would reach
        // nothing; pumping lets the window settle before the first click.
        editor->addToDesktop (0);
        editor->setVisible (true);
        test::pumpMessages();
    }

    // The third test re-adds a freshly opened editor to the desktop and relies on this to take it
    // off again.
    ~ScaledRig() { editor->removeFromDesktop(); }

    /** A click at a point of the content's logical layout. */
    void click (juce::Point<int> logical)
    {
        // Logical points are multiplied by the scale. For example, advanced (767, 489) at 1.25
        // lands at (958.75, 611.25) in the window.
        mouse.click (logical.toFloat() * scale);
        test::pumpMessages();
    }

    // The component's centre, expressed in the content's logical coordinates, so the same call
    // works at every scale.
    void clickIn (juce::Component& c) { click (content().getLocalPoint (&c, c.getLocalBounds().getCentre())); }

    AvanzadoPanel& panel() { return content().getAdvancedPanel(); }

    float scale;
    test::Mouse mouse;
};

// Logical points in the 900 x 540 layout where a click toggles the advanced panel and the
// language.
const juce::Point<int> advanced { 767, 489 }, language { 868, 25 };
} // namespace

TEST (PanelInEditor, OpensAndClosesProportionallyAtEveryScaleAndClosingSwitchesListenOff)
{
    for (const float scale : { 0.8f, 1.0f, 1.25f, 2.0f })
    {
        ScaledRig rig (scale);
        SCOPED_TRACE (scale);
        // Width stays 900 x scale whether the panel is open or not. At 1.25 that is 1125 wide,
        // with 675 closed and 1000 open.
        const auto w = juce::roundToInt (900 * scale);
        EXPECT_EQ (rig.editor->getHeight(), juce::roundToInt (540 * scale));

        rig.click (advanced);
        EXPECT_TRUE (rig.processor.advancedOpen.load());
        EXPECT_EQ (rig.editor->getWidth(), w);
        EXPECT_EQ (rig.editor->getHeight(), juce::roundToInt (800 * scale));
        EXPECT_TRUE (rig.panel().isShowing());
        // These bounds are the same at every scale, so the panel is placed in logical coordinates
        // and only the window is scaled.
        EXPECT_EQ (rig.panel().getBounds(), juce::Rectangle<int> (14, 534, 872, 252));
        EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), scale);

        rig.clickIn (rig.panel().getListen());
        EXPECT_TRUE (rig.processor.listenDetector.load());
        EXPECT_TRUE (rig.panel().getListen().getToggleState());

        rig.click (advanced);
        EXPECT_FALSE (rig.processor.advancedOpen.load());
        EXPECT_FALSE (rig.processor.listenDetector.load());
        EXPECT_EQ (rig.editor->getWidth(), w);
        EXPECT_EQ (rig.editor->getHeight(), juce::roundToInt (540 * scale));

        // Reopening does not restore LISTEN: closing reset both the processor flag and the button.
        rig.click (advanced); // opens again with LISTEN off
        EXPECT_FALSE (rig.panel().getListen().getToggleState());
        EXPECT_FALSE (rig.processor.listenDetector.load());
    }
}

TEST (PanelInEditor, TheContentsTickAndLanguageReachThePanel)
{
    ScaledRig rig (1.0f);
    rig.click (advanced);
    auto& panel = rig.panel();
    setEnglish (true);
    // The texts are refreshed in English first, so the later click is seen to switch them to
    // Spanish.
    rig.content().refreshTexts();
    ASSERT_TRUE (panel.getAttack().isEnabled());

    // A change from the host reaches the panel at the next tick.
    setPlain (rig.processor, ID::modo, 0.0f);
    // The timer callback is called directly instead of waiting for the timer.
    rig.content().timerCallback();
    EXPECT_FALSE (panel.getAttack().isEnabled());
    EXPECT_TRUE (panel.getMix().isEnabled());
    setPlain (rig.processor, ID::modo, 3.0f);
    setPlain (rig.processor, ID::funcion, 2.0f);
    rig.content().timerCallback();
    EXPECT_TRUE (panel.getBoostRatio().isShowing());

    // The language button changes the panel's texts at once.
    EXPECT_EQ (panel.getKeep().getButtonText(), "KEEP");
    rig.click (language);
    EXPECT_FALSE (isEnglish());
    EXPECT_EQ (panel.getKeep().getButtonText(), "MANTENER");
    EXPECT_EQ (panel.getListen().getButtonText(), "ESCUCHAR");
    EXPECT_EQ (panel.getFunction().getSegment (2)->getButtonText(), "SUBIR");
}

TEST (PanelInEditor, ClosingTheEditorSwitchesListenOff)
{
    ScaledRig rig (1.0f);
    rig.click (advanced);
    rig.clickIn (rig.panel().getListen());
    ASSERT_TRUE (rig.processor.listenDetector.load());

    // The window leaves the screen before the editor is destroyed.
    rig.editor->removeFromDesktop();
    rig.editor.reset();
    EXPECT_FALSE (rig.processor.listenDetector.load());
    EXPECT_FALSE (rig.processor.editorOpen.load());
    EXPECT_TRUE (rig.processor.advancedOpen.load()); // saved with the project: reopens with the panel

    rig.open();
    // The height is 800 because advancedOpen survived, so the new editor opens with the panel.
    EXPECT_EQ (rig.editor->getHeight(), 800);
    EXPECT_FALSE (rig.content().getAdvancedPanel().getListen().getToggleState());
    rig.editor->addToDesktop (0); // the rig's destructor takes it off again
}
