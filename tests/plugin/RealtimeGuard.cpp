/*
 * Counts, per thread, the calls that a real-time path must not make while a ScopedRealtimeGuard is
 * alive: C++ allocations always, and in builds without a sanitizer also C allocations, locks,
 * blocking waits and system calls. It does this by replacing every global operator new and delete,
 * and by defining the C library's own entry points, which tally and then forward to the library.
 * Counting happens only while the thread-local `armed` flag is set, and results go into the
 * thread-local `tallies`. The guard's constructor zeroes and arms them, counts() reads them, and
 * the destructor disarms.
 */
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set under GCC's sanitizer macros or Clang's __has_feature; when set, the whole interposition
// block at the end is left out and only operator new is counted.
# define VELMORA_SANITIZED 1
#elif defined(__has_feature)
# if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#  define VELMORA_SANITIZED 1
# endif
#endif

namespace
{
// Thread-local, so a guard sees only calls made on the thread that built it; calls on other
// threads are never tallied.
thread_local bool armed = false;
// Per-thread totals. They are read by counts() and bumped through counted() and count().
thread_local velmora::test::RealtimeCounts tallies;
} // namespace

namespace velmora::test
{
// Guards on one thread share one set of tallies: constructing a second zeroes them, and destroying
// either one disarms counting for both.
ScopedRealtimeGuard::ScopedRealtimeGuard()
{
    tallies = {};
    armed = true;
}

// Tallies survive disarming, but nothing stops later calls on this thread from being counted by
// the next guard only.
ScopedRealtimeGuard::~ScopedRealtimeGuard() { armed = false; }

RealtimeCounts ScopedRealtimeGuard::counts() const { return tallies; }

// False exactly when VELMORA_SANITIZED is defined, because then the interposition block is
// compiled out.
bool ScopedRealtimeGuard::interceptsLocksAndSystemCalls()
{
#ifdef VELMORA_SANITIZED
    return false;
#else
    return true;
#endif
}

// Empty when interception is active; otherwise it returns a readable list of what goes uncounted,
// for noteBlindSpots to report.
std::string ScopedRealtimeGuard::blindSpots()
{
    if (interceptsLocksAndSystemCalls())
        return {};
    return "C allocations (malloc, calloc, realloc, aligned_alloc, posix_memalign, memalign, valloc, pvalloc, "
           "mmap), locks and blocking waits (mutexes, read-write locks, condition variables, semaphores, futex "
           "waits, sleeps) and system calls (read, write, stdio, wake-ups); only C++ new is counted";
}

void ScopedRealtimeGuard::noteBlindSpots()
{
    const auto blind = blindSpots();
    if (blind.empty())
        return;
    // Records the gap as a test property so it shows in the test results, and also prints it to
    // standard output.
    testing::Test::RecordProperty ("realtime_guard_blind_to", blind);
    std::printf ("note: this build's real-time guard does not count %s\n", blind.c_str());
}
} // namespace velmora::test

// Every C++ allocation passes through these, aligned ones included (the engine has over-aligned
// members); each delete matches its new so that a sanitizer sees malloc paired with free.
namespace
{
// Passes the pointer through unchanged and tallies one allocation whenever armed, even when the
// pointer is null.
void* counted (void* p)
{
    if (armed)
        ++tallies.allocations;
    return p;
}

void* alignedBlock (std::size_t size, std::align_val_t alignment) noexcept
{
    // posix_memalign requires a multiple of sizeof(void*). A requested alignment of 4 on a 64-bit
    // target becomes 8; larger powers of two pass unchanged.
    const auto a = std::max ((std::size_t) alignment, sizeof (void*));
    void* p = nullptr;
    // A zero size becomes 1 so the block is distinct. A nonzero return from posix_memalign turns
    // into nullptr.
    return posix_memalign (&p, a, size == 0 ? 1 : size) == 0 ? p : nullptr;
}
} // namespace

