/*
 * Shows one choice parameter as a label followed by one toggle segment per option. A segment click
 * sends its index to the parameter as a complete gesture, and the segment lights only when the
 * ParameterAttachment reports the new value back through selectedIndex and updateToggles. Locking
 * disables every segment and lights the first one, while selectedIndex keeps tracking the
 * parameter so unlocking restores the real choice.
 */
#include "editor/Eleccion.h"

#include "processor/PluginProcessor.h"
#include "processor/Settings.h"
#include "views/VelmoraLookAndFeel.h"

namespace velmora
{
Eleccion::Eleccion (VelmoraAudioProcessor& proc, const juce::String& parameterId, const char* labelEs,
                    const char* labelEn, std::vector<TextPair> optionTexts, const char* tooltipEs,
                    const char* tooltipEn)
    : labelSpanish (labelEs), labelEnglish (labelEn), options (std::move (optionTexts))
{
    const auto tooltip = bilingualText (tooltipEs, tooltipEn);

    for (int i = 0; i < (int) options.size(); ++i)
    {
        // One segment per option, in option order, so segment i stands for choice index i.
        auto* segment = segments.add (std::make_unique<juce::TextButton>());
        segment->getProperties().set ("chico", true);
        segment->setTooltip (tooltip);
        segment->onClick = [this, i]
        {
            // With no attachment (an unknown parameter ID) a click does nothing, and selectedIndex
            // stays at 0.
            if (attachment != nullptr)
                attachment->setValueAsCompleteGesture ((float) i);
        };
        addAndMakeVisible (segment);
    }

    if (auto* parameter = proc.parameterState.getParameter (parameterId))
    {
        attachment = std::make_unique<juce::ParameterAttachment> (*parameter,
                                                                  [this] (float value)
                                                                  {
                                                                      // The value arrives as the parameter's plain value,
                                                                      // so rounding gives the choice index.
                                                                      selectedIndex = juce::roundToInt (value);
                                                                      updateToggles();
                                                                  });
        // This lights the current choice at once instead of waiting for the first parameter
        // change.
        attachment->sendInitialUpdate();
    }

    refreshTexts();
}

Eleccion::~Eleccion() = default;

void Eleccion::paint (juce::Graphics& g)
{
    // The label dims when the control is disabled; enablementChanged repaints so this takes
    // effect.
    g.setColour (isEnabled() ? Palette::textDim : Palette::textDim.withAlpha ((juce::uint8) 0x73));
    g.setFont (boldFont (9.0f));
    g.drawText (utf8 (isEnglish() ? labelEnglish : labelSpanish), 0, 0, labelWidth, getHeight(),
                juce::Justification::centredLeft, true);
}

void Eleccion::resized()
{
    if (segments.isEmpty())
        return;

    // The remainder of the division stays empty at the right.
    const auto width = juce::jmax (0, getWidth() - labelWidth) / segments.size();

    for (int i = 0; i < segments.size(); ++i)
        segments[i]->setBounds (labelWidth + i * width, 0, width, getHeight());
}

void Eleccion::enablementChanged() { repaint(); }

void Eleccion::refreshTexts()
{
    const bool english = isEnglish();

    for (int i = 0; i < segments.size(); ++i)
        segments[i]->setButtonText (utf8 (english ? options[(size_t) i].en : options[(size_t) i].es));

    repaint();
}

void Eleccion::setLocked (bool shouldBeLocked)
{
    // Returning early when nothing changes keeps repeated calls from resetting every segment.
    if (locked == shouldBeLocked)
        return;

    locked = shouldBeLocked;

    for (auto* segment : segments)
        segment->setEnabled (! locked);

    updateToggles();
}

void Eleccion::updateToggles()
{
    // While locked the first segment lights whatever the stored index is.
    const auto lit = locked ? 0 : selectedIndex;

    for (int i = 0; i < segments.size(); ++i)
        segments[i]->setToggleState (i == lit, juce::dontSendNotification);
}
} // namespace velmora
