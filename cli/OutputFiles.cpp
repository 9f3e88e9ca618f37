/*
 * Writes output files without touching their targets until the end. A PendingOutput resolves the
 * target through symbolic links, creates a hidden temporary file beside the resolved target, and
 * hands out buffered streams that write to its descriptor. close() copies the old file's owner and
 * permissions, syncs and closes; moveIntoPlace() then renames the temporary over the target, and a
 * destructor without commit unlinks it. Temporary paths sit in fixed slots that a handler for
 * SIGINT, SIGTERM or SIGHUP deletes before the signal ends the program.
 */
#include "cli/OutputFiles.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::cli
{
namespace
{
    // The text strerror gives for an errno value.
    juce::String systemError (int errorNumber) { return juce::String::fromUTF8 (std::strerror (errorNumber)); }

    // Ends a cannot-write message for a path that is neither a regular file nor missing.
    const char* kindOfFile (mode_t mode)
    {
        if (S_ISDIR (mode))
            return "a folder";
        if (S_ISFIFO (mode))
            return "a named pipe, not a regular file";
        if (S_ISCHR (mode) || S_ISBLK (mode))
            return "a device, not a regular file";
        if (S_ISSOCK (mode))
            return "a socket, not a regular file";
        return "not a regular file";
    }

    //==============================================================================
    // Temporary files are kept where a signal handler can reach them without allocating: fixed
    // slots of C strings, written only while the signals are blocked.
    constexpr int cleanedSignals[] { SIGINT, SIGTERM, SIGHUP };
    constexpr size_t maxTemporaryPathBytes = 4096;

    struct TemporarySlot
    {
        char path[maxTemporaryPathBytes];
        // volatile sig_atomic_t so that the handler reads a whole value; path is written before
        // used is set.
        volatile sig_atomic_t used;
    };

    // At most 64 temporary files can exist at once across all threads; one more makes the
    // constructor fail.
    std::array<TemporarySlot, 64> temporarySlots {};

    // Renders of a batch run on several threads; the signal handler never takes this lock.
    std::mutex& slotLock()
    {
        static std::mutex lock;
        return lock;
    }

    void removeTemporaryFilesAndExit (int signalNumber)
    {
        // Uses only unlink, signal and raise, which are async-signal-safe, and takes no lock and
        // allocates nothing.
        for (auto& slot : temporarySlots)
            if (slot.used != 0)
                ::unlink (slot.path);
        // Ends the program as the signal would have, once this handler returns.
        ::signal (signalNumber, SIG_DFL);
        ::raise (signalNumber);
    }

    void installSignalHandlers()
    {
        // The lock and the static flag make the first of several rendering threads the only
        // installer.
        const std::lock_guard<std::mutex> lock (slotLock());
        static bool installed = false;
        if (installed)
            return;
        installed = true;
        struct sigaction action
        {
        };
        action.sa_handler = removeTemporaryFilesAndExit;
        sigemptyset (&action.sa_mask);
        // While the handler runs, all three signals are held, so a second one cannot cut the
        // unlink loop short.
        for (const int s : cleanedSignals)
            sigaddset (&action.sa_mask, s);
        for (const int s : cleanedSignals)
        {
            // A signal ignored on purpose (nohup) or handled by whoever runs this stays as it is.
            struct sigaction previous
            {
            };
            if (sigaction (s, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0
                && previous.sa_handler == SIG_DFL)
                sigaction (s, &action, nullptr);
        }
    }

    /** Blocks the cleaned signals while a slot and the file it names change together. */
    struct SignalsBlocked
    {
        SignalsBlocked()
        {
            sigset_t set;
            sigemptyset (&set);
            for (const int s : cleanedSignals)
                sigaddset (&set, s);
            // Changes only the calling thread's mask; previous restores it exactly, including
            // signals that were already blocked.
            pthread_sigmask (SIG_BLOCK, &set, &previous);
        }
        ~SignalsBlocked() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }
        sigset_t previous;
    };

    void releaseSlot (int slot)
    {
        const std::lock_guard<std::mutex> lock (slotLock());
        // A slot of -1 means none was taken.
        if (slot >= 0)
            temporarySlots[(size_t) slot].used = 0;
    }

    // Short, so that a target name of up to 255 bytes still has room beside it.
    std::string temporaryName()
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string name = ".velmora-";
        // One generator per thread, seeded with the clock mixed with the thread's id, so threads
        // starting together draw different names.
        thread_local juce::Random random (juce::Time::getHighResolutionTicks()
                                          ^ (juce::int64) std::hash<std::thread::id>() (std::this_thread::get_id()));
        // Eight characters from 36 letters and digits; with the prefix the name is 17 bytes.
        for (int i = 0; i < 8; ++i)
            name += letters[random.nextInt (36)];
        return name;
    }
} // namespace