// A zero-byte request is served as one byte. A null result from malloc throws bad_alloc, as the
// standard requires of throwing new.
void* operator new (std::size_t size)
{
    if (void* p = counted (std::malloc (size == 0 ? 1 : size)))
        return p;
    throw std::bad_alloc();
}
// Array forms forward to the scalar forms, so they tally and fail in the same way.
void* operator new[] (std::size_t size) { return operator new (size); }
// Returns null on failure instead of throwing; the attempt is still tallied.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return counted (std::malloc (size == 0 ? 1 : size));
}
void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept { return operator new (size, t); }
void* operator new (std::size_t size, std::align_val_t alignment)
{
    // posix_memalign counts itself where it is interposed; counting here covers the other builds.
    const bool counting = armed;
    // Disarming around alignedBlock keeps the interposed posix_memalign from tallying, so counted
    // below adds the only count. Saving the flag restores the caller's state, including the
    // unarmed case.
    armed = false;
    void* p = alignedBlock (size, alignment);
    armed = counting;
    if (counted (p) != nullptr)
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t alignment) { return operator new (size, alignment); }
// Same disarm-and-restore pattern as the throwing aligned form, but it returns null on failure.
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    const bool counting = armed;
    armed = false;
    void* p = alignedBlock (size, alignment);
    armed = counting;
    return counted (p);
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t& t) noexcept
{
    return operator new (size, alignment, t);
}
// Every form, sized or aligned, goes to free. Blocks from malloc and from posix_memalign may both
// be released that way.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

#ifndef VELMORA_SANITIZED
// C allocations, locks, blocking waits and the system calls a message post or a log line would
// make: interposed here and forwarded to the C library. The test programs export them (see
// CMakeLists.txt), so a plug-in loaded at run time calls these too.
# include <atomic>
# include <cerrno>
# include <fcntl.h>
# include <linux/futex.h>
# include <poll.h>
# include <semaphore.h>
# include <sys/epoll.h>
# include <sys/mman.h>
# include <sys/select.h>
# include <sys/socket.h>
# include <sys/syscall.h>
# include <sys/uio.h>
# include <time.h>

namespace
{
// The function the C library would have run. Looked up once, before any guard is armed (see
// `resolved` below), so the lookups themselves are never counted.
template <typename Fn>
struct Real
{
    std::atomic<Fn> fn { nullptr };
    // Looks the name up with RTLD_NEXT, so it finds the next definition after this program's own.
    // Two threads racing here may both call dlsym and store the same result; relaxed ordering is
    // enough for a single pointer that each thread uses only after loading it.
    Fn get (const char* name)
    {
        auto f = fn.load (std::memory_order_relaxed);
        if (f == nullptr)
        {
            f = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
            fn.store (f, std::memory_order_relaxed);
        }
        return f;
    }
};

using Tally = long velmora::test::RealtimeCounts::*;
// Pointers to members let count() bump whichever RealtimeCounts field an entry names, so a single
// function serves all three tallies.
constexpr Tally allocation = &velmora::test::RealtimeCounts::allocations;
constexpr Tally lock = &velmora::test::RealtimeCounts::locks;
constexpr Tally systemCall = &velmora::test::RealtimeCounts::systemCalls;

void count (Tally t)
{
    if (armed)
        ++(tallies.*t);
}

// FUTEX_CMD_MASK strips the private and realtime-clock flags. For example, FUTEX_WAIT_PRIVATE
// (FUTEX_WAIT | FUTEX_PRIVATE_FLAG) masks to FUTEX_WAIT and counts as a wait, while FUTEX_WAKE
// falls to the default.
bool isFutexWait (long op)
{
    switch (op & FUTEX_CMD_MASK)
    {
        case FUTEX_WAIT:
        case FUTEX_WAIT_BITSET:
        case FUTEX_LOCK_PI:
        case FUTEX_WAIT_REQUEUE_PI:
# ifdef FUTEX_LOCK_PI2
        case FUTEX_LOCK_PI2:
# endif
            return true;
        default: return false;
    }
}
} // namespace

