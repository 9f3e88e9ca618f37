/*
 * Draws and drives a rotary control for one processor parameter. The constructor binds the slider
 * to the parameter when that ID exists and sets up a hidden text editor. The mouse overrides set
 * the drag speed, step the value by wheel and open that editor. paint draws a dial that scales
 * with sizeFactor, with a label and value box below it that keep their size. Changes from the
 * wheel and from the editor are wrapped as drag gestures, so the attachment reports them to the
 * host just as it does a drag.
 */
#include "views/AroKnob.h"

#include "editor/Texts.h"
#include "processor/PluginProcessor.h"
#include "processor/Settings.h"
#include "views/VelmoraLookAndFeel.h"

#include <cmath>
#include <optional>

namespace velmora
{
namespace
{
    constexpr float sweep = 4.712389f; // 270 degrees
    constexpr float startAngle = -2.3561945f; // -135 degrees from the top
    constexpr float dialCentreY = 34.0f;
    // These are pixels of drag for the full travel, so Shift's 2500 makes the same movement cover
    // a tenth as much of the range.
    constexpr int normalDragPixels = 250;
    constexpr int fineDragPixels = 2500;

    // Maps a 0..1 proportion clockwise from straight up: 0 gives -135 degrees, 0.5 gives 0 and 1
    // gives +135 degrees.
    float angleOf (double proportion) { return (float) proportion * sweep + startAngle; }

    juce::Point<float> pointOnDial (float cx, float angle, float radius)
    {
        // Angles run clockwise from the top, so y subtracts the cosine: angle 0 at radius 23 gives
        // (cx, 11).
        return { cx + radius * std::sin (angle), dialCentreY - radius * std::cos (angle) };
    }

    juce::Path dialArc (float cx, float fromAngle, float toAngle)
    {
        juce::Path arc;
        arc.addCentredArc (cx, dialCentreY, 23.0f, 23.0f, 0.0f, fromAngle, toAngle, true);
        return arc;
    }
} // namespace

// The two label pointers are kept, not copied, so those strings must outlive the knob.
AroKnob::AroKnob (VelmoraAudioProcessor& proc, const juce::String& parameterId, const char* labelSpanish,
                  const char* labelEnglish, std::function<juce::String (double)> formatter, const char* tooltipSpanish,
                  const char* tooltipEnglish)
    : juce::Slider (RotaryHorizontalVerticalDrag, NoTextBox), valueEditor (juce::String(), 0), labelEs (labelSpanish),
      labelEn (labelEnglish), formatValue (std::move (formatter))
{
    jassert (formatValue != nullptr);
    // 225 to 495 degrees is the same 270-degree span, starting at -135 degrees, that paint draws,
    // so the slider's angle handling matches the drawing.
    setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);

    // Without a parameter of that ID, the knob stays unbound and changes only its own value.
    if (proc.parameterState.getParameter (parameterId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (proc.parameterState,
                                                                                             parameterId, *this);

    // Turns off the slider's own reset on double-click; mouseDoubleClick opens the value editor
    // instead.
    setDoubleClickReturnValue (false, 0.0);
    setTooltip (bilingualText (utf8 (tooltipSpanish) + utf8 (texts::knobUsage.es),
                               utf8 (tooltipEnglish) + utf8 (texts::knobUsage.en)));

    valueEditor.setJustification (juce::Justification::centred);
    valueEditor.setFont (monoFont (12.0f));
    valueEditor.onReturnKey = [this] { commitValueEditor(); };
    valueEditor.onEscapeKey = [this] { hideValueEditor(); };
    valueEditor.onFocusLost = [this] { hideValueEditor(); };
    addChildComponent (valueEditor, -1);
}

AroKnob::~AroKnob() = default;

//==============================================================================
void AroKnob::mouseDown (const juce::MouseEvent& e)
{
    // Read once per press: letting go of Shift mid-drag keeps the drag's speed.
    setMouseDragSensitivity (e.mods.isShiftDown() ? fineDragPixels : normalDragPixels);
    juce::Slider::mouseDown (e);
}

void AroKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    if (isEnabled())
        openValueEditor();
}

void AroKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || wheel.deltaY == 0.0f)
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    // One step per event, whatever the wheel's delta; each step is one host gesture, as a drag is.
    const bool up = (wheel.deltaY > 0.0f) != wheel.isReversed;
    // Steps are 1 % of the travel in proportion space and are clamped: at 0.995 a step up gives
    // 1.0, not 1.005.
    const auto proportion = juce::jlimit (0.0, 1.0, valueToProportionOfLength (getValue()) + (up ? 0.01 : -0.01));
    // The scoped notification brackets the change with drag start and stop, which the attachment
    // turns into one host gesture.
    const ScopedDragNotification gesture (*this);
    setValue (proportionOfLengthToValue (proportion), juce::sendNotificationSync);
}

//==============================================================================
int AroKnob::labelTop() const noexcept { return juce::roundToInt (sizeFactor * 64.0f - 2.0f); }

juce::Rectangle<int> AroKnob::getValueBoxBounds() const
{
    const auto font = monoFont (isSmall() ? 11.0f : 12.0f);
    // The box grows with its text: a 70-pixel value gives max(62, 84) = 84 px, centred. Below size
    // factor 1, the minimum width is 56.
    const auto boxWidth = juce::jmax (isSmall() ? 56 : 62, (int) textWidth (font, formatValue (getValue())) + 14);
    return { getWidth() / 2 - boxWidth / 2, labelTop() + 16, boxWidth, 20 };
}

