#pragma once

#include "engine/GateEngine.h"
#include "processor/EditorFeed.h"
#include "processor/ParameterSnapshot.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace velmora
{
/** The audio thread's side of the plug-in: reads the parameters into snapshots, configures the
    engine when they change, and runs host blocks through it in double precision, in sub-blocks
    of at most the prepared size, feeding the editor on the way. Never allocates or locks after
    prepare(). */
class BlockDriver : private juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Watches every parameter of the state, which must outlive the driver. */
    BlockDriver (juce::AudioProcessorValueTreeState& state, EditorFeed& feed);
    ~BlockDriver() override;

    /** Sizes everything, then resets and pushes a full configuration. A rate that is not a
        positive number is taken as fallbackSampleRate, a block size below 1 as 1. Allocates. */
    void prepare (double sampleRate, int samplesPerBlock, bool mainMono);
    /** Clears all signal state; the next snapshot is pushed in full. Nothing before prepare(). */
    void reset() noexcept;

    /** Reads the parameters and, when anything changed, pushes a new configuration into the engine. */
    void applyParameterSnapshot (bool mainMono, bool sidechainMono) noexcept;

    /** Processes the host's buffer in place. hostDisabled: the host bypasses the plug-in by its own
        switch (the engine's faded bypass, on top of the bypass parameter). */
    template <typename Sample>
    void process (juce::AudioProcessor& host, juce::AudioBuffer<Sample>& buffer, bool hostDisabled) noexcept;

    const ParameterCache& getParameterCache() const noexcept { return cache; }
    const GateEngine& getEngine() const noexcept { return engine; }
    /** The latency the configuration implies, for the message thread to report. */
    int32_t getPendingLatency() const noexcept { return pendingLatency.load (std::memory_order_acquire); }

    static constexpr double fallbackSampleRate = 48000.0;

private:
    // Called after the stored value has changed, on whichever thread changed it.
    void parameterChanged (const juce::String&, float) override;

    template <typename Sample>
    void processSubBlock (juce::AudioBuffer<Sample>& mainIn, const juce::AudioBuffer<Sample>& side, int start, int n,
                          int sideChannels, bool editorOpen) noexcept;

    juce::AudioProcessorValueTreeState& state;
    EditorFeed& feed;
    ParameterCache cache;
    GateEngine engine;
    ParameterSnapshot lastSnapshot, lastRawSnapshot;
    bool snapshotValid = false;
    // Bumped after every parameter change: a block that sees the count it saw last skips the read.
    std::atomic<uint32_t> parameterChanges { 0 };
    uint32_t snapshotChanges = 0;
    std::atomic<int32_t> pendingLatency { 0 };
    // Set for each block by the host's choice of entry point; read into the snapshot.
    std::atomic<bool> hostDisabled { false };
    std::vector<double> scratchMainL, scratchMainR, scratchSideL, scratchSideR;
    // The display frames inside a sub-block while the editor is open: where each piece ends, the
    // engine's meters there, and the input and output extremes of each piece.
    std::vector<int32_t> pieceEnds;
    std::vector<EngineMeters> pieceMeters;
    std::vector<vectormath::Extremes> pieceIn, pieceOut;
    int32_t maxBlockSize = 512; // until prepare()
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockDriver)
};

extern template void BlockDriver::process (juce::AudioProcessor&, juce::AudioBuffer<float>&, bool) noexcept;
extern template void BlockDriver::process (juce::AudioProcessor&, juce::AudioBuffer<double>&, bool) noexcept;
} // namespace velmora