// Each entry point as (tally, return type, name, parameters, arguments): counted, then forwarded.
# define VELMORA_FORWARDED(X)                                                                                      \
  X (allocation, void*, mmap, (void* a, size_t n, int p, int f, int fd, off_t o), (a, n, p, f, fd, o))             \
  X (allocation, void*, mmap64, (void* a, size_t n, int p, int f, int fd, off64_t o), (a, n, p, f, fd, o))         \
  X (lock, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))                                                    \
  X (lock, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))                                                 \
  X (lock, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec* t), (m, t))                         \
  X (lock, int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const timespec* t), (m, c, t))         \
  X (lock, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))                                                \
  X (lock, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))                                                \
  X (lock, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))                                             \
  X (lock, int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))                                             \
  X (lock, int, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const timespec* t), (l, t))                     \
  X (lock, int, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const timespec* t), (l, t))                     \
  X (lock, int, pthread_rwlock_clockrdlock, (pthread_rwlock_t * l, clockid_t c, const timespec* t), (l, c, t))     \
  X (lock, int, pthread_rwlock_clockwrlock, (pthread_rwlock_t * l, clockid_t c, const timespec* t), (l, c, t))     \
  X (lock, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))                                                  \
  X (lock, int, pthread_spin_trylock, (pthread_spinlock_t * l), (l))                                               \
  X (lock, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t * m), (c, m))                              \
  X (lock, int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t * m, const timespec* t), (c, m, t))   \
  X (lock, int, pthread_cond_clockwait, (pthread_cond_t * c, pthread_mutex_t * m, clockid_t k, const timespec* t), \
     (c, m, k, t))                                                                                                 \
  X (lock, int, sem_wait, (sem_t * s), (s))                                                                        \
  X (lock, int, sem_trywait, (sem_t * s), (s))                                                                     \
  X (lock, int, sem_timedwait, (sem_t * s, const timespec* t), (s, t))                                             \
  X (lock, int, sem_clockwait, (sem_t * s, clockid_t c, const timespec* t), (s, c, t))                             \
  X (lock, int, nanosleep, (const timespec* t, timespec* r), (t, r))                                               \
  X (lock, int, clock_nanosleep, (clockid_t c, int f, const timespec* t, timespec* r), (c, f, t, r))               \
  X (lock, int, usleep, (useconds_t us), (us))                                                                     \
  X (lock, unsigned, sleep, (unsigned s), (s))                                                                     \
  X (systemCall, int, munmap, (void* a, size_t n), (a, n))                                                         \
  X (systemCall, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))                                    \
  X (systemCall, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))                                           \
  X (systemCall, ssize_t, writev, (int fd, const iovec* v, int n), (fd, v, n))                                     \
  X (systemCall, ssize_t, readv, (int fd, const iovec* v, int n), (fd, v, n))                                      \
  X (systemCall, ssize_t, pwrite, (int fd, const void* b, size_t n, off_t o), (fd, b, n, o))                       \
  X (systemCall, ssize_t, pread, (int fd, void* b, size_t n, off_t o), (fd, b, n, o))                              \
  X (systemCall, ssize_t, send, (int fd, const void* b, size_t n, int f), (fd, b, n, f))                           \
  X (systemCall, ssize_t, sendto, (int fd, const void* b, size_t n, int f, const sockaddr* a, socklen_t l),        \
     (fd, b, n, f, a, l))                                                                                          \
  X (systemCall, ssize_t, sendmsg, (int fd, const msghdr* m, int f), (fd, m, f))                                   \
  X (systemCall, ssize_t, recv, (int fd, void* b, size_t n, int f), (fd, b, n, f))                                 \
  X (systemCall, ssize_t, recvfrom, (int fd, void* b, size_t n, int f, sockaddr* a, socklen_t* l),                 \
     (fd, b, n, f, a, l))                                                                                          \
  X (systemCall, ssize_t, recvmsg, (int fd, msghdr* m, int f), (fd, m, f))                                         \
  X (systemCall, int, close, (int fd), (fd))                                                                       \
  X (systemCall, int, fsync, (int fd), (fd))                                                                       \
  X (systemCall, int, poll, (pollfd * f, nfds_t n, int t), (f, n, t))                                              \
  X (systemCall, int, ppoll, (pollfd * f, nfds_t n, const timespec* t, const sigset_t* s), (f, n, t, s))           \
  X (systemCall, int, select, (int n, fd_set* r, fd_set* w, fd_set* e, timeval* t), (n, r, w, e, t))               \
  X (systemCall, int, epoll_wait, (int fd, epoll_event* e, int n, int t), (fd, e, n, t))                           \
  X (systemCall, int, sched_yield, (), ())                                                                         \
  X (systemCall, int, pthread_cond_signal, (pthread_cond_t * c), (c))                                              \
  X (systemCall, int, pthread_cond_broadcast, (pthread_cond_t * c), (c))                                           \
  X (systemCall, int, sem_post, (sem_t * s), (s))                                                                  \
  X (systemCall, FILE*, fopen, (const char* p, const char* m), (p, m))                                             \
  X (systemCall, size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))                       \
  X (systemCall, int, fputs, (const char* s, FILE* f), (s, f))                                                     \
  X (systemCall, int, puts, (const char* s), (s))                                                                  \
  X (systemCall, int, fputc, (int c, FILE* f), (c, f))                                                             \
  X (systemCall, int, putc, (int c, FILE* f), (c, f))                                                              \
  X (systemCall, int, putchar, (int c), (c))                                                                       \
  X (systemCall, int, fflush, (FILE * f), (f))                                                                     \
  X (systemCall, int, vfprintf, (FILE * f, const char* s, va_list v), (f, s, v))                                   \
  X (systemCall, int, vprintf, (const char* s, va_list v), (s, v))

