/*
 * Handles A/B slot switching and undo/redo for the processor, each under stateLock. A switch saves
 * the live parameter tree into the active slot, installs a copy of the other slot with bypass and
 * delta kept at their live values, and then clears the undo history. Undo and redo first flush
 * pending parameter changes, so those count as the latest step.
 */
#include "processor/PluginProcessor.h"
#include "processor/State.h"

namespace velmora
{
void VelmoraAudioProcessor::switchAbSlot (int slot)
{
    // Out-of-range slots are clamped, so 5 picks B and -1 picks A.
    const int target = juce::jlimit (0, 1, slot);
    const juce::ScopedLock sl (stateLock);
    const int current = currentAbSlot.load();
    if (target == current)
        return;

    const auto live = parameterState.copyState();
    abSlots[(size_t) current] = live;

    // An empty target slot starts as a copy of the live settings, which stay.
    if (abSlots[(size_t) target].isValid())
    {
        auto recalled = abSlots[(size_t) target].createCopy();
        // Bypass and delta keep their live values across a switch. A recalled tree that lacks one
        // of them gets a new parameter child, so the live value still applies.
        for (auto* id : { ID::bypass, ID::delta })
        {
            auto child = recalled.getChildWithProperty (StateKey::id, id);
            if (! child.isValid())
            {
                child = juce::ValueTree (StateKey::parameter);
                child.setProperty (StateKey::id, id, nullptr);
                recalled.appendChild (child, nullptr);
            }
            child.setProperty (StateKey::value, (double) parameterState.getRawParameterValue (id)->load(), nullptr);
        }
        installState (recalled);
    }
    currentAbSlot = target;
    // Clearing the history after every switch means undo never steps back across a switch.
    undoManager.clearUndoHistory();
}

void VelmoraAudioProcessor::UndoRecorder::handleAsyncUpdate()
{
    const juce::ScopedLock sl (owner.stateLock);
    owner.flushParameterTree();
}

void VelmoraAudioProcessor::beginUndoTransaction()
{
    const juce::ScopedLock sl (stateLock);
    undoManager.beginNewTransaction();
}

bool VelmoraAudioProcessor::undo()
{
    const juce::ScopedLock sl (stateLock);
    // Flushing first records still-pending changes as the newest step, so this undo reverts them.
    flushParameterTree();
    return undoManager.undo();
}

bool VelmoraAudioProcessor::redo()
{
    const juce::ScopedLock sl (stateLock);
    flushParameterTree();
    return undoManager.redo();
}

bool VelmoraAudioProcessor::canUndo() const
{
    const juce::ScopedLock sl (stateLock);
    return undoManager.canUndo();
}

bool VelmoraAudioProcessor::canRedo() const
{
    const juce::ScopedLock sl (stateLock);
    return undoManager.canRedo();
}
} // namespace velmora
