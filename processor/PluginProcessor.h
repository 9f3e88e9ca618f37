#pragma once

#include "engine/DisplayFrame.h"
#include "engine/GateEngine.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace velmora
{
/** The parameters in cache order, then listen, main mono, sidechain mono and host-disabled flags. */
inline constexpr int snapshotSize = numParameters + 4;

/** The plug-in object the host talks to. */
class VelmoraAudioProcessor : public juce::AudioProcessor,
                              private juce::Timer,
                              private juce::AudioProcessorValueTreeState::Listener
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
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Cached, range-checked read of a parameter in cache order; safe on the audio thread. */
    float readCached (int cacheIndex) const noexcept { return parameterCache[(size_t) cacheIndex].read(); }
    bool readCachedSwitch (int cacheIndex) const noexcept { return readCached (cacheIndex) > 0.5f; }

    /** Reads the parameters and, when anything changed, pushes a new configuration into the engine. */
    void applyParameterSnapshot (bool mainMono, bool sidechainMono) noexcept;

    //==============================================================================
    // Saved state (State.cpp). Host threads may save and restore at any time.

    /** Returns a copy of a stored tree brought to the current layout (version 1 mode codes). */
    static juce::ValueTree migrateState (const juce::ValueTree& stored);
    /** Returns a copy with every stored parameter value clamped into its range; non-finite
        values become the parameter's default. */
    juce::ValueTree sanitiseState (const juce::ValueTree& stored) const;
    /** Sets advancedOpen and uiScale from a restored tree (closed and 1.0 when absent). */
    void readEditorProperties (const juce::ValueTree& restored);

    //==============================================================================
    // Presets (Presets.cpp). Message thread; bypass and delta never change, a load is one undo step.

    static int getFactoryPresetCount();
    /** Name of the factory preset at index (clamped to the table) in the given language. */
    static juce::String getFactoryPresetName (int index, bool english);
    /** The preset last loaded or saved; empty after Init and in a new instance. */
    juce::String getCurrentPresetName() const;
    void loadInitPreset();
    /** english: the interface language now; the stored name stays in it. */
    void loadFactoryPreset (int index, bool english);
    /** False, with nothing changed, when the file cannot be read or is no Velmora document. */
    bool loadUserPreset (const juce::File& file);
    /** Writes at exactly this path (callers add the extension); the target is replaced whole or
        left as it was. False, with the preset name unchanged, when writing failed. */
    bool saveUserPreset (const juce::File& file);
    /** Documents/Corvenal/Velmora/Presets; not created here. */
    static juce::File getUserPresetFolder();
    /** Every parameter but bypass and delta to its default, through the host-notifying setter. */
    void resetParametersToDefaults();

    //==============================================================================
    // A/B slots and undo history (AbSlots.cpp). Message thread.

    /** Stores the live settings in the active slot and recalls the other one (bypass and delta
        stay); pressing the active slot does nothing. */
    void switchAbSlot (int slot);
    /** The undo history for the editor, serialised with host-thread restores (which clear it);
        undo and redo first record parameter changes still pending, so those count as the
        latest step. */
    void beginUndoTransaction();
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;

    std::atomic<bool> editorOpen { false };
    std::atomic<bool> listenDetector { false };
    std::atomic<float> currentGainDb { 0.0f };
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameterState;
    // Atomic: a host thread restores them while the editor reads them.
    std::atomic<bool> advancedOpen { false };
    std::atomic<float> uiScale { 1.0f };
    std::array<juce::ValueTree, 2> abSlots; // guarded by stateLock
    std::atomic<int32_t> currentAbSlot { 0 };

    /** Display feed, message thread: copies up to maxFramesPerPop ready frames, oldest first. */
    static constexpr int displayCapacity = 4096;
    static constexpr int maxFramesPerPop = 256;
    int popFrames (DisplayFrame* destination) noexcept;

    const GateEngine& getEngine() const noexcept { return engine; }
    int32_t getPendingLatency() const noexcept { return pendingLatency.load(); }
    bool isSidechainWarningOn() const noexcept { return sidechainWarning.load(); }

private:
    template <typename Sample>
    friend void processAudioBlock (VelmoraAudioProcessor&, juce::AudioBuffer<Sample>&);

    // Reports a latency the audio thread has worked out; polled so the audio thread never posts messages.
    void timerCallback() override;
    // Called after the stored value has changed, on whichever thread changed it.
    void parameterChanged (const juce::String&, float) override;

    // Display feed, audio thread.
    void gatherInput (const double* left, const double* right, int n) noexcept;
    void gatherOutput (const double* left, const double* right, int n) noexcept;
    void publishBlockEnd (bool editorIsOpen) noexcept;

    ParameterCache parameterCache;
    GateEngine engine;
    std::array<float, snapshotSize> lastSnapshot {}, lastRawSnapshot {};
    bool snapshotValid = false;
    // Bumped after every parameter change: a block that sees the count it saw last skips the read.
    std::atomic<uint32_t> parameterChanges { 0 };
    uint32_t snapshotChanges = 0;
    std::atomic<int32_t> pendingLatency { 0 };
    std::atomic<bool> sidechainWarning { false };
    std::vector<double> scratchMainL, scratchMainR, scratchSideL, scratchSideR;
    int32_t maxBlockSize = 512;
    int64_t sidechainSilentSamples = 0;
    int64_t sidechainSilenceLimit = 96000;
    bool prepared = false;
    // One contiguous, aligned block of frames, allocated once with the processor.
    struct alignas (32) FrameStorage
    {
        std::array<DisplayFrame, displayCapacity> frames;
    };
    juce::AbstractFifo displayFifo { displayCapacity };
    std::unique_ptr<FrameStorage> displayFrames = std::make_unique<FrameStorage>();
    DisplayFrame frameAccumulator;
    int32_t framePeriodSamples = 120;
    int32_t framePosition = 0;

    juce::AudioParameterBool* bypassParameter = nullptr;
    // Set by processBlockBypassed, cleared by processBlock; read into the parameter snapshot.
    std::atomic<bool> hostDisabled { false };

    // Serialises everything that touches the parameter tree's root, the A/B slots or the undo
    // history against host-thread saves and restores: the parameter state's own lock is private
    // and covers only its copy and replace.
    mutable juce::CriticalSection stateLock;

    void flushParameterTree();

    // The parameter state writes changed values into its tree, and so into the undo history, on a
    // timer that slows to half a second when idle: a change made from the editor would then be
    // recorded in whatever undo step the next mouse press begins. Changes made on the message
    // thread are written right after the event that made them, into the step that event belongs to.
    struct UndoRecorder : juce::AsyncUpdater
    {
        explicit UndoRecorder (VelmoraAudioProcessor& p) : owner (p) {}
        void handleAsyncUpdate() override;
        VelmoraAudioProcessor& owner;
    };
    UndoRecorder undoRecorder { *this };
    // Compared without the lock that asking the message manager takes: the audio thread changes
    // parameters too. Null when the processor was made without a message manager.
    juce::Thread::ThreadID messageThread = nullptr;
    juce::ValueTree completeForInstall (juce::ValueTree tree) const;
    void installState (const juce::ValueTree& tree);
    void setPresetName (const juce::String& name);
    void beginPresetLoad();
    void endPresetLoad (const juce::String& name);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessor)
};

/** Builds the engine configuration from a snapshot in cache order (plus listen and mono flags). */
EngineConfig buildEngineConfig (const std::array<float, snapshotSize>& snapshot) noexcept;
} // namespace velmora
