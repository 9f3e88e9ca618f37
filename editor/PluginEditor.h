#pragma once

#include "editor/VelmoraContent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora
{
class VelmoraAudioProcessor;

/** The window the host shows: it sizes itself from the stored scale and the advanced panel's
    flag, and draws the content, laid out in logical pixels, at that scale inside whatever size it
    is given, top left, with empty margins where the host's size is larger or off the ratio. */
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
    void paint (juce::Graphics&) override;
    /** Re-applies the size when the stored scale changed behind the editor's back (a host restore). */
    void followStoredScale();

    VelmoraContent& getContent() noexcept { return content; }

private:
    /** Keeps the limits and the aspect ratio while the user drags the resize corner. Any other
        size comes from the host or a format's wrapper, which hold their window at that size
        whatever the editor makes of it: it is taken as it is, and the content fits inside. The
        limits and ratio stay set for the hosts that read them to constrain their own window. */
    class SizeConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        void resizeStart() override { userDragging = true; }
        void resizeEnd() override { userDragging = false; }
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                          bool stretchingBottom, bool stretchingRight) override;

    private:
        bool userDragging = false;
    };

    int logicalHeight() const noexcept;

    SizeConstrainer constrainer;
    VelmoraAudioProcessor& processor;
    VelmoraContent content;
    // The scale this editor last applied or stored; any other value in the processor came from elsewhere.
    float knownScale = 1.0f;
    // While the editor sets its own limits and size, the sizes passing by are no one's choice.
    bool applyingSize = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessorEditor)
};
} // namespace velmora
