#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
class VelmoraAudioProcessor;

/** The editor's colours. Stored opaque; views apply their own alpha. */
namespace Palette
{
    inline const juce::Colour background { 0xff0e0e11 };
    inline const juce::Colour text { 0xffece7ee };
    inline const juce::Colour textDim { 0xff8b8894 };
    inline const juce::Colour warning { 0xffe5534b };
    inline const juce::Colour grey { 0xff6f6c79 };
    inline const juce::Colour panel { 0xff16161a };
    inline const juce::Colour lilac { 0xffc6b2f2 };
    inline const juce::Colour surface { 0xff232329 };
    inline const juce::Colour onLilac { 0xff17121f };
} // namespace Palette

//==============================================================================
/** Bold sans-serif: titles, labels, button texts, the popup menu. */
juce::Font boldFont (float height);
/** Plain monospaced: every number, and the knob's text entry. */
juce::Font monoFont (float height);
/** Plain sans-serif 13, the tooltips' font. */
juce::Font tooltipFont();
/** Width of the text on one line in that font, whitespace included. */
float textWidth (const juce::Font& font, const juce::String& text);

//==============================================================================
/** A number with that many decimals (0: general notation, up to six significant digits).
    Magnitudes that would print as zero print without a sign; negatives begin with U+2212. */
juce::String formatNumber (double x, int decimals, bool showPlus);
/** "−40.0 dB"; at or below −119.95 "−∞ dB". */
juce::String formatLevelDb (double x);
/** "+6.0 dB". */
juce::String formatGainDb (double x);
/** "35 %". */
juce::String formatPercent (double x);
/** "320 ms". */
juce::String formatMs (double x);
/** "4.0:1", "100:1". */
juce::String formatRatio (double x);
/** Milliseconds: "0.50 ms", "3.0 ms", "120 ms", "1.50 s". */
juce::String formatTime (double ms);

/** What a user typed into a value box, in the parameter's unit: decimal commas, U+2212, an
    exponent ("1e3"), a ratio's ":1" and a unit of seconds ("s", converted to milliseconds) are
    understood; any other unit is ignored. Nothing when the text is not one number and a unit
    ("-3-4", "abc", "1.2.3"). */
std::optional<double> parseValueText (const juce::String& text);

/** 20 log10 of the magnitude, floored at 1e-9. */
float gainToDb (float magnitude);

//==============================================================================
/** The parameter's current plain value; 0 for an unknown ID. */
float readParameter (const VelmoraAudioProcessor& proc, const juce::String& id);
/** Sets a parameter (snapped and clamped by its range) as one complete host gesture. */
void setParameterPlain (VelmoraAudioProcessor& proc, const juce::String& id, float plainValue);
/** GENERAL mode with the BOOST function. */
bool isBoostView (const VelmoraAudioProcessor& proc);
/** GENERAL mode with the GATE function. */
bool isGateView (const VelmoraAudioProcessor& proc);

//==============================================================================
/** The editor's only look and feel; the content owns one and sets it on itself.
    Buttons read two component properties: "accent" (eight hex digits, ARGB: the colour while
    toggled on, lilac when absent) and "chico" (present: the small font). */
class VelmoraLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VelmoraLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    juce::Font getPopupMenuFont() override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
};
} // namespace velmora
