/*
 * Builds the host parameters from parameterTable and the audio thread's lock-free view of them.
 * createParameterLayout makes one JUCE parameter per row, in table order. ParameterCache is built
 * afterwards from the state that holds that layout, and keeps each parameter's atomic value
 * pointer, plain range and plain default.
 */
#include "processor/Parameters.h"

#include <cmath>

namespace velmora
{
float skewForCentre (float start, float end, float centre)
{
    // Solves 0.5 = proportion^skew, where proportion is the centre's place in the range. Length
    // runs 10 to 4000 with centre 300, so the proportion is about 0.0727 and the skew about 0.264.
    return (float) (std::log (0.5) / std::log ((double) (centre - start) / (double) (end - start)));
}

const ParameterRow* findParameterSpec (const juce::String& id) noexcept
{
    for (const auto& row : parameterTable)
        if (id == row.id)
            return &row;
    return nullptr;
}

namespace
{
    std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterRow& row)
    {
        const juce::ParameterID id { row.id, 1 };
        switch (row.kind)
        {
            case ParameterKind::toggle:
                return std::make_unique<juce::AudioParameterBool> (id, row.hostName, row.defaultValue > 0.5f);
            case ParameterKind::choice:
            {
                juce::StringArray texts;
                for (int i = 0; i < row.choices.count; ++i)
                    texts.add (row.choices.texts[(size_t) i]);
                return std::make_unique<juce::AudioParameterChoice> (id, row.hostName, texts, (int) row.defaultValue);
            }
            case ParameterKind::number: break;
        }
        juce::NormalisableRange<float> range (row.start, row.end, row.step);
        // A skew centre of zero leaves the range linear.
        if (row.skewCentre > 0.0f)
            range.skew = skewForCentre (row.start, row.end, row.skewCentre);
        return std::make_unique<juce::AudioParameterFloat> (id, row.hostName, range, row.defaultValue);
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : parameterTable)
        layout.add (createParameter (row));
    return layout;
}

ParameterCache::ParameterCache (juce::AudioProcessorValueTreeState& state)
{
    for (const auto& row : parameterTable)
    {
        auto* ranged = state.getParameter (row.id);
        jassert (ranged != nullptr);
        const auto& range = ranged->getNormalisableRange();
        auto& e = entries[indexOf (row.param)];
        e.value = state.getRawParameterValue (row.id);
        e.minimum = range.start;
        e.maximum = range.end;
        // The default is held normalised, so it is clamped to 0..1 and converted back to a plain
        // value, which read() returns for a non-finite value.
        e.fallback = ranged->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, ranged->getDefaultValue()));
    }
}
} // namespace velmora
