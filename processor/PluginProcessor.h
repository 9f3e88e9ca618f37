#pragma once

#include "engine/DisplayFrame.h"
#include "engine/GateEngine.h"
#include "processor/AbUndoHistory.h"
#include "processor/BlockDriver.h"
#include "processor/UndoRecorder.h"
#include "processor/EditorFeed.h"
#include "processor/Parameters.h"
#include "processor/PresetManager.h"
#include "processor/StateCodec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace velmora
{
/** The undo history as the editor reaches it: each call takes the history's lock. */
class LockedUndo
{
public:
    LockedUndo (AbUndoHistory& h, StateCodec& live) : history (h), codec (live) {}

    void beginNewTransaction() { history.beginTransaction(); }
    bool undo() { return history.undo (codec); }
    bool redo() { return history.redo (codec); }
    bool canUndo() const { return history.canUndo(); }
    bool canRedo() const { return history.canRedo(); }

private:
    AbUndoHistory& history;
    StateCodec& codec;
};

/** The plug-in object the host talks to. It owns the parameters and the parts that do the work:
    the audio path (BlockDriver), the editor's feed (EditorFeed), the saved state (StateCodec),
    the presets (PresetManager) and the A/B slots with the undo history (AbUndoHistory). */
class VelmoraAudioProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    VelmoraAudioProcessor();
    ~VelmoraAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /** The host's own bypass (LV2's lv2:enabled off): the engine's latency-compensated, faded
        bypass, on top of whatever the bypass parameter says. */
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    /** Host threads may save and restore at any time. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** A parameter by its C++ name. */
    juce::RangedAudioParameter& parameter (Param p) const noexcept
    {
        return *parameterState.getParameter (parameterId (p));
    }

    /** Cached, range-checked read of a parameter; safe on the audio thread. */
    float readCached (Param p) const noexcept { return driver.getParameterCache().read (p); }
    bool readCachedSwitch (Param p) const noexcept { return driver.getParameterCache().isOn (p); }

    /** Reads the parameters and, when anything changed, pushes a new configuration into the engine. */
    void applyParameterSnapshot (bool mainMono, bool sidechainMono) noexcept
    {
        driver.applyParameterSnapshot (mainMono, sidechainMono);
    }

    //==============================================================================
    // Saved state (StateCodec).
    static juce::ValueTree migrateState (const juce::ValueTree& stored) { return StateCodec::migrateState (stored); }
    juce::ValueTree sanitiseState (const juce::ValueTree& stored) const { return codec.sanitiseState (stored); }
    /** Sets advancedOpen and uiScale from a restored tree (closed and 1.0 when absent). */
    void readEditorProperties (const juce::ValueTree& restored);

    //==============================================================================
    // Presets (PresetManager). Message thread.
    static int getFactoryPresetCount() { return PresetManager::getFactoryPresetCount(); }
    static juce::String getFactoryPresetName (int index, bool english)
    {
        return PresetManager::getFactoryPresetName (index, english);
    }
    static juce::File getUserPresetFolder() { return PresetManager::getUserPresetFolder(); }
    juce::String getCurrentPresetName() const { return presets.getCurrentPresetName(); }
    void loadInitPreset() { presets.loadInitPreset(); }
    void loadFactoryPreset (int index, bool english) { presets.loadFactoryPreset (index, english); }
    FileOutcome loadUserPreset (const juce::File& file) { return presets.loadUserPreset (file); }
    FileOutcome saveUserPreset (const juce::File& file) { return presets.saveUserPreset (file); }
    void resetParametersToDefaults() { presets.resetParametersToDefaults(); }

    //==============================================================================
    // A/B slots and undo history (AbUndoHistory). Message thread.
    void switchAbSlot (int slot) { history.switchSlot (slot, codec); }
    /** A copy of an A/B slot's tree; invalid while the slot is empty. */
    juce::ValueTree getAbSlot (int slot) const { return history.getSlot (slot); }
    void beginUndoTransaction() { history.beginTransaction(); }
    bool undo() { return history.undo (codec); }
    bool redo() { return history.redo (codec); }
    bool canUndo() const { return history.canUndo(); }
    bool canRedo() const { return history.canRedo(); }

    //==============================================================================
    // The editor's feed (EditorFeed).
    static constexpr int displayCapacity = EditorFeed::capacity;
    static constexpr int maxFramesPerPop = EditorFeed::maxFramesPerPop;
    /** Message thread: copies up to maxFramesPerPop ready frames, oldest first. */
    int popFrames (DisplayFrame* destination) noexcept { return feed.popFrames (destination); }
    bool isSidechainWarningOn() const noexcept { return feed.isSidechainWarningOn(); }
    EditorFeed& getEditorFeed() noexcept { return feed; }

    const GateEngine& getEngine() const noexcept { return driver.getEngine(); }
    int32_t getPendingLatency() const noexcept { return driver.getPendingLatency(); }

private:
    // First: the parameter state records into its undo manager.
    AbUndoHistory history;

public:
    juce::AudioProcessorValueTreeState parameterState;

private:
    StateCodec codec { parameterState };
    PresetManager presets { parameterState, codec, history };
    EditorFeed feed;
    BlockDriver driver { parameterState, feed };
    UndoRecorder undoRecorder { parameterState, history, codec };
    juce::AudioParameterBool* bypassParameter = nullptr;

    // Reports a latency the audio thread has worked out; polled so the audio thread never posts messages.
    void timerCallback() override;

public:
    // The editor's switches and readings, by the names it knows (they live in the feed).
    std::atomic<bool>& editorOpen = feed.editorOpen;
    std::atomic<bool>& listenDetector = feed.listenDetector;
    std::atomic<float>& currentGainDb = feed.currentGainDb;
    /** The active A/B slot: 0 A, 1 B. */
    const std::atomic<int32_t>& currentAbSlot = history.currentSlot();
    /** The undo history, under its lock. */
    LockedUndo undoManager { history, codec };
    // Atomic: a host thread restores them while the editor reads them.
    std::atomic<bool> advancedOpen { false };
    std::atomic<float> uiScale { 1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessor)
};
} // namespace velmora
