#include "RealtimeGuard.h"

#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
# define VELMORA_SANITIZED 1
#elif defined(__has_feature)
# if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#  define VELMORA_SANITIZED 1
# endif
#endif

namespace
{
thread_local bool armed = false;
thread_local velmora::test::RealtimeCounts tallies;
} // namespace

namespace velmora::test
{
ScopedRealtimeGuard::ScopedRealtimeGuard()
{
    tallies = {};
    armed = true;
}

ScopedRealtimeGuard::~ScopedRealtimeGuard() { armed = false; }

RealtimeCounts ScopedRealtimeGuard::counts() const { return tallies; }

bool ScopedRealtimeGuard::interceptsLocksAndSystemCalls()
{
#ifdef VELMORA_SANITIZED
    return false;
#else
    return true;
#endif
}
} // namespace velmora::test

// Every C++ allocation passes through these.
void* operator new (std::size_t size)
{
    if (armed)
        ++tallies.allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (armed)
        ++tallies.allocations;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept { return operator new (size, t); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

#ifndef VELMORA_SANITIZED
// C allocations, locks and the blocking calls a message post would make: interposed here and
// forwarded to the C library.
namespace
{
template <typename Fn>
Fn next (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

using LockFn = int (*) (pthread_mutex_t*);
using WriteFn = ssize_t (*) (int, const void*, size_t);
using ReadFn = ssize_t (*) (int, void*, size_t);
using SleepFn = int (*) (useconds_t);

LockFn realLock()
{
    static auto f = next<LockFn> ("pthread_mutex_lock");
    return f;
}
LockFn realTryLock()
{
    static auto f = next<LockFn> ("pthread_mutex_trylock");
    return f;
}
WriteFn realWrite()
{
    static auto f = next<WriteFn> ("write");
    return f;
}
ReadFn realRead()
{
    static auto f = next<ReadFn> ("read");
    return f;
}
SleepFn realSleep()
{
    static auto f = next<SleepFn> ("usleep");
    return f;
}

// Resolved before any guard is armed, so the lookups themselves are never counted.
[[maybe_unused]] const bool resolved = (realLock(), realTryLock(), realWrite(), realRead(), realSleep(), true);
} // namespace

extern "C"
{
    extern void* __libc_malloc (size_t);
    extern void* __libc_calloc (size_t, size_t);
    extern void* __libc_realloc (void*, size_t);
    extern void* __libc_memalign (size_t, size_t);

    void* malloc (size_t size)
    {
        if (armed)
            ++tallies.allocations;
        return __libc_malloc (size);
    }

    void* calloc (size_t n, size_t size)
    {
        if (armed)
            ++tallies.allocations;
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
    {
        if (armed)
            ++tallies.allocations;
        return __libc_realloc (p, size);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        if (armed)
            ++tallies.allocations;
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : 12;
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        if (armed)
            ++tallies.locks;
        return realLock() (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        if (armed)
            ++tallies.locks;
        return realTryLock() (m);
    }

    ssize_t write (int fd, const void* buffer, size_t size)
    {
        if (armed)
            ++tallies.systemCalls;
        return realWrite() (fd, buffer, size);
    }

    ssize_t read (int fd, void* buffer, size_t size)
    {
        if (armed)
            ++tallies.systemCalls;
        return realRead() (fd, buffer, size);
    }

    int usleep (useconds_t us)
    {
        if (armed)
            ++tallies.systemCalls;
        return realSleep() (us);
    }
}
#endif