// First expansion of the X-macro. For sem_wait it produces real_sem_wait(), which holds a
// function-local static Real<int (*)(sem_t*)> and returns the library's sem_wait.
# define VELMORA_REAL(tally, ret, name, params, args) \
  ret (*real_##name()) params                         \
  {                                                   \
   static Real<ret (*) params> r;                     \
   return r.get (#name);                              \
  }

namespace
{
// Defines one real_ accessor for every entry in VELMORA_FORWARDED.
VELMORA_FORWARDED (VELMORA_REAL)

using OpenFn = int (*) (const char*, int, ...);
using OpenAtFn = int (*) (int, const char*, int, ...);
using MremapFn = void* (*) (void*, size_t, size_t, int, ...);
using SyscallFn = long (*) (long, ...);
// open, openat, mremap and syscall take variable arguments, which the X-macro's fixed parameter
// lists cannot express, so their accessors and wrappers are written by hand.
OpenFn real_open()
{
    static Real<OpenFn> r;
    return r.get ("open");
}
OpenAtFn real_openat()
{
    static Real<OpenAtFn> r;
    return r.get ("openat");
}
MremapFn real_mremap()
{
    static Real<MremapFn> r;
    return r.get ("mremap");
}
SyscallFn real_syscall()
{
    static Real<SyscallFn> r;
    return r.get ("syscall");
}

// Second expansion: each entry becomes a bare call to its accessor, which forces the lookup.
# define VELMORA_RESOLVE(tally, ret, name, params, args) (void) real_##name();
bool resolveAll()
{
    VELMORA_FORWARDED (VELMORA_RESOLVE)
    real_open();
    real_openat();
    real_mremap();
    real_syscall();
    return true;
}
// Runs resolveAll during this file's static initialisation, which fills every Real before a test
// can arm a guard. This keeps dlsym's own work out of the tallies.
[[maybe_unused]] const bool resolved = resolveAll();
} // namespace

extern "C"
{
    // glibc's internal allocator entry points. They are linked directly with no lookup, so the
    // malloc family works even before `resolved` has run.
    extern void* __libc_malloc (size_t);
    extern void* __libc_calloc (size_t, size_t);
    extern void* __libc_realloc (void*, size_t);
    extern void* __libc_memalign (size_t, size_t);
    extern void* __libc_valloc (size_t);
    extern void* __libc_pvalloc (size_t);

    void* malloc (size_t size)
    {
        count (allocation);
        return __libc_malloc (size);
    }

    void* calloc (size_t n, size_t size)
    {
        count (allocation);
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
    {
        count (allocation);
        return __libc_realloc (p, size);
    }

    // Tallied before the overflow check, so a refused request still counts. With n = 2^63 and size
    // = 4 on a 64-bit target, the product overflows: errno becomes ENOMEM, null is returned and p
    // is left as it was.
    void* reallocarray (void* p, size_t n, size_t size)
    {
        count (allocation);
        size_t bytes = 0;
        if (__builtin_mul_overflow (n, size, &bytes))
        {
            errno = ENOMEM;
            return nullptr;
        }
        return __libc_realloc (p, bytes);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        count (allocation);
        // A valid alignment is a nonzero power of two that is a multiple of sizeof(void*). On
        // 64-bit, 24 fails the power-of-two test and 4 fails the multiple test; both return EINVAL
        // and leave *out untouched.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
            return EINVAL;
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    // Unlike posix_memalign, the alignment is passed to __libc_memalign without any check.
    void* aligned_alloc (size_t alignment, size_t size)
    {
        count (allocation);
        return __libc_memalign (alignment, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        count (allocation);
        return __libc_memalign (alignment, size);
    }

    void* valloc (size_t size)
    {
        count (allocation);
        return __libc_valloc (size);
    }

    void* pvalloc (size_t size)
    {
        count (allocation);
        return __libc_pvalloc (size);
    }

    void* mremap (void* address, size_t oldSize, size_t newSize, int flags, ...)
    {
        count (allocation);
        va_list list;
        va_start (list, flags);
        // The new address is read only when MREMAP_FIXED asks for one. Otherwise null fills the
        // fifth slot, which the call then ignores.
        void* newAddress = (flags & MREMAP_FIXED) != 0 ? va_arg (list, void*) : nullptr;
        va_end (list);
        return real_mremap() (address, oldSize, newSize, flags, newAddress);
    }

    int open (const char* path, int flags, ...)
    {
        count (systemCall);
        va_list list;
        va_start (list, flags);
        // A mode argument exists only with O_CREAT or O_TMPFILE, so it is read only then;
        // otherwise 0 is passed.
        const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg (list, mode_t) : 0;
        va_end (list);
        return real_open() (path, flags, mode);
    }

    int openat (int dir, const char* path, int flags, ...)
    {
        count (systemCall);
        va_list list;
        va_start (list, flags);
        const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg (list, mode_t) : 0;
        va_end (list);
        return real_openat() (dir, path, flags, mode);
    }

    // Raw calls: a futex wait blocks like a lock (std::atomic::wait makes one); anything else is a
    // system call.
    long syscall (long number, ...)
    {
        va_list list;
        va_start (list, number);
        // Six longs are always read and forwarded, the most any Linux system call takes, so every
        // call number is forwarded with the same shape.
        long a[6];
        for (auto& x : a)
            x = va_arg (list, long);
        va_end (list);
        // a[1] is the futex operation word. A waiting futex goes to locks; every other call
        // number, and futex wakes, go to systemCalls.
        count (number == SYS_futex && isFutexWait (a[1]) ? lock : systemCall);
        return real_syscall() (number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }

    int printf (const char* format, ...)
    {
        count (systemCall);
        va_list list;
        va_start (list, format);
        // Calls the library's vprintf through its accessor, not the vprintf defined below, so one
        // printf adds one tally, not two.
        const int n = real_vprintf() (format, list);
        va_end (list);
        return n;
    }

    int fprintf (FILE* file, const char* format, ...)
    {
        count (systemCall);
        va_list list;
        va_start (list, format);
        // Like printf, it forwards to the library's vfprintf directly, so it is tallied once.
        const int n = real_vfprintf() (file, format, list);
        va_end (list);
        return n;
    }

// Third expansion. Each entry becomes an exported C function with the library's name and
// signature, which tallies under its category and then calls the real_ accessor with the same
// arguments.
# define VELMORA_DEFINE(tally, ret, name, params, args) \
  ret name params                                       \
  {                                                     \
   count (tally);                                       \
   return real_##name() args;                           \
  }
// The C library's headers define putchar and vprintf inline as well.
# pragma GCC diagnostic push
# pragma GCC diagnostic ignored "-Wredundant-decls"
    VELMORA_FORWARDED (VELMORA_DEFINE)
# pragma GCC diagnostic pop
}
#endif
