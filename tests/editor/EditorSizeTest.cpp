// The editor's sizing rule against every size a host may impose: the content stays inside the
// window at no more than the user's scale, and only a size on the ratio is stored as the scale.
#include "ContentTestSupport.h"

using namespace velmora;
using namespace velmora::contenttest;

namespace
{
struct ImposedSize
{
    int width, height;
    bool panelOpen;
    float stored; // the stored scale afterwards; the scale it started at when the size is off the ratio
};

float contentScale (const juce::Component& c) { return c.getTransform().mat00; }
} // namespace

TEST (EditorSize, ImposedSizesKeepTheContentInsideAndStoreOnlyTheRatio)
{
    constexpr float start = 1.25f;
    const ImposedSize cases[] {
        // On the ratio: a choice, larger or smaller, clamped into the range.
        { 1350, 810, false, 1.5f },
        { 720, 432, false, 0.8f },
        { 1125, 675, false, 1.25f },
        { 990, 880, true, 1.1f },
        { 450, 270, false, 0.8f },
        { 3600, 2160, false, 2.0f },
        // Off the ratio: the host's window, larger or smaller than the content.
        { 900, 800, false, start },
        { 1600, 540, false, start },
        { 1151, 1023, false, start },
        { 1350, 810, true, start },
        { 700, 300, false, start },
        { 2000, 1246, false, start },
        // Absurd.
        { 30000, 30000, false, start },
        { 30000, 30000, true, start },
        { 0, 0, false, start },
        { 1, 50000, false, start },
        { 50000, 1, true, start },
    };

    // The VST3 wrapper sets the editor's bounds as they are; the LV2 wrapper through its constrainer.
    for (const bool throughConstrainer : { false, true })
        for (const auto& c : cases)
        {
            EditorRig rig (start, c.panelOpen);
            SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + (c.panelOpen ? " open" : "")
                          + (throughConstrainer ? " constrained" : ""));
            if (throughConstrainer)
                rig.editor->setBoundsConstrained ({ c.width, c.height });
            else
                rig.editor->setSize (c.width, c.height);

            EXPECT_EQ (rig.editor->getBounds(), juce::Rectangle<int> (c.width, c.height));
            EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), c.stored);

            const auto s = contentScale (rig.content());
            if (rig.content().isVisible())
            {
                EXPECT_GT (s, 0.0f);
                EXPECT_LE (s, c.stored + 1e-5f);
                const auto drawn = rig.content().getLocalBounds().toFloat().transformedBy (
                    rig.content().getTransform());
                EXPECT_TRUE (rig.editor->getLocalBounds().toFloat().expanded (0.01f).contains (drawn))
                    << drawn.toString();
                EXPECT_EQ (drawn.getTopLeft(), juce::Point<float>());
            }
            else
            {
                EXPECT_TRUE (rig.editor->getLocalBounds().isEmpty());
            }

            // Painting the window at its size touches nothing outside what is painted.
            juce::Image corner (juce::Image::RGB, 64, 64, true);
            juce::Graphics g (corner);
            g.setOrigin (-juce::jmax (0, c.width - 64), -juce::jmax (0, c.height - 64));
            rig.editor->paintEntireComponent (g, false);
            if (c.width > 64 && c.height > 64 && (float) c.width > 900.0f * s + 64)
            {
                EXPECT_EQ (corner.getPixelAt (32, 32), Palette::background) << "the margin is painted";
            }
        }
}

TEST (EditorSize, ThePanelTogglesAtTheUsersScaleInAWindowThatStaysLarger)
{
    EditorRig rig (1.279f);
    auto& advanced = rig.button ("advanced");
    advanced.onClick();
    EXPECT_EQ (rig.editor->getBounds(), juce::Rectangle<int> (1151, 1023));
    // A host that will not shrink hands its size back once the panel has closed.
    advanced.onClick();
    rig.editor->setBoundsConstrained ({ 1151, 1023 });
    EXPECT_NEAR (contentScale (rig.content()), 1.279f, 1e-3);
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 1.279f);

    // A host wider than asked while the panel is open: the content stays at the user's scale.
    advanced.onClick();
    rig.editor->setSize (1350, 1022);
    EXPECT_NEAR (contentScale (rig.content()), 1022.0f / 800.0f, 1e-5);
    advanced.onClick();
    EXPECT_EQ (rig.editor->getBounds(), juce::Rectangle<int> (1151, 691));
    EXPECT_FLOAT_EQ (rig.processor.uiScale.load(), 1.279f);

    // The user's corner drag is a choice, kept to the ratio.
    auto* constrainer = rig.editor->getConstrainer();
    constrainer->resizeStart();
    constrainer->setBoundsForComponent (rig.editor.get(), { 1400, 700 }, false, false, true, true);
    constrainer->resizeEnd();
    EXPECT_NEAR ((double) rig.editor->getWidth() / rig.editor->getHeight(), 900.0 / 540.0, 0.01);
    EXPECT_NEAR (rig.processor.uiScale.load(), rig.editor->getWidth() / 900.0f, 0.002f);
}
