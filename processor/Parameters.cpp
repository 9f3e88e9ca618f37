#include "processor/Parameters.h"

#include <cmath>

namespace velmora
{
float skewForCentre (float start, float end, float centre)
{
    return (float) (std::log (0.5) / std::log ((double) (centre - start) / (double) (end - start)));
}

const ParameterSpec* findParameterSpec (const juce::String& id) noexcept
{
    for (const auto& spec : parameterTable)
        if (id == spec.id)
            return &spec;
    return nullptr;
}

namespace
{
    std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterSpec& spec)
    {
        const juce::ParameterID id { spec.id, 1 };
        switch (spec.kind)
        {
            case ParameterKind::toggle:
                return std::make_unique<juce::AudioParameterBool> (id, spec.hostName, spec.defaultValue > 0.5f);
            case ParameterKind::choice:
            {
                juce::StringArray texts;
                for (int i = 0; i < spec.choices.count; ++i)
                    texts.add (spec.choices.texts[(size_t) i]);
                return std::make_unique<juce::AudioParameterChoice> (id, spec.hostName, texts, (int) spec.defaultValue);
            }
            case ParameterKind::number: break;
        }
        juce::NormalisableRange<float> range (spec.start, spec.end, spec.step);
        if (spec.skewCentre > 0.0f)
            range.skew = skewForCentre (spec.start, spec.end, spec.skewCentre);
        return std::make_unique<juce::AudioParameterFloat> (id, spec.hostName, range, spec.defaultValue);
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : parameterTable)
        layout.add (createParameter (spec));
    return layout;
}

ParameterCache::ParameterCache (juce::AudioProcessorValueTreeState& state)
{
    for (const auto& spec : parameterTable)
    {
        auto* ranged = state.getParameter (spec.id);
        jassert (ranged != nullptr);
        const auto& range = ranged->getNormalisableRange();
        auto& e = entries[indexOf (spec.param)];
        e.value = state.getRawParameterValue (spec.id);
        e.minimum = range.start;
        e.maximum = range.end;
        e.fallback = ranged->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, ranged->getDefaultValue()));
    }
}
} // namespace velmora
