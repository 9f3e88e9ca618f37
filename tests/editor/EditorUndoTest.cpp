#include "ContentTestSupport.h"

using namespace velmora;
using namespace velmora::contenttest;

namespace
{
/** The editor with its panel open in a real window, mouse events through its peer. */
struct UndoRig : EditorRig
{
    UndoRig() : EditorRig (1.0f, true), mouse (*editor)
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        test::pumpMessages();
    }

    ~UndoRig() { editor->removeFromDesktop(); }

    /** What happens right after an event: the pending messages and one tick of the content (which
        enables the undo button), no timer is waited for. */
    void settle()
    {
        test::pumpMessages();
        content().refreshState();
    }

    void click (juce::Point<int> p)
    {
        mouse.click (p.toFloat());
        settle();
    }

    void wheel (juce::Point<int> p, int notches)
    {
        for (int i = 0; i < std::abs (notches); ++i)
        {
            mouse.wheel (p.toFloat(), notches > 0 ? 0.2f : -0.2f);
            settle();
        }
    }

    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        mouse.press (from.toFloat());
        for (int i = 1; i <= 8; ++i)
            mouse.drag ((from + (to - from) * i / 8).toFloat());
        mouse.release (to.toFloat());
        settle();
    }

    std::vector<float> values() const
    {
        std::vector<float> v;
        for (const auto& row : parameterTable)
            v.push_back (plain (processor, row.id));
        return v;
    }

    test::Mouse mouse;
};

// Logical pixels of the editor at scale 1.
const juce::Point<int> undoButton { 508, 25 }, background { 760, 24 }, reduction { 248, 471 }, delta { 586, 25 },
    panel { 14, 534 };
} // namespace

TEST (EditorUndo, EachPressIsOneStepHoweverQuicklyTheNextFollows)
{
    UndoRig rig;
    const auto eqBell = panel
                        + juce::Point<int> (588 + 10 + juce::roundToInt (264 * std::log10 (500.0 / 20.0) / 3.0),
                                            116 + 78);
    struct Step
    {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] {
        // The knob's attachment makes every wheel notch a step of its own.
        { "wheel", [&] { rig.wheel (reduction, 1); } },
        { "click", [&] { rig.click (delta); } },
        { "node dragged", [&] { rig.drag (eqBell, eqBell + juce::Point<int> (30, -20)); } },
        { "click again", [&] { rig.click (delta); } },
        { "wheel again", [&] { rig.wheel (reduction, -1); } },
    };

    std::vector<std::vector<float>> before;
    for (const auto& step : steps)
    {
        before.push_back (rig.values());
        rig.click (background);
        step.act();
        EXPECT_NE (rig.values(), before.back()) << step.what;
    }
    for (size_t i = std::size (steps); i-- > 0;)
    {
        rig.click (undoButton);
        EXPECT_EQ (rig.values(), before[i]) << "undo of " << steps[i].what;
    }
}
