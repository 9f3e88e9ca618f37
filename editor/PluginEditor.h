#pragma once

#include "editor/VelmoraContent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora
{
class VelmoraAudioProcessor;

/** The window the host shows: it sizes itself from the stored scale and the advanced panel's
    flag, and scales the content, laid out in logical pixels, onto whatever size it is given. */
class VelmoraAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr float minScale = 0.8f;
    static constexpr float maxScale = 2.0f;

    explicit VelmoraAudioProcessorEditor (VelmoraAudioProcessor&);
    ~VelmoraAudioProcessorEditor() override;

    /** Limits, aspect ratio and size from the stored scale (clamped and written back) and the panel. */
    void applyEditorSize();
    void resized() override;
    /** Re-applies the size when the stored scale changed behind the editor's back (a host restore). */
    void followStoredScale();

    VelmoraContent& getContent() noexcept { return content; }

private:
    int logicalHeight() const noexcept;

    VelmoraAudioProcessor& processor;
    VelmoraContent content;
    // The scale this editor last applied or stored; any other value in the processor came from elsewhere.
    float knownScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessorEditor)
};
} // namespace velmora
