/*
 * Supplies the editor's fonts, a text-width measure and the look and feel that colours and draws
 * buttons, popup menus, text editors, alert windows and tooltips. Button drawing reads the toggle
 * state, the enabled state and two component properties: "accent" picks the toggled colour and
 * "chico" the small font. Tooltips are sized by measuring their text in tooltipFont and drawn in
 * that same font, so the measured width matches the drawn width.
 */
#include "views/VelmoraLookAndFeel.h"

#include <cwctype>

namespace velmora
{
namespace
{
    // The clamp keeps zero, negative or huge heights out of juce::Font.
    float limitHeight (float height) { return juce::jlimit (0.1f, 10000.0f, height); }

    // The C runtime knows only ASCII letters outside a UTF-8 locale, which a host may not set:
    // Latin, Greek and Cyrillic letters count as letters here whatever the locale.
    bool isLetter (juce::juce_wchar c)
    {
        if (std::iswalpha ((wint_t) c) != 0)
            return true;

        // The fallback counts the Latin range (minus two single code points) and the Greek and
        // Cyrillic range as letters.
        return (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7) || (c >= 0x370 && c <= 0x52f);
    }

    juce::Colour accentOf (const juce::Button& button)
    {
        const auto& properties = button.getProperties();
        // Without the property, lilac's own hex string is parsed, so both paths go through the
        // same conversion.
        const auto digits = properties.contains ("accent") ? properties["accent"].toString()
                                                           : Palette::lilac.toString();
        return juce::Colour ((juce::uint32) digits.getHexValue32());
    }
} // namespace

juce::Font boldFont (float height)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), "Bold", limitHeight (height));
}

juce::Font monoFont (float height)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), limitHeight (height), juce::Font::plain);
}

juce::Font tooltipFont() { return juce::Font (juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::plain); }

float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

//==============================================================================
VelmoraLookAndFeel::VelmoraLookAndFeel()
{
    // drawButtonText falls back to this colour through findColour for an untoggled, unhovered,
    // enabled button.
    setColour (juce::TextButton::textColourOffId, Palette::textDim);
    setColour (juce::PopupMenu::backgroundColourId, Palette::surface);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::lilac);
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::onLilac);
    setColour (juce::PopupMenu::headerTextColourId, Palette::textDim);
    setColour (juce::TextEditor::backgroundColourId, Palette::surface);
    setColour (juce::TextEditor::textColourId, Palette::text);
    setColour (juce::TextEditor::outlineColourId, Palette::surface);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::lilac);
    setColour (juce::CaretComponent::caretColourId, Palette::text);
    setColour (juce::AlertWindow::backgroundColourId, Palette::panel);
    setColour (juce::AlertWindow::textColourId, Palette::text);
    setColour (juce::AlertWindow::outlineColourId, Palette::surface);
}

void VelmoraLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // The fill is inset by 1 px on every side, and its size is kept non-negative for tiny buttons.
    const auto area = juce::Rectangle<float> (1.0f, 1.0f, juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                                              juce::jmax (0.0f, bounds.getHeight() - 2.0f));
    const bool enabled = button.isEnabled(); // false when any parent is disabled too

    juce::Colour colour;

    // Toggle state is checked before enabled state: a disabled toggled button keeps its accent at
    // a lower alpha instead of turning grey.
    if (button.getToggleState())
        colour = enabled ? accentOf (button) : accentOf (button).withAlpha ((juce::uint8) 0x59);
    else if (! enabled)
        colour = Palette::surface.withAlpha ((juce::uint8) 0x80);
    else if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        colour = Palette::surface.brighter (0.15f);
    else
        colour = Palette::surface;

    g.setColour (colour);
    g.fillRoundedRectangle (area, 4.0f);
}

juce::Font VelmoraLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    // "chico" wins over every other rule, including the single-symbol size.
    if (button.getProperties().contains ("chico"))
        return boldFont (9.5f);

    const auto text = button.getButtonText();

    // A single symbol such as "+" gets the large 16 size, while a single letter such as "É" stays
    // at 11, which is why the locale-independent isLetter is used.
    if (text.length() == 1 && ! isLetter (text[0]))
        return boldFont (16.0f);

    return boldFont (11.0f);
}

void VelmoraLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                         bool shouldDrawButtonAsHighlighted, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));

    const bool on = button.getToggleState();

    // Disabled comes first, so a disabled toggled button uses dimmed text, not onLilac.
    if (! button.isEnabled())
        g.setColour (Palette::textDim.withAlpha (on ? 0.9f : 0.45f));
    else if (on)
        g.setColour (Palette::onLilac);
    else if (shouldDrawButtonAsHighlighted)
        g.setColour (Palette::text);
    else
        g.setColour (button.findColour (juce::TextButton::textColourOffId));

    // The text is inset by 4 px on each side and held to one line. It may be squeezed to 70 %
    // width before it is truncated.
    g.drawFittedText (button.getButtonText(), 4, 0, juce::jmax (0, button.getWidth() - 8),
                      juce::jmax (0, button.getHeight()), juce::Justification::centred, 1, 0.7f);
}

juce::Font VelmoraLookAndFeel::getPopupMenuFont() { return boldFont (13.0f); }

juce::Rectangle<int> VelmoraLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    // One extra line for every full 340 pixels of text; the window is never wider than 360.
    const auto w0 = (int) textWidth (tooltipFont(), tipText);
    const auto width = juce::jmin (w0 + 18, 360);
    // For example, w0 = 700 gives width min(718, 360) = 360 and height 2 × 17 + 27 = 61, while w0
    // = 200 gives 218 by 27.
    const auto height = (w0 / 340) * 17 + 27;

    // The tooltip opens 12 px right of and 18 px below the pointer, then is pushed back inside the
    // parent area.
    return juce::Rectangle<int> (screenPos.x + 12, screenPos.y + 18, width, height).constrainedWithin (parentArea);
}

void VelmoraLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (Palette::surface);
    g.setColour (Palette::text);
    g.setFont (tooltipFont());
    // Up to four lines are allowed, inside 8 px side margins and 4 px top and bottom margins,
    // matching the extra line height getTooltipBounds reserves.
    g.drawFittedText (text, 8, 4, juce::jmax (0, width - 16), juce::jmax (0, height - 8),
                      juce::Justification::centredLeft, 4, 0.0f);
}
} // namespace velmora
