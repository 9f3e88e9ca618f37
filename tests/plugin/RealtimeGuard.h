#pragma once

#include <atomic>
#include <string>

namespace velmora::test
{
/** Counts what the arming thread does while armed that an audio thread must not: heap
    allocations (every C and C++ allocator, mmap), locks and blocking waits (mutexes, read-write
    locks, condition variables, semaphores, futex waits, sleeps) and other system calls (file and
    socket writes and reads, stdio, wake-ups of other threads, futex wakes, yields). */
struct RealtimeCounts
{
    long allocations = 0;
    long locks = 0; // locks taken or tried and blocking waits, sleeps included
    long systemCalls = 0;
};

class ScopedRealtimeGuard
{
public:
    ScopedRealtimeGuard();
    ~ScopedRealtimeGuard();
    RealtimeCounts counts() const;

    /** Whether C allocations, locks, waits and system calls are counted in this build. Under the
        sanitizers they are not: the sanitizer runtime intercepts the same functions and the
        guard's own would bypass it. C++ new is counted in every build. */
    static bool interceptsLocksAndSystemCalls();

    /** What this build does not count, in words; empty when the guard sees everything it names. */
    static std::string blindSpots();

    /** Says in the running test's output and its XML report what this build does not count. */
    static void noteBlindSpots();
};
} // namespace velmora::test
