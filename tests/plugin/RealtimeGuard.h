#pragma once

#include <atomic>

namespace velmora::test
{
/** Counts heap allocations, mutex locks and blocking system calls made by the arming thread
    while armed. Used to prove that the audio path keeps the real-time rules. */
struct RealtimeCounts
{
    long allocations = 0;
    long locks = 0;
    long systemCalls = 0;
};

class ScopedRealtimeGuard
{
public:
    ScopedRealtimeGuard();
    ~ScopedRealtimeGuard();
    RealtimeCounts counts() const;

    /** Whether lock and system-call interception works in this build (not under sanitizers,
        which intercept the same functions themselves). */
    static bool interceptsLocksAndSystemCalls();
};
} // namespace velmora::test
