#pragma once

#include "engine/DisplayFrame.h"
#include "engine/GateEngine.h"
#include "engine/VectorMath.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>

namespace velmora
{
/** What the audio thread shows the editor, and the editor's switches the audio thread reads:
    one DisplayFrame per 2.5 ms of audio through a lock-free FIFO while an editor is open, the
    present gain, the sidechain warning, and the editor-open and listen flags. The audio thread
    is the FIFO's only writer and the message thread its only reader. */
class EditorFeed
{
public:
    static constexpr int capacity = 4096;
    static constexpr int maxFramesPerPop = 256;
    static constexpr double framePeriodSeconds = 0.0025;
    /** A connected key that stays silent this long while the main input plays raises the warning. */
    static constexpr double silentKeyWarningSeconds = 2.0;

    EditorFeed();

    // Message thread.
    /** Copies up to maxFramesPerPop ready frames into destination, oldest first. */
    int popFrames (DisplayFrame* destination) noexcept;
    bool isSidechainWarningOn() const noexcept { return sidechainWarning.load(); }

    // Audio thread, or while it is stopped (prepare and reset).
    void prepare (double sampleRate) noexcept;
    /** Starts a fresh frame and forgets the key's silence. */
    void reset() noexcept;
    /** No key is connected, or it carried sound: the silence count starts again. */
    void clearKeySilence() noexcept { keySilentSamples = 0; }
    /** A connected key stayed silent for numSamples while the main input played. */
    void countKeySilence (int numSamples) noexcept { keySilentSamples += numSamples; }
    /** Samples that fit in the current frame, at most n. */
    int roomInFrame (int n) const noexcept { return std::min (framePeriodSamples - framePosition, n); }
    /** The input of a chunk, before the engine: its extremes. */
    void gatherInput (const double* left, const double* right, int n) noexcept;
    /** The output of the same chunk and the engine's meters after it; ends the frame when full. */
    void gatherOutput (const double* left, const double* right, int n, const EngineMeters& meters) noexcept;
    /** The ends of the frames that end within the next n samples, then n itself unless a frame
        ends there: where the engine reports its meters inside one chunk. Returns their count, at
        most maxEnds (n). */
    int frameEnds (int n, int32_t* ends) const noexcept;
    int maxEnds (int n) const noexcept { return n / framePeriodSamples + 2; }
    /** A piece of a chunk up to one of those ends: its input and output extremes and the engine's
        meters at its end; ends the frame when full. */
    void gatherPiece (const vectormath::Extremes& input, const vectormath::Extremes& output, int n,
                      const EngineMeters& meters) noexcept;
    /** Publishes the warning and, while the editor is open, the present gain. */
    void publishBlockEnd (bool editorIsOpen, const EngineMeters& meters) noexcept;

    int32_t getFramePeriodSamples() const noexcept { return framePeriodSamples; }

    /** Set while an editor exists: frames are gathered only then. */
    std::atomic<bool> editorOpen { false };
    /** The LISTEN switch: the output carries what the detector hears. */
    std::atomic<bool> listenDetector { false };
    /** The engine's present gain in dB, published while an editor is open. */
    std::atomic<float> currentGainDb { 0.0f };

private:
    void pushFrame (const DisplayFrame& frame) noexcept;
    void endPiece (int n, const EngineMeters& meters) noexcept;

    std::atomic<bool> sidechainWarning { false };
    // One contiguous, aligned block of frames, allocated once with the feed.
    struct alignas (32) FrameStorage
    {
        std::array<DisplayFrame, capacity> frames;
    };
    juce::AbstractFifo fifo { capacity };
    std::unique_ptr<FrameStorage> storage = std::make_unique<FrameStorage>();
    DisplayFrame accumulator;
    // Until prepare(), the values for 48 kHz.
    int32_t framePeriodSamples = 120;
    int32_t framePosition = 0;
    int64_t keySilentSamples = 0;
    int64_t keySilenceLimit = 96000;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorFeed)
};
} // namespace velmora
