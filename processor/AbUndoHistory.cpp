#include "processor/AbUndoHistory.h"

#include "processor/Parameters.h"

namespace velmora
{
namespace
{
    // Marks a load in the undo history even when it changes no value, so that one undo after any
    // load undoes that load and not the edit before it.
    struct LoadStep : juce::UndoableAction
    {
        bool perform() override { return true; }
        bool undo() override { return true; }
    };

    // The recalled tree with the live values of the parameters that loads keep.
    juce::ValueTree withKeptValuesOf (const StateCodec& live, juce::ValueTree recalled)
    {
        for (const auto param : parametersKeptByLoads)
        {
            const char* id = parameterId (param);
            auto child = recalled.getChildWithProperty (StateKey::id, id);
            if (! child.isValid())
            {
                child = juce::ValueTree (StateKey::parameter);
                child.setProperty (StateKey::id, id, nullptr);
                recalled.appendChild (child, nullptr);
            }
            child.setProperty (StateKey::value, (double) live.livePlainValue (param), nullptr);
        }
        return recalled;
    }
} // namespace

void AbUndoHistory::switchSlot (int slot, StateCodec& live)
{
    const int target = juce::jlimit (0, numSlots - 1, slot);
    const juce::ScopedLock sl (lock);
    const int current = activeSlot.load();
    if (target == current)
        return;

    slots[(size_t) current] = live.copyLiveState();

    // An empty target slot starts as a copy of the live settings, which stay.
    if (slots[(size_t) target].isValid())
        live.installState (withKeptValuesOf (live, slots[(size_t) target].createCopy()));
    activeSlot = target;
    undoManager.clearUndoHistory();
}

void AbUndoHistory::beginTransaction()
{
    const juce::ScopedLock sl (lock);
    undoManager.beginNewTransaction();
}

bool AbUndoHistory::undo (StateCodec& live)
{
    const juce::ScopedLock sl (lock);
    live.copyLiveState();
    return undoManager.undo();
}

bool AbUndoHistory::redo (StateCodec& live)
{
    const juce::ScopedLock sl (lock);
    live.copyLiveState();
    return undoManager.redo();
}

bool AbUndoHistory::canUndo() const
{
    const juce::ScopedLock sl (lock);
    return undoManager.canUndo();
}

bool AbUndoHistory::canRedo() const
{
    const juce::ScopedLock sl (lock);
    return undoManager.canRedo();
}

juce::ValueTree AbUndoHistory::getSlot (int slot) const
{
    const juce::ScopedLock sl (lock);
    return slots[(size_t) juce::jlimit (0, numSlots - 1, slot)].createCopy();
}

void AbUndoHistory::beginLoadStep (StateCodec& live)
{
    live.copyLiveState();
    undoManager.beginNewTransaction();
    undoManager.perform (new LoadStep());
}

void AbUndoHistory::clear()
{
    slots = {};
    activeSlot = 0;
    undoManager.clearUndoHistory();
}
} // namespace velmora
