#pragma once

#include "processor/AbUndoHistory.h"
#include "processor/Parameters.h"
#include "processor/StateCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora
{
/** The parameter state writes changed values into its tree, and so into the undo history, on a
    timer that slows to half a second when idle: a change made from the editor would then be
    recorded in whatever undo step the next mouse press begins. This writes changes made on the
    message thread right after the event that made them, into the step that event belongs to.
    Changes from other threads (host automation, the audio thread) post nothing. */
class UndoRecorder : private juce::AudioProcessorValueTreeState::Listener, private juce::AsyncUpdater
{
public:
    UndoRecorder (juce::AudioProcessorValueTreeState& s, AbUndoHistory& h, StateCodec& c)
        : state (s), history (h), codec (c)
    {
        if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
            messageThread = messageManager->getCurrentMessageThread();
        for (const auto& row : parameterTable)
            state.addParameterListener (row.id, this);
    }

    ~UndoRecorder() override
    {
        cancelPendingUpdate();
        for (const auto& row : parameterTable)
            state.removeParameterListener (row.id, this);
    }

private:
    void parameterChanged (const juce::String&, float) override
    {
        // Compared without the lock that asking the message manager takes: the audio thread
        // changes parameters too.
        if (messageThread != nullptr && juce::Thread::getCurrentThreadId() == messageThread)
            triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        const juce::ScopedLock sl (history.getLock());
        codec.copyLiveState();
    }

    juce::AudioProcessorValueTreeState& state;
    AbUndoHistory& history;
    StateCodec& codec;
    // Null when the processor was made without a message manager.
    juce::Thread::ThreadID messageThread = nullptr;
};
} // namespace velmora