//==============================================================================
juce::File resolveOutputTarget (const juce::File& target)
{
    auto fail = [&] (const juce::String& why) { return CliError ("cannot write " + quoted (target) + ": " + why); };
    auto file = target;
    for (int links = 0;; ++links)
    {
        const auto path = file.getFullPathName().toStdString();
        struct stat info
        {
        };
        // lstat rather than stat, so each link is examined itself and followed here by hand.
        if (::lstat (path.c_str(), &info) != 0)
        {
            // A missing path ends the walk, since writing there creates it. A dangling link
            // out.wav -> mixes/out.wav yields mixes/out.wav, and the link itself survives.
            if (errno == ENOENT)
                return file; // a new file, or a link that points to where one will be
            throw fail (systemError (errno));
        }
        if (S_ISREG (info.st_mode))
            return file;
        if (! S_ISLNK (info.st_mode))
            throw fail ((file == target ? juce::String ("it is ") : "it links to " + quoted (file) + ", ")
                        + kindOfFile (info.st_mode));
        // Forty links without reaching a file count as a loop, reported with ELOOP's text.
        if (links >= 40)
            throw fail (systemError (ELOOP));

        std::array<char, 4096> buffer {};
        // Holding one byte back keeps the text zero-terminated; the returned length n is what is
        // used.
        const auto n = ::readlink (path.c_str(), buffer.data(), buffer.size() - 1);
        if (n < 0)
            throw fail (systemError (errno));
        // The link text is resolved from the link's own folder.
        file = file.getParentDirectory().getChildFile (juce::String::fromUTF8 (buffer.data(), (int) n));
    }
}

void checkTargetFile (const juce::File& target, const std::vector<ReadFile>& reads, const char* option,
                      const char* extensions, const char* kind)
{
    const auto resolved = resolveOutputTarget (target);
    for (const auto& read : reads)
    {
        // Entries without a file are skipped.
        if (read.file == juce::File())
            continue;
        std::error_code ec;
        // The same file means equal paths, before or after following links, or one file reached
        // through a hard link or another spelling. The error_code overload makes equivalent return
        // false on failure instead of throwing.
        const bool sameFile = target == read.file || resolved == read.file
                              || (resolved.exists()
                                  && std::filesystem::equivalent (resolved.getFullPathName().toStdString(),
                                                                  read.file.getFullPathName().toStdString(), ec));
        if (sameFile)
            throw CliError (juce::String ("refusing to overwrite ") + read.role + " " + quoted (read.file)
                            + "; choose another name with " + option);
    }
    // The extension is checked on the name given, not on the file it links to.
    if (extensions != nullptr && ! target.hasFileExtension (extensions))
        throw CliError ("cannot write " + quoted (target) + ": " + kind);
    if (! resolved.getParentDirectory().isDirectory())
        throw CliError ("cannot write " + quoted (target) + ": the folder " + quoted (resolved.getParentDirectory())
                        + " does not exist");
}

//==============================================================================
/** Buffered writes straight to the temporary file's descriptor: no second open by name. */
class PendingOutput::Stream : public juce::OutputStream
{
public:
    explicit Stream (PendingOutput& o) : owner (o) {}
    // Destroying the stream writes whatever is still buffered; errors go to the owner, and close()
    // reports them.
    ~Stream() override { flush(); }

    void flush() override
    {
        for (size_t done = 0; done < buffered;)
        {
            const auto n = ::write (owner.fd, buffer.data() + done, buffered - done);
            // Interrupted writes are retried. A write of zero bytes is taken as EIO, so the loop
            // cannot spin.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                owner.recordError (n < 0 ? errno : EIO);
                break;
            }
            done += (size_t) n;
        }
        // Cleared even after a failure, so the destructor does not write the same bytes again.
        buffered = 0;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        // Buffered bytes belong at the old position, so they go out before the seek.
        flush();
        if (::lseek (owner.fd, (off_t) newPosition, SEEK_SET) < 0)
        {
            owner.recordError (errno);
            return false;
        }
        position = newPosition;
        // Also false when an earlier write has already failed.
        return owner.error == 0;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        if (owner.error != 0)
            return false;
        auto* bytes = static_cast<const char*> (data);
        // position counts every byte accepted, including those still in the buffer.
        position += (juce::int64) numBytes;
        while (numBytes > 0)
        {
            if (buffered == buffer.size())
                flush();
            const auto n = std::min (numBytes, buffer.size() - buffered);
            std::memcpy (buffer.data() + buffered, bytes, n);
            buffered += n;
            bytes += n;
            numBytes -= n;
        }
        return owner.error == 0;
    }

private:
    PendingOutput& owner;
    // Bytes are gathered into 64 KiB before each write call.
    std::array<char, 1 << 16> buffer;
    size_t buffered = 0;
    juce::int64 position = 0;
};

