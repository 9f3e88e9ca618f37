#pragma once

#include "editor/Texts.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velmora
{
class VelmoraAudioProcessor;

/** One choice parameter as a label and a row of segments, the current choice lit. A click on a
    segment sets the parameter as one complete host gesture; the segment lights when the value
    comes back through the attachment. */
class Eleccion : public juce::Component
{
public:
    /** Options in the order of the parameter's choices; every segment shows the control's tooltip. */
    Eleccion (VelmoraAudioProcessor& proc, const juce::String& parameterId, const char* labelSpanish,
              const char* labelEnglish, std::vector<TextPair> options, const char* tooltipSpanish,
              const char* tooltipEnglish);
    ~Eleccion() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void enablementChanged() override;

    /** Sets every segment's text for the current language. */
    void refreshTexts();
    /** Locked: the first option shows as selected and no segment reacts (a mono input's routing). */
    void setLocked (bool shouldBeLocked);
    bool isLocked() const noexcept { return locked; }
    /** Lights the selected segment (the first while locked). */
    void updateToggles();

    int getSelectedIndex() const noexcept { return selectedIndex; }
    juce::TextButton* getSegment (int index) const noexcept { return segments[index]; }
    int getNumSegments() const noexcept { return segments.size(); }

    static constexpr int labelWidth = 78;

private:
    const char* labelSpanish;
    const char* labelEnglish;
    std::vector<TextPair> options;
    juce::OwnedArray<juce::TextButton> segments;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    int selectedIndex = 0;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Eleccion)
};
} // namespace velmora
