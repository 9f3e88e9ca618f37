#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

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

    addAndMakeVisible (content);
    content.onLayoutChange = [this] { applyEditorSize(); };
    setResizable (true, true);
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
    // Read first: the limits below may resize the window on the way, and resized stores a scale.
    const auto s = juce::jlimit (minScale, maxScale, processor.uiScale.load());

    getConstrainer()->setFixedAspectRatio ((double) w / (double) h);
    setResizeLimits (720, juce::roundToInt (0.8 * h), 1800, 2 * h);

    setSize (juce::roundToInt ((float) w * s), juce::roundToInt ((float) h * s));
    processor.uiScale = s;
    knownScale = s;
    resized();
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
    const auto s = juce::jmin ((float) getHeight() / h, (float) getWidth() / w);

    content.setTransform (juce::AffineTransform::scale (s));
    content.setBounds (0, 0, (int) w, (int) h);

    // When the height limits the scale the window is wider than the content: keep the stored scale.
    if (s > 0.0f && std::abs ((float) getWidth() - w * s) < 2.0f)
    {
        processor.uiScale = s;
        knownScale = s;
    }
}
} // namespace velmora