//==============================================================================
PendingOutput::PendingOutput (const juce::File& t) : target (t), resolved (resolveOutputTarget (t))
{
    auto fail = [&] (const juce::String& why) { return CliError ("cannot write " + quoted (target) + ": " + why); };
    // The temporary lives in the resolved target's folder, so the final rename stays within one
    // filesystem.
    const auto folder = resolved.getParentDirectory().getFullPathName().toStdString();
    installSignalHandlers();

    int openError = EEXIST;
    // Only a name collision (EEXIST) is retried, up to 100 names; any other open error ends the
    // loop.
    for (int attempt = 0; attempt < 100 && openError == EEXIST; ++attempt)
    {
        temporaryPath = folder + "/" + temporaryName();
        if (temporaryPath.size() >= maxTemporaryPathBytes)
            throw fail (systemError (ENAMETOOLONG));

        // From choosing a slot until the path is recorded, the signals are held in this thread and
        // other threads are locked out, so the handler cannot run here between creating the file
        // and recording it.
        const SignalsBlocked blocked;
        const std::unique_lock<std::mutex> lock (slotLock());
        for (size_t i = 0; i < temporarySlots.size() && slot < 0; ++i)
            if (temporarySlots[i].used == 0)
                slot = (int) i;
        if (slot < 0)
            throw fail ("too many files open for writing");
        // 0666: what the umask leaves, as for any new file.
        fd = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_CREAT with O_EXCL only ever creates a new file: an existing name, even a link, gives
        // EEXIST, and another name is tried.
        openError = fd < 0 ? errno : 0;
        if (fd >= 0)
        {
            std::memcpy (temporarySlots[(size_t) slot].path, temporaryPath.c_str(), temporaryPath.size() + 1);
            temporarySlots[(size_t) slot].used = 1;
        }
        else
        {
            // The slot is handed back for the next attempt's search.
            slot = -1;
        }
    }
    if (fd < 0)
        throw fail (systemError (openError));
}

PendingOutput::~PendingOutput()
{
    // Still open when close() was never reached, as after an exception.
    if (fd >= 0)
        ::close (fd);
    // An uncommitted temporary is removed and its slot freed; after a commit the file already has
    // the target's name.
    if (! committed && slot >= 0)
    {
        const SignalsBlocked blocked;
        ::unlink (temporaryPath.c_str());
        releaseSlot (slot);
    }
}

std::unique_ptr<juce::OutputStream> PendingOutput::createStream() { return std::make_unique<Stream> (*this); }

juce::String PendingOutput::getError() const { return error != 0 ? systemError (error) : juce::String(); }

void PendingOutput::recordError (int errorNumber) noexcept
{
    // Keeps the first error, which is the one close() reports.
    if (error == 0)
        error = errorNumber;
}

void PendingOutput::close()
{
    auto fail = [&] (const juce::String& why) { return CliError ("cannot write " + quoted (target) + ": " + why); };
    if (fd >= 0)
    {
        // The file it replaces keeps its permissions, and its owner where that is allowed.
        struct stat old
        {
        };
        // stat follows links, so this reads the file the rename will replace; a missing target
        // changes nothing here.
        if (::stat (resolved.getFullPathName().toStdString().c_str(), &old) == 0 && S_ISREG (old.st_mode))
        {
            struct stat mine
            {
            };
            if (::fstat (fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)
                && ::fchown (fd, old.st_uid, old.st_gid) != 0)
            {
                // Only root may give a file away: then it stays ours, which is no failure.
            }
            // Copies the permission bits only; bits above 0777, such as setuid, are not copied.
            if (::fchmod (fd, old.st_mode & 0777) != 0)
                recordError (errno);
        }
        // On the disk before it takes the target's place, so a crash leaves the old file or the new.
        if (::fsync (fd) != 0)
            recordError (errno);
        if (::close (fd) != 0)
            recordError (errno);
        // Setting fd to -1 stops the destructor from closing it again.
        fd = -1;
    }
    // A write, sync or close error aborts here, before any rename.
    if (error != 0)
        throw fail (getError());
    // Whatever came to stand at the target during the render must still be replaceable.
    if (resolveOutputTarget (target) != resolved)
        throw fail ("it was replaced by a link while the render ran");
}

void PendingOutput::moveIntoPlace()
{
    const SignalsBlocked blocked;
    // rename replaces the resolved target in one step, so readers see either the old file or the
    // new one.
    if (::rename (temporaryPath.c_str(), resolved.getFullPathName().toStdString().c_str()) != 0)
        throw CliError ("cannot write " + quoted (target) + ": " + systemError (errno));
    // From here on the destructor leaves the file alone.
    committed = true;
    releaseSlot (slot);
}

void PendingOutput::commitAll (const std::vector<PendingOutput*>& outputs)
{
    // Every output is closed and checked before any rename, so an error in one stops the group
    // before any target is replaced.
    for (auto* o : outputs)
        o->close();
    for (auto* o : outputs)
        o->moveIntoPlace();
}

void writeBytes (PendingOutput& output, const void* data, size_t numBytes)
{
    // The stream lives only for this call. Its destructor flushes, and any failure is kept in
    // output for close() to report.
    output.createStream()->write (data, numBytes);
}
} // namespace velmora::cli
