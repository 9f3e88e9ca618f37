/*
 * Turns numbers into the value boxes' texts and typed text back into numbers. It also reads and
 * writes parameters by ID. formatNumber does the rounding and sign handling, and every format
 * function builds on it by choosing the decimals and appending a unit. parseValueText accepts the
 * same forms those functions print, and also plain ASCII.
 */
#include "views/VelmoraLookAndFeel.h"

#include "processor/PluginProcessor.h"
#include "processor/State.h"

#include <cmath>
#include <optional>

namespace velmora
{
namespace
{
    const juce::String minusSign = juce::String::charToString ((juce::juce_wchar) 0x2212);
} // namespace

juce::String formatNumber (double x, int decimals, bool showPlus)
{
    decimals = juce::jmax (0, decimals);

    // Values that would round to zero are zeroed first, so they print with no sign. With 1
    // decimal, −0.04 is below 0.05 and prints "0.0", not "−0.0".
    if (std::abs (x) < 0.5 * std::pow (10.0, -decimals))
        x = 0.0;

    const auto magnitude = std::abs (x);
    juce::String digits;

    if (decimals > 0)
    {
        // Halves round up; the stream alone would send exact binary ties (1.125) to even.
        const auto scale = std::pow (10.0, decimals);
        // For example, 1.125 with 2 decimals gives floor(112.5 + 0.5) = 113, which prints "1.13".
        digits = juce::String (std::floor (magnitude * scale + 0.5) / scale, decimals);
    }
    else
    {
        digits = juce::String (magnitude);
    }

    // The sign comes from x after zeroing, since digits hold only the magnitude.
    if (x < 0.0)
        return minusSign + digits;

    if (showPlus && x > 0.0)
        return "+" + digits;

    return digits;
}

juce::String formatLevelDb (double x)
{
    if (x <= -119.95)
        return minusSign + juce::String::charToString ((juce::juce_wchar) 0x221e) + " dB";

    return formatNumber (x, 1, false) + " dB";
}

juce::String formatGainDb (double x) { return formatNumber (x, 1, true) + " dB"; }

juce::String formatPercent (double x) { return formatNumber (x, 0, false) + " %"; }

juce::String formatMs (double x) { return formatNumber (x, 0, false) + " ms"; }

// Ratios below 10 keep one decimal: 4 prints "4.0:1", while 100 prints "100:1".
juce::String formatRatio (double x) { return formatNumber (x, x < 10.0 ? 1 : 0, false) + ":1"; }

juce::String formatTime (double ms)
{
    // Seconds take over at exactly 1000 ms, so 1500 prints "1.50 s".
    if (ms >= 1000.0)
        return formatNumber (ms / 1000.0, 2, false) + " s";

    return formatNumber (ms, ms < 1.0 ? 2 : (ms < 10.0 ? 1 : 0), false) + " ms";
}

std::optional<double> parseValueText (const juce::String& typed)
{
    // Everything from the first colon on is dropped, so a ratio typed as "4:1" reads as 4.
    auto text = typed.containsChar (':') ? typed.upToFirstOccurrenceOf (":", false, false) : typed;
    text = text.trim().replaceCharacter (',', '.').replaceCharacter ((juce::juce_wchar) 0x2212, '-');

    // The whole number first, then nothing but a unit: "1e3" is 1000, and "-3-4" is refused
    // rather than read as -3.
    const auto start = text.getCharPointer();
    const auto p = skipDecimalNumber (start);
    if (p == start)
        return std::nullopt;
    const auto number = juce::String (start, p).getDoubleValue();
    if (! std::isfinite (number))
        return std::nullopt;

    const auto unit = juce::String (p).trim().toLowerCase();
    for (auto c : unit)
        if (! juce::CharacterFunctions::isLetter (c) && c != '%')
            return std::nullopt;
    // Only "s" is converted. Any other letters or % ("ms", "db", "%") leave the number as typed,
    // so "1.5 s" gives 1500.
    return unit == "s" ? number * 1000.0 : number;
}

// The floor keeps log10 away from zero: silence reads −180 dB instead of −∞.
float gainToDb (float magnitude) { return 20.0f * std::log10 (juce::jmax (magnitude, 1.0e-9f)); }

//==============================================================================
float readParameter (const VelmoraAudioProcessor& proc, const juce::String& id)
{
    // A null raw value means the ID is unknown, which falls through to 0.
    if (auto* value = proc.parameterState.getRawParameterValue (id))
        return value->load();

    return 0.0f;
}

void setParameterPlain (VelmoraAudioProcessor& proc, const juce::String& id, float plainValue)
{
    if (auto* parameter = proc.parameterState.getParameter (id))
    {
        // The begin and end around a single set make the host record one complete gesture.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        parameter->endChangeGesture();
    }
}

bool isBoostView (const VelmoraAudioProcessor& proc)
{
    // Both parameter values are truncated to int before they are compared.
    return (int) readParameter (proc, ID::modo) == 3 && (int) readParameter (proc, ID::funcion) == 2;
}

bool isGateView (const VelmoraAudioProcessor& proc)
{
    return (int) readParameter (proc, ID::modo) == 3 && (int) readParameter (proc, ID::funcion) == 0;
}
} // namespace velmora
