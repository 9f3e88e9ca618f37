/*
 * Shared helpers for the state tests. They read and write parameters by ID in plain units, meaning
 * the parameter's own range rather than 0..1. They also list every parameter's plain value in
 * creation order, build state blocks by hand in the wrapper layout the processor writes, save and
 * restore through the host calls, and give each test a scratch folder. A typical test moves
 * parameters with setAllAwayFromDefaults, saves, restores into a new processor and compares with
 * allPlain. Each ID and index passed in must name an existing parameter.
 */
#pragma once

#include "processor/PluginProcessor.h"
#include "processor/State.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <unistd.h>

namespace velmora::test
{
// The raw value is already in plain units; for example, umbral reads -40 on a new processor.
inline float plain (VelmoraAudioProcessor& p, const char* id)
{
    return p.parameterState.getRawParameterValue (id)->load();
}

// The plain value goes through the parameter's range to 0..1 and is set with notification, so
// attached listeners hear of it as they would of any host change.
inline void setPlain (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameterState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Precondition: every entry in the processor's list is a RangedAudioParameter, since the cast
// result is dereferenced to reach paramID and the range conversions.
inline juce::RangedAudioParameter& parameterAt (VelmoraAudioProcessor& p, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
}

/** Every parameter's plain value, in creation order. */
inline std::vector<float> allPlain (VelmoraAudioProcessor& p)
{
    std::vector<float> values;
    for (int i = 0; i < p.getParameters().size(); ++i)
        values.push_back (plain (p, parameterAt (p, i).paramID.toRawUTF8()));
    return values;
}

inline float defaultPlain (VelmoraAudioProcessor& p, const char* id)
{
    auto* param = p.parameterState.getParameter (id);
    // getDefaultValue is normalised, so it is mapped back through the range to compare with plain
    // values.
    return param->convertFrom0to1 (param->getDefaultValue());
}

/** Moves every parameter, bypass and delta included, away from its default, to a legal value. */
inline void setAllAwayFromDefaults (VelmoraAudioProcessor& p, float shift = 0.0f)
{
    for (int i = 0; i < p.getParameters().size(); ++i)
    {
        auto& param = parameterAt (p, i);
        // Spreads parameters over 0..1 in steps of 0.37, wrapped by fmod. With shift 0, index 0
        // gets 0.5, index 1 gets 0.87 and index 2 gets 0.24. If that lands on the default in plain
        // units, half a turn moves it away, so 0.5 becomes 0.0.
        float n = std::fmod (0.5f + shift + 0.37f * (float) i, 1.0f);
        if (std::abs (param.convertFrom0to1 (n) - param.convertFrom0to1 (param.getDefaultValue())) < 1.0e-6f)
            n = std::fmod (n + 0.5f, 1.0f);
        // Going through plain units snaps n onto a legal step for switches and choices, so each
        // parameter is left holding a value it can represent exactly.
        param.setValueNotifyingHost (param.convertTo0to1 (param.convertFrom0to1 (n)));
    }
}

/** A state block around this text, as the framework's binary XML wrapper lays it out. */
inline juce::MemoryBlock blockAround (const juce::String& xmlText, juce::int64 declaredLength = -1)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // Layout: the magic, the declared text length, the UTF-8 text, then a zero byte. A
    // declaredLength of zero or more replaces the real length, so tests can build headers that
    // disagree with the text.
    out.writeInt ((int) stateBlockMagic);
    out.writeInt ((int) (declaredLength >= 0 ? declaredLength : (juce::int64) xmlText.getNumBytesAsUTF8()));
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

inline juce::MemoryBlock saveState (VelmoraAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void restoreState (VelmoraAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

/** The XML text inside a state block. */
inline juce::String xmlOf (const juce::MemoryBlock& block)
{
    auto xml = readStateBlock (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                          : juce::String();
}

/** A folder under the system's temporary folder, deleted with everything in it. */
struct TempFolder
{
    // The process ID in the name keeps concurrent test runs apart, and getNonexistentChildFile
    // picks a name not yet taken.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("velmora-test-" + juce::String (getpid()) + "-", "", false);
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};
} // namespace velmora::test
