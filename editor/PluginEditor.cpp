#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"
#include "views/VelmoraLookAndFeel.h"

#include <array>
#include <cmath>

namespace velmora
{
VelmoraAudioProcessorEditor::VelmoraAudioProcessorEditor (VelmoraAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), content (p)
{
    // The first tick must see only frames published while this editor exists.
    std::array<DisplayFrame, VelmoraAudioProcessor::maxFramesPerPop> stale;
    while (processor.popFrames (stale.data()) > 0)
    {
    }
    processor.editorOpen.exchange (true);

    setOpaque (true);
    addAndMakeVisible (content);
    content.onLayoutChange = [this] { applyEditorSize(); };
    setResizable (true, true);
    // The framework's own constrainer would stretch a host's size to the ratio: see SizeConstrainer.
    setConstrainer (&constrainer);
    applyEditorSize();
    content.onStateRefreshed = [this] { followStoredScale(); };
}

VelmoraAudioProcessorEditor::~VelmoraAudioProcessorEditor()
{
    processor.editorOpen.exchange (false);
    processor.listenDetector.exchange (false);
    content.onLayoutChange = nullptr;
    content.onStateRefreshed = nullptr;
}

int VelmoraAudioProcessorEditor::logicalHeight() const noexcept
{
    return VelmoraContent::heightFor (processor.advancedOpen.load());
}

void VelmoraAudioProcessorEditor::applyEditorSize()
{
    const auto h = logicalHeight();
    const auto w = VelmoraContent::logicalWidth;
    const auto s = juce::jlimit (minScale, maxScale, processor.uiScale.load());
    processor.uiScale = s;
    knownScale = s;

    {
        // The new ratio meets the old size on the way (the panel just changed the height), and a
        // host may answer the new size with one of its own: neither is a scale the user chose.
        const juce::ScopedValueSetter<bool> applying (applyingSize, true);
        constrainer.setFixedAspectRatio ((double) w / (double) h);
        constrainer.setSizeLimits (720, juce::roundToInt (0.8 * h), 1800, 2 * h);
        setSize (juce::roundToInt ((float) w * s), juce::roundToInt ((float) h * s));
        // The size rounded to pixels must not round the stored scale on every panel toggle.
        resized();
    }
}

void VelmoraAudioProcessorEditor::followStoredScale()
{
    if (processor.uiScale.load() != knownScale)
        applyEditorSize();
}

void VelmoraAudioProcessorEditor::resized()
{
    const auto h = (float) logicalHeight();
    const auto w = (float) VelmoraContent::logicalWidth;
    const auto width = (float) getWidth(), height = (float) getHeight();
    const auto fit = juce::jmin (width / w, height / h);

    // Only a size on the ratio is a scale someone chose (the corner keeps it, and so do hosts
    // that ask the editor for its constraints). A host that will not shrink its window hands back
    // a size off the ratio: storing the scale that fits one side of it made the editor grow at
    // every panel toggle and reopen that large.
    const bool onRatio = std::abs (width - w * fit) < 2.0f && std::abs (height - h * fit) < 2.0f;
    if (! applyingSize && fit > 0.0f && onRatio)
    {
        processor.uiScale = juce::jlimit (minScale, maxScale, fit);
        knownScale = processor.uiScale.load();
    }

    // Never larger than the user's scale: in a window the host holds larger, the content keeps
    // the size the user knows and the rest is margin. The cap also bounds what painting costs
    // when a host imposes an absurd size.
    const auto s = juce::jmin (juce::jlimit (minScale, maxScale, processor.uiScale.load()), fit);
    content.setVisible (s > 0.0f);
    if (s > 0.0f)
        content.setTransform (juce::AffineTransform::scale (s));
    content.setBounds (0, 0, (int) w, (int) h);
    repaint();
}

void VelmoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The margins only: the content paints its own background, and a pixel it covers in part is
    // painted by both.
    if (content.isVisible())
        g.excludeClipRegion (
            content.getLocalBounds().toFloat().transformedBy (content.getTransform()).toNearestIntEdges());
    g.fillAll (Palette::background);
}

void VelmoraAudioProcessorEditor::SizeConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                                                const juce::Rectangle<int>& previous,
                                                                const juce::Rectangle<int>& limits, bool stretchingTop,
                                                                bool stretchingLeft, bool stretchingBottom,
                                                                bool stretchingRight)
{
    if (userDragging)
    {
        ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft,
                                                 stretchingBottom, stretchingRight);
        return;
    }

    // Not even held to the maximum: a huge size clamped there would land on the ratio and pass
    // for the user's choice; the content's own scale is capped instead.
    juce::ignoreUnused (bounds);
}
} // namespace velmora
