#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
/** The editor's tooltip window: of a bilingual tooltip it shows the half for the interface
    language at the moment the tip appears, so a language change needs no work on tooltips. */
class LangTooltipWindow : public juce::TooltipWindow
{
public:
    explicit LangTooltipWindow (juce::Component* parent, int delayMs = 600);

    /** Nothing while a mouse button is down, the window is in the background or the component
        is blocked by a modal one; else the tooltip's half for the current language. */
    juce::String getTipFor (juce::Component&) override;
};
} // namespace velmora
