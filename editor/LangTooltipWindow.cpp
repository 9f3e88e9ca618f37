#include "editor/LangTooltipWindow.h"

#include "editor/Texts.h"
#include "processor/Settings.h"

namespace velmora
{
LangTooltipWindow::LangTooltipWindow (juce::Component* parent, int delayMs) : juce::TooltipWindow (parent, delayMs) {}

juce::String LangTooltipWindow::getTipFor (juce::Component& component)
{
    // The base class answers only for a foreground window, no mouse button down and no modal block.
    return pickBilingualHalf (juce::TooltipWindow::getTipFor (component), isEnglish());
}
} // namespace velmora
