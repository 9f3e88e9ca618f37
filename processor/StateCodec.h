#pragma once

#include "processor/Parameters.h"
#include "processor/State.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora
{
/** The editor's properties that travel in the saved state. */
struct EditorProperties
{
    bool advancedOpen = false;
    float uiScale = 1.0f;

    static constexpr double minUiScale = 0.5;
    static constexpr double maxUiScale = 3.0;
};

/** The saved state of one parameter state: the rules that bring a stored tree to the current
    layout and into range, the state block hosts store, and installing a tree as the live one.
    Holds no lock: callers serialise what touches the live tree. */
class StateCodec
{
public:
    /** The parameter state must outlive the codec. */
    explicit StateCodec (juce::AudioProcessorValueTreeState& state);

    /** A copy of a stored tree brought to the current layout (version 1 mode codes). */
    static juce::ValueTree migrateState (const juce::ValueTree& stored);
    /** A copy with every stored parameter value clamped into its range; non-finite values
        become the parameter's default. */
    juce::ValueTree sanitiseState (const juce::ValueTree& stored) const;
    /** The editor properties of a restored tree (closed and 1.0 when absent, the scale clamped). */
    static EditorProperties readEditorProperties (const juce::ValueTree& restored);

    /** The state block for a copy of the live tree (see copyLiveState). */
    static void writeBlock (juce::ValueTree copy, const EditorProperties& editor, juce::MemoryBlock& destination);
    /** The tree in a state block, migrated and sanitised; invalid when the block is no state of ours. */
    juce::ValueTree readBlock (const void* data, int sizeInBytes) const;

    /** Writes pending parameter values into the live tree and returns a deep copy of it. */
    juce::ValueTree copyLiveState();
    /** Makes a migrated, sanitised tree the live one: every parameter takes its stored value (a
        parameter the tree lacks keeps its own), the root properties come along. Clears the
        parameter state's undo history. */
    void installState (const juce::ValueTree& tree);
    /** A parameter's live plain value, as stored. */
    float livePlainValue (Param p) const noexcept;

private:
    juce::ValueTree completeForInstall (juce::ValueTree tree) const;

    juce::AudioProcessorValueTreeState& state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StateCodec)
};
} // namespace velmora
