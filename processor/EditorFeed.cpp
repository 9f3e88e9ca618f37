/*
 * Collects display data on the audio thread and hands it to the editor through a FIFO that never
 * blocks. Input and output extremes and the loudest detector level build up in one DisplayFrame,
 * either sample by sample through gatherInput and gatherOutput, or per piece through gatherPiece.
 * endPiece closes the frame once framePeriodSamples samples have gathered, adds the gain and band
 * meters, pushes it, and starts a fresh one. frameEnds tells the caller where frame boundaries
 * fall inside a sub-block, so the pieces line up with them. popFrames drains up to maxFramesPerPop
 * frames on the reader's side. prepare() sets the rate-derived limits before any of this.
 */
#include "processor/EditorFeed.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
EditorFeed::EditorFeed() = default;

void EditorFeed::prepare (double sampleRate) noexcept
{
    keySilenceLimit = (int64_t) (silentKeyWarningSeconds * sampleRate);
    // The period is rounded and kept at least 1, so frameEnds always moves forward.
    framePeriodSamples = std::max (1, roundToInt (sampleRate * framePeriodSeconds));
}

void EditorFeed::reset() noexcept
{
    accumulator = DisplayFrame {};
    framePosition = 0;
    keySilentSamples = 0;
}

void EditorFeed::gatherInput (const double* left, const double* right, int n) noexcept
{
    // Non-finite samples count as 0, so a single NaN cannot spoil the frame's extremes.
    auto finite = [] (double x) { return std::isfinite (x) ? x : 0.0; };
    double hi = accumulator.inMax, lo = accumulator.inMin;
    for (int i = 0; i < n; ++i)
    {
        const double x0 = finite (left[i]);
        const double x1 = finite (right[i]);
        hi = std::max (hi, std::max (x0, x1));
        lo = std::min (lo, std::min (x0, x1));
    }
    accumulator.inMax = (float) hi;
    accumulator.inMin = (float) lo;
}

void EditorFeed::gatherOutput (const double* left, const double* right, int n, const EngineMeters& meters) noexcept
{
    auto& f = accumulator;
    f.detectorDb = std::max (f.detectorDb, (float) meters.detectorLevelDb);
    double hi = f.outMax, lo = f.outMin;
    for (int i = 0; i < n; ++i)
    {
        hi = std::max (hi, std::max (left[i], right[i]));
        lo = std::min (lo, std::min (left[i], right[i]));
    }
    f.outMax = (float) hi;
    f.outMin = (float) lo;
    endPiece (n, meters);
}

int EditorFeed::frameEnds (int n, int32_t* ends) const noexcept
{
    int count = 0;
    // The first end is where the current frame fills. With a period of 800 and 300 already
    // gathered, n = 2000 gives 500, 1300 and finally 2000, for a count of 3. A boundary landing
    // exactly on n is written only once.
    int at = framePeriodSamples - framePosition;
    for (; at < n; at += framePeriodSamples)
        ends[count++] = at;
    ends[count++] = n;
    return count;
}

void EditorFeed::gatherPiece (const vectormath::Extremes& input, const vectormath::Extremes& output, int n,
                              const EngineMeters& meters) noexcept
{
    auto& f = accumulator;
    f.inMax = (float) std::max ((double) f.inMax, input.hi);
    f.inMin = (float) std::min ((double) f.inMin, input.lo);
    f.detectorDb = std::max (f.detectorDb, (float) meters.detectorLevelDb);
    f.outMax = (float) std::max ((double) f.outMax, output.hi);
    f.outMin = (float) std::min ((double) f.outMin, output.lo);
    endPiece (n, meters);
}

void EditorFeed::endPiece (int n, const EngineMeters& meters) noexcept
{
    auto& f = accumulator;
    framePosition += n;
    // Until the frame fills, only extremes and detector level carry over; this piece's gain meters
    // are not kept.
    if (framePosition < framePeriodSamples)
        return;

    f.gainDb = (float) meters.gainDb;
    for (size_t b = 0; b < f.bandDb.size(); ++b)
        f.bandDb[b] = (float) meters.bandGainsDb[b];
    pushFrame (f);
    accumulator = DisplayFrame {};
    framePosition = 0;
}

void EditorFeed::pushFrame (const DisplayFrame& frame) noexcept
{
    // A full FIFO drops the new frame: the editor has stalled, and nothing may block here.
    const auto scope = fifo.write (1);
    if (scope.blockSize1 > 0)
        storage->frames[(size_t) scope.startIndex1] = frame;
    else if (scope.blockSize2 > 0)
        storage->frames[(size_t) scope.startIndex2] = frame;
}

void EditorFeed::publishBlockEnd (bool editorIsOpen, const EngineMeters& meters) noexcept
{
    // The warning stays set while the engine reports the sidechain missing, or while the key has
    // been silent for at least keySilenceLimit samples.
    sidechainWarning.store (meters.sidechainMissing || keySilentSamples >= keySilenceLimit, std::memory_order_relaxed);
    if (editorIsOpen)
        currentGainDb.store ((float) meters.gainDb, std::memory_order_relaxed);
}

int EditorFeed::popFrames (DisplayFrame* destination) noexcept
{
    // At most maxFramesPerPop frames per call, so the destination needs that many slots. The
    // second block covers the wrap of the ring.
    const auto scope = fifo.read (std::min (fifo.getNumReady(), maxFramesPerPop));
    for (int i = 0; i < scope.blockSize1; ++i)
        destination[i] = storage->frames[(size_t) (scope.startIndex1 + i)];
    for (int i = 0; i < scope.blockSize2; ++i)
        destination[scope.blockSize1 + i] = storage->frames[(size_t) (scope.startIndex2 + i)];
    return scope.blockSize1 + scope.blockSize2;
}
} // namespace velmora
