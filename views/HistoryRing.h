#pragma once

#include "engine/DisplayFrame.h"

#include <algorithm>
#include <array>

namespace velmora
{
/** The editor's display history: the newest frames the processor published, in a ring that
    overwrites the oldest. The content fills it on its timer; the waveform view draws it. */
struct HistoryRing
{
    static constexpr int capacity = 4096;
    static_assert ((capacity & (capacity - 1)) == 0, "slots wrap with a mask");

    std::array<DisplayFrame, capacity> frames {};
    int historyWriteIndex = 0; // the slot the next frame goes to
    int historyCount = 0; // valid frames, saturating at the capacity

    void push (const DisplayFrame& frame) noexcept
    {
        frames[(size_t) historyWriteIndex] = frame;
        historyWriteIndex = (historyWriteIndex + 1) & (capacity - 1);
        historyCount = std::min (historyCount + 1, capacity);
    }

    /** The frame in a slot given as any integer, negative ones included, wrapped into the ring. */
    const DisplayFrame& at (int slot) const noexcept { return frames[(size_t) (slot & (capacity - 1))]; }

    /** The newest frame (a default frame while the ring is empty). */
    const DisplayFrame& newest() const noexcept { return at (historyWriteIndex - 1); }

    void clear() noexcept
    {
        frames.fill (DisplayFrame {});
        historyWriteIndex = 0;
        historyCount = 0;
    }
};
} // namespace velmora
