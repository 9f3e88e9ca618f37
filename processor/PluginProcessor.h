#pragma once

#include "engine/GateEngine.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace velmora
{
inline constexpr int snapshotSize = numParameters + 3;

/** The plug-in object the host talks to. */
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

    std::atomic<bool> editorOpen { false };
    std::atomic<bool> listenDetector { false };
    std::atomic<float> currentGainDb { 0.0f };
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameterState;
    bool advancedOpen = false;
    float uiScale = 1.0f;
    std::array<juce::ValueTree, 2> abSlots;
    int32_t currentAbSlot = 0;

    const GateEngine& getEngine() const noexcept { return engine; }
    int32_t getPendingLatency() const noexcept { return pendingLatency.load(); }
    bool isSidechainWarningOn() const noexcept { return sidechainWarning.load(); }

private:
    template <typename Sample>
    friend void processAudioBlock (VelmoraAudioProcessor&, juce::AudioBuffer<Sample>&);

    // Reports a latency the audio thread has worked out; polled so the audio thread never posts messages.
    void timerCallback() override;

    ParameterCache parameterCache;
    GateEngine engine;
    std::array<float, snapshotSize> lastSnapshot {};
    bool snapshotValid = false;
    std::atomic<int32_t> pendingLatency { 0 };
    std::atomic<bool> sidechainWarning { false };
    std::vector<double> scratchMainL, scratchMainR, scratchSideL, scratchSideR;
    int32_t maxBlockSize = 512;
    int64_t sidechainSilentSamples = 0;
    int64_t sidechainSilenceLimit = 96000;
    bool prepared = false;
    int32_t framePeriodSamples = 120;
    int32_t framePosition = 0;

    juce::AudioParameterBool* bypassParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessor)
};

/** Builds the engine configuration from a snapshot in cache order (plus listen and mono flags). */
EngineConfig buildEngineConfig (const std::array<float, snapshotSize>& snapshot) noexcept;
} // namespace velmora
