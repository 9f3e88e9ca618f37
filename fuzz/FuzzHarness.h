#pragma once

#include "processor/PluginProcessor.h"
#include "processor/State.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace velmora::fuzz
{
/** Aborts, so that libFuzzer keeps the input that broke an invariant, saying which. */
inline void require (bool condition, const char* invariant)
{
    if (condition)
        return;
    std::fprintf (stderr, "broken: %s\n", invariant);
    std::abort();
}

/** JUCE and one processor, made once for the whole run on the fuzzer's (message) thread. */
struct Harness
{
    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraAudioProcessor processor;
};

inline juce::MemoryBlock saveState (VelmoraAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline std::vector<float> allPlain (VelmoraAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values.push_back (p.parameterState.getRawParameterValue (ranged->paramID)->load());
    return values;
}

/** Every parameter holds a finite value inside its range. */
inline bool parametersAreLegal (VelmoraAudioProcessor& p)
{
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const float v = p.parameterState.getRawParameterValue (ranged->paramID)->load();
            const auto& range = ranged->getNormalisableRange();
            if (! std::isfinite (v) || v < range.start || v > range.end)
                return false;
        }
    return true;
}
} // namespace velmora::fuzz
