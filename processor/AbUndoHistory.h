#pragma once

#include "processor/StateCodec.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>

namespace velmora
{
/** The A/B settings slots and the undo history of the parameter state, with the lock that
    serialises everything touching the live tree's root, the slots or the history against host
    threads that save and restore (the parameter state's own lock is private and covers only its
    copy and replace). Neither slots nor history are saved with the state. */
class AbUndoHistory
{
public:
    static constexpr int numSlots = 2;

    AbUndoHistory() = default;

    /** What the parameter state records its changes into; handed over once, at its construction. */
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    juce::CriticalSection& getLock() const noexcept { return lock; }

    // Message thread; each takes the lock.

    /** Stores the live settings in the active slot and recalls the other one (the parameters
        kept by loads stay); pressing the active slot does nothing. */
    void switchSlot (int slot, StateCodec& live);
    void beginTransaction();
    /** Undo and redo first record parameter changes still pending, so those count as the latest step. */
    bool undo (StateCodec& live);
    bool redo (StateCodec& live);
    bool canUndo() const;
    bool canRedo() const;
    /** A copy of a slot's tree; invalid while the slot is empty. */
    juce::ValueTree getSlot (int slot) const;

    // Callers hold the lock.

    /** Starts the undo step of a load: changes pending before it go to the step before, and
        the step exists even when the load changes no value. */
    void beginLoadStep (StateCodec& live);
    /** After a host restore: both slots empty, A active, no history. */
    void clear();

    /** The slot the live settings belong to: 0 A, 1 B. */
    const std::atomic<int32_t>& currentSlot() const noexcept { return activeSlot; }

private:
    mutable juce::CriticalSection lock;
    juce::UndoManager undoManager;
    std::array<juce::ValueTree, numSlots> slots; // guarded by lock
    std::atomic<int32_t> activeSlot { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AbUndoHistory)
};
} // namespace velmora
