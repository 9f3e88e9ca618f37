#pragma once

// Folders that users, other programs and crashes leave behind: names that are not UTF-8, pipes,
// devices, links, huge files. Built and compared by raw bytes, never through juce::String, since
// some of these names must not reach one.
#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace velmora::test
{
/** Bytes E0 80 (an overlong, invalid UTF-8 sequence), 200 × 'A', then ".vpreset". */
inline std::string overlongPresetName() { return std::string ("\xe0\x80") + std::string (200, 'A') + ".vpreset"; }

inline std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

inline bool makeFileWithRawName (const juce::File& folder, const std::string& rawName, const std::string& contents)
{
    const auto path = pathOf (folder) + "/" + rawName;
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write (fd, contents.data(), contents.size()) == (ssize_t) contents.size();
    return ::close (fd) == 0 && ok;
}

inline bool makeFifo (const juce::File& file) { return ::mkfifo (pathOf (file).c_str(), 0644) == 0; }

inline bool makeLink (const juce::File& link, const std::string& target)
{
    return ::symlink (target.c_str(), pathOf (link).c_str()) == 0;
}

/** A file that claims this many bytes without taking them on disk. */
inline bool makeSparseFile (const juce::File& file, off_t size)
{
    const int fd = ::open (pathOf (file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate (fd, size) == 0;
    return ::close (fd) == 0 && ok;
}

/** Sets a file's times (not following links) this many seconds into the past. */
inline bool makeOld (const juce::File& file, int seconds)
{
    timeval times[2];
    ::gettimeofday (&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    return ::lutimes (pathOf (file).c_str(), times) == 0;
}

/** Removes a folder and everything in it, by raw names: the framework's own removal builds
    strings from the names it lists. */
inline void removeTree (const juce::File& folder)
{
    std::error_code ignored;
    std::filesystem::remove_all (pathOf (folder), ignored);
}

/** Runs an action on this thread and tells whether it finished within ten seconds.
    If it has not by then, a watchdog opens the pipe it may be stuck on, which releases it. */
template <typename Action>
bool finishesPromptly (Action action, const juce::File& pipe = {})
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, timedOut = false;
    std::thread watchdog (
        [&]
        {
            std::unique_lock<std::mutex> lock (mutex);
            if (finished.wait_for (lock, std::chrono::seconds (10), [&] { return done; }))
                return;
            timedOut = true;
            for (int i = 0; i < 100 && ! done && pipe != juce::File(); ++i)
            {
                lock.unlock();
                if (const int fd = ::open (pathOf (pipe).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                    ::close (fd);
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
                lock.lock();
            }
        });
    action();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    return ! timedOut;
}

/** Every entry below a folder, by raw relative name: its type and mode, a link's target, a
    regular file's contents (up to a bound; a sparse giant is known by its size). */
inline std::map<std::string, std::string> snapshotTree (const std::string& root)
{
    std::map<std::string, std::string> entries;
    std::function<void (const std::string&)> walk = [&] (const std::string& relative)
    {
        const auto folder = relative.empty() ? root : root + "/" + relative;
        DIR* dir = ::opendir (folder.c_str());
        if (dir == nullptr)
            return;
        while (const auto* entry = ::readdir (dir))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const auto rel = relative.empty() ? name : relative + "/" + name;
            const auto path = root + "/" + rel;
            struct stat info
            {
            };
            if (::lstat (path.c_str(), &info) != 0)
                continue;
            auto& described = entries[rel];
            described = std::to_string (info.st_mode) + " " + std::to_string (info.st_size);
            if (S_ISLNK (info.st_mode))
            {
                char target[4096];
                const auto n = ::readlink (path.c_str(), target, sizeof (target));
                described += " -> " + std::string (target, n > 0 ? (size_t) n : 0);
            }
            else if (S_ISREG (info.st_mode) && info.st_size <= 1 << 20)
            {
                const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
                std::string bytes ((size_t) info.st_size, '\0');
                if (fd >= 0)
                {
                    const auto n = ::read (fd, bytes.data(), bytes.size());
                    ::close (fd);
                    bytes.resize (n > 0 ? (size_t) n : 0);
                }
                described += " " + bytes;
            }
            else if (S_ISDIR (info.st_mode))
            {
                walk (rel);
            }
        }
        ::closedir (dir);
    };
    walk ({});
    return entries;
}

inline std::map<std::string, std::string> snapshotTree (const juce::File& root) { return snapshotTree (pathOf (root)); }

/** Entries that differ between two snapshots, by name, for a failure message. */
inline std::string treeDifference (const std::map<std::string, std::string>& before,
                                   const std::map<std::string, std::string>& after)
{
    std::string out;
    for (const auto& [name, what] : before)
        if (auto it = after.find (name); it == after.end())
            out += "removed " + name + "\n";
        else if (it->second != what)
            out += "changed " + name + "\n";
    for (const auto& [name, what] : after)
        if (before.find (name) == before.end())
            out += "added " + name + "\n";
    return out;
}
} // namespace velmora::test