void AroKnob::resized()
{
    juce::Slider::resized();
    const auto width = juce::jmin (getWidth(), 78);
    // The editor sits where the value box is, but at a fixed width of up to 78 px, not the box's
    // text-dependent width.
    valueEditor.setBounds (getWidth() / 2 - width / 2, labelTop() + 16, width, 20);
}

void AroKnob::paint (juce::Graphics& g)
{
    const bool enabled = isEnabled();
    // A disabled knob draws at 35 % opacity and leaves out the value arc and the pointer.
    const float alpha = enabled ? 1.0f : 0.35f;
    const float cx = (float) getWidth() * 0.5f;
    const auto value = valueToProportionOfLength (getValue());
    const juce::PathStrokeType stroke (8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    {
        // The dial shrinks towards its top centre; label and value box keep their size.
        juce::Graphics::ScopedSaveState dialState (g);
        g.addTransform (juce::AffineTransform::scale (sizeFactor, sizeFactor, cx, 0.0f));

        g.setColour (Palette::textDim.withAlpha (alpha * 0.6f));

        // Eleven dots, one for each tenth of the sweep, sit on radius 31, outside the 23-pixel
        // track.
        for (int i = 0; i <= 10; ++i)
        {
            const auto dot = pointOnDial (cx, (float) i * sweep / 10.0f + startAngle, 31.0f);
            g.fillEllipse (dot.x - 1.0f, dot.y - 1.0f, 2.0f, 2.0f);
        }

        g.setColour (Palette::surface.withAlpha (enabled ? 1.0f : 0.6f));
        g.strokePath (dialArc (cx, startAngle, -startAngle), stroke);

        // A bipolar range draws its arc from zero, any other from the start.
        const auto zero = getMinimum() < 0.0 && getMaximum() > 0.0 ? valueToProportionOfLength (0.0) : 0.0;

        if (enabled && value != zero)
        {
            g.setColour (Palette::lilac);
            // Taking the smaller end first lets the arc grow either way from its origin. On a
            // linear -24..+24 range, zero is proportion 0.5, so -12 (0.25) draws from -67.5 to 0
            // degrees.
            g.strokePath (dialArc (cx, angleOf (juce::jmin (value, zero)), angleOf (juce::jmax (value, zero))), stroke);
        }

        g.setColour (Palette::surface.brighter (0.25f).withAlpha (alpha));
        g.fillRoundedRectangle (cx - 6.0f, 3.0f, 12.0f, 9.0f, 2.0f);
        g.setColour (Palette::textDim.withAlpha (alpha));
        g.fillEllipse (cx - 2.0f, 5.5f, 4.0f, 4.0f);

        if (enabled)
        {
            const auto pointer = pointOnDial (cx, angleOf (value), 23.0f);
            g.setColour (Palette::text);
            g.fillEllipse (pointer.x - 3.0f, pointer.y - 3.0f, 6.0f, 6.0f);
        }
    }

    g.setColour (Palette::text.withAlpha (alpha));
    g.setFont (boldFont (isSmall() ? 9.0f : 10.0f));
    g.drawText (utf8 (isEnglish() ? labelEn : labelEs), 0, labelTop(), getWidth(), 14, juce::Justification::centred,
                true);

    const auto box = getValueBoxBounds();
    g.setColour (Palette::surface.withAlpha (alpha));
    g.fillRoundedRectangle (box.toFloat(), 3.0f);
    g.setColour (Palette::text.withAlpha (alpha));
    g.setFont (monoFont (isSmall() ? 11.0f : 12.0f));
    g.drawText (formatValue (getValue()), box, juce::Justification::centred, true);
}

//==============================================================================
void AroKnob::openValueEditor()
{
    auto text = formatValue (getValue());

    // The number alone, except a time in seconds, which keeps " s" so that it is read back as seconds.
    if (! text.endsWith (" s"))
        text = text.upToFirstOccurrenceOf (" ", false, false);

    // Each 0x2212 character becomes an ASCII '-'. setText sends no change message, and selecting
    // everything lets the first keystroke replace the text.
    valueEditor.setText (text.replaceCharacter ((juce::juce_wchar) 0x2212, '-'), false);
    valueEditor.setVisible (true);
    valueEditor.grabKeyboardFocus();
    valueEditor.selectAll();
}

void AroKnob::commitValueEditor()
{
    const auto text = valueEditor.getText();
    std::optional<double> typed;

    // Text that contains character 0x221e sets the range's minimum and is not parsed.
    if (text.containsChar ((juce::juce_wchar) 0x221e))
    {
        typed = getMinimum();
    }
    else if (typed = parseValueText (text); typed.has_value())
    {
        // Ranges that end at 0 dB or below take a typed 40 as -40.
        if (getMaximum() <= 0.0)
            typed = -std::abs (*typed);
    }

    // When nothing parses, the value is left as it was, and the editor closes either way.
    // Slider::setValue keeps the result within the range.
    if (typed.has_value())
    {
        const ScopedDragNotification gesture (*this);
        setValue (*typed, juce::sendNotificationSync);
    }

    hideValueEditor();
}

void AroKnob::hideValueEditor() { valueEditor.setVisible (false); }
} // namespace velmora
