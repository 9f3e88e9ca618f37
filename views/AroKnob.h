#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velmora
{
class VelmoraAudioProcessor;

/** The editor's rotary control, bound to one parameter: a dial with a value arc, a bilingual
    label and a value box. Shift at mouse-down drags ten times finer, each wheel event moves 1 %
    of the travel and a double-click opens a box for typing the value. */
class AroKnob : public juce::Slider
{
public:
    /** The tooltip texts get the usage line in both languages; the formatter must not be empty. */
    AroKnob (VelmoraAudioProcessor& proc, const juce::String& parameterId, const char* labelSpanish,
             const char* labelEnglish, std::function<juce::String (double)> formatter, const char* tooltipSpanish,
             const char* tooltipEnglish);
    ~AroKnob() override;

    /** Scale of the dial; below 1 the knob uses its small fonts and value box. */
    float sizeFactor = 1.0f;

    /** The value box under the label, in the knob's coordinates. */
    juce::Rectangle<int> getValueBoxBounds() const;

    /** The hidden text box that a double-click shows. */
    juce::TextEditor& getValueEditor() noexcept { return valueEditor; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::TextEditor valueEditor;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    const char* labelEs;
    const char* labelEn;
    std::function<juce::String (double)> formatValue;

    bool isSmall() const noexcept { return sizeFactor < 1.0f; }
    int labelTop() const noexcept;
    void openValueEditor();
    void commitValueEditor();
    void hideValueEditor();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AroKnob)
};
} // namespace velmora
