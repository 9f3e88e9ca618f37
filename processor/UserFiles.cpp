/*
 * Reads and atomically replaces user files through POSIX calls, turning each errno into a
 * FileProblem that reasonFor gives as a Spanish and an English phrase. readUserFile checks the
 * name with stat, opens it non-blocking, checks the opened descriptor again with fstat, then reads
 * in chunks up to a byte bound. replaceUserFile follows links to the file really replaced, clears
 * old temporaries in its folder, writes a new exclusively created temporary beside it, copies the
 * old file's owner and mode, syncs it and renames it over the target, then syncs the folder. The
 * folder listings skip names that are not well-formed UTF-8.
 */
#include "processor/UserFiles.h"

#include "processor/State.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora
{
namespace
{
    // Longest chain of links resolveLinks follows; one more is refused as notRegular with ELOOP.
    constexpr int maxLinks = 40;
    constexpr const char* temporaryPrefix = ".velmora-";
    constexpr const char* temporarySuffix = ".part";

    std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

    FileOutcome failed (FileProblem problem, int error = 0) { return { problem, error }; }

    // For errors from stat, open and read; any errno not listed becomes unreadable.
    FileProblem readProblem (int error)
    {
        switch (error)
        {
            case ENOENT:
            case ENOTDIR: return FileProblem::missing;
            case EACCES:
            case EPERM: return FileProblem::noPermission;
            case EISDIR:
            case ENXIO:
            case ENODEV: return FileProblem::notRegular;
            case EFBIG:
            case EOVERFLOW: return FileProblem::tooLarge;
            default: return FileProblem::unreadable;
        }
    }

    // For errors met while resolving, creating, writing, syncing and renaming; EFBIG counts as a
    // full disk here, while on reading it means tooLarge.
    FileProblem writeProblem (int error)
    {
        switch (error)
        {
            case EACCES:
            case EPERM:
            case EROFS: return FileProblem::readOnly;
            case ENOSPC:
            case EDQUOT:
            case EFBIG: return FileProblem::diskFull;
            case ENAMETOOLONG: return FileProblem::nameTooLong;
            case ENOENT:
            case ENOTDIR: return FileProblem::noFolder;
            case EISDIR: return FileProblem::notRegular;
            default: return FileProblem::writeFailed;
        }
    }

    /** The file a write really replaces: target itself, or the end of its chain of links. */
    FileOutcome resolveLinks (const juce::File& target, juce::File& resolved)
    {
        resolved = target;
        for (int links = 0;; ++links)
        {
            const auto path = pathOf (resolved);
            struct stat info
            {
            };
            // A missing name ends resolution with success: the write creates it, whether it is the
            // target itself or the end of a dangling link.
            if (::lstat (path.c_str(), &info) != 0)
                return errno == ENOENT ? FileOutcome {} : failed (writeProblem (errno), errno);
            if (S_ISREG (info.st_mode))
                return {};
            // A directory, device, pipe or socket at any step stops the write.
            if (! S_ISLNK (info.st_mode))
                return failed (FileProblem::notRegular);
            if (links >= maxLinks)
                return failed (FileProblem::notRegular, ELOOP);
            std::array<char, 4096> buffer {};
            // readlink adds no terminator; one byte is held back so the buffer always ends in a
            // zero, and at most 4095 bytes of the link text are read.
            const auto n = ::readlink (path.c_str(), buffer.data(), buffer.size() - 1);
            if (n < 0)
                return failed (writeProblem (errno), errno);
            if (! isValidUtf8 (buffer.data(), (size_t) n))
                return failed (FileProblem::notRegular);
            // A relative link text is taken from the link's own folder, as the system does.
            resolved = resolved.getParentDirectory().getChildFile (juce::String::fromUTF8 (buffer.data(), (int) n));
        }
    }

    // Names such as ".velmora-" plus eight letters or digits plus ".part", in the target's folder,
    // so the final rename never crosses file systems.
    std::string temporaryPathIn (const std::string& folder)
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        juce::Random random; // seeded from the clock; O_EXCL settles any collision
        std::string name = folder + "/" + temporaryPrefix;
        for (int i = 0; i < 8; ++i)
            name += letters[random.nextInt (36)];
        return name + temporarySuffix;
    }

    // Loops over partial writes and retries on EINTR; a write that returns 0 is reported as EIO so
    // the loop cannot spin.
    bool writeAll (int fd, const char* data, size_t size, int& error)
    {
        while (size > 0)
        {
            const auto n = ::write (fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                error = n < 0 ? errno : EIO;
                return false;
            }
            data += n;
            size -= (size_t) n;
        }
        return true;
    }

    // Compares only the last ending.size() bytes, ignoring letter case, so a name that is just the
    // ending also matches.
    bool endsWithIgnoringCase (const char* name, size_t length, const std::string& ending)
    {
        if (length < ending.size())
            return false;
        return ::strncasecmp (name + length - ending.size(), ending.c_str(), ending.size()) == 0;
    }
} // namespace

//==============================================================================
FileProblemReason reasonFor (FileProblem problem) noexcept
{
    switch (problem)
    {
        // The empty pair for none, and for any value outside the enumeration after the switch.
        case FileProblem::none: return { "", "" };
        case FileProblem::missing: return { "el archivo ya no existe", "the file no longer exists" };
        case FileProblem::notRegular: return { "no es un archivo normal", "it is not a regular file" };
        case FileProblem::tooLarge: return { "el archivo es demasiado grande", "the file is too large" };
        case FileProblem::noPermission: return { "no hay permiso para leerlo", "permission to read it is denied" };
        case FileProblem::unreadable: return { "no se puede leer", "it cannot be read" };
        case FileProblem::notPreset:
            return { "no es un preset de Velmora, o está dañado", "it is not a Velmora preset, or it is damaged" };
        case FileProblem::badName:
            return { "el nombre no puede estar vacío ni llevar «/»", "the name cannot be empty or contain \"/\"" };
        case FileProblem::outsideFolder:
            return { "los presets se guardan en su carpeta", "presets are saved in the presets folder" };
        case FileProblem::noFolder: return { "no se puede crear su carpeta", "its folder cannot be created" };
        case FileProblem::readOnly: return { "la carpeta no admite escritura", "the folder does not allow writing" };
        case FileProblem::diskFull: return { "el disco está lleno", "the disk is full" };
        case FileProblem::nameTooLong: return { "el nombre es demasiado largo", "the name is too long" };
        case FileProblem::writeFailed: return { "no se puede escribir", "it cannot be written" };
    }
    return { "", "" };
}

//==============================================================================
FileOutcome readUserFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    // Cleared first so that every failure leaves bytes empty.
    bytes.reset();
    const auto path = pathOf (file);
    if (path.empty())
        return failed (FileProblem::missing);

    // Decided by the name before opening: opening some devices already does something.
    struct stat info
    {
    };
    // stat follows links, so a link to a regular file is read as that file.
    if (::stat (path.c_str(), &info) != 0)
        return failed (readProblem (errno), errno);
    if (! S_ISREG (info.st_mode))
        return failed (FileProblem::notRegular);
    // Only a first refusal: the file can still grow before or during the read, which the loop
    // below catches.
    if ((size_t) info.st_size > maxBytes)
        return failed (FileProblem::tooLarge);

    // Non-blocking, so that a pipe put in its place meanwhile cannot hold the thread.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failed (readProblem (errno), errno);
    FileOutcome outcome;
    // The name may have been swapped between stat and open; fstat checks what was actually opened.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        outcome = failed (FileProblem::notRegular);
    }
    else
    {
        // One byte more than allowed shows a file that grew past the bound.
        std::array<char, 16384> chunk;
        juce::MemoryOutputStream out (bytes, false);
        for (;;)
        {
            const auto n = ::read (fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                outcome = failed (readProblem (errno), errno);
                break;
            }
            if (n == 0)
                break;
            out.write (chunk.data(), (size_t) n);
            // Reading stops at the first chunk that takes the total past maxBytes, so with a bound
            // of 262144 at most 262144 + 16384 bytes are ever held.
            if (out.getDataSize() > maxBytes)
            {
                outcome = failed (FileProblem::tooLarge);
                break;
            }
        }
    }
    ::close (fd);
    // Drops a partial read, so bytes is either the whole file or empty.
    if (! outcome)
        bytes.reset();
    return outcome;
}

//==============================================================================
FileOutcome replaceUserFile (const juce::File& target, const void* data, size_t numBytes)
{
    // A default File has no path, so nothing could be written.
    if (target == juce::File())
        return failed (FileProblem::badName);
    juce::File resolved;
    if (auto outcome = resolveLinks (target, resolved); ! outcome)
        return outcome;

    const auto folder = pathOf (resolved.getParentDirectory());
    // Removes temporaries left by interrupted writes before making a new one; only those older
    // than staleTemporaryFileSeconds go, so another write in progress keeps its file.
    removeStaleFiles (resolved.getParentDirectory(), temporaryPrefix, temporarySuffix, staleTemporaryFileSeconds);

    std::string temporary;
    int fd = -1, error = EEXIST;
    // Up to 100 names are tried, but only EEXIST leads to another; any other error ends the loop
    // at once.
    for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt)
    {
        temporary = temporaryPathIn (folder);
        // 0666: what the umask leaves, as for any new file.
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Zero after a successful open, so the steps below start from no error.
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0)
        return failed (writeProblem (error), error);

    // The file it replaces keeps its permissions, and its owner where that is allowed.
    struct stat old
    {
    };
    // Only when a regular file is being replaced; a new file keeps the mode the umask left.
    if (::stat (pathOf (resolved).c_str(), &old) == 0 && S_ISREG (old.st_mode))
    {
        if (::fchown (fd, old.st_uid, old.st_gid) != 0)
        {
            // Only root may give a file away: then it stays ours, which is no failure.
        }
        // A failed fchmod is kept in error, so ok below is false and the write is abandoned rather
        // than change the file's permissions.
        if (::fchmod (fd, old.st_mode & 07777) != 0)
            error = errno;
    }

    bool ok = error == 0 && writeAll (fd, static_cast<const char*> (data), numBytes, error);
    // Synced before the rename so the new name never points at content not yet on disk.
    if (ok && ::fsync (fd) != 0)
    {
        error = errno;
        ok = false;
    }
    // A close error counts only when all before succeeded, so the first error is the one reported.
    if (::close (fd) != 0 && ok)
    {
        error = errno;
        ok = false;
    }
    // rename replaces the resolved file in one step; a link on the way to it stays a link.
    if (ok && ::rename (temporary.c_str(), pathOf (resolved).c_str()) != 0)
    {
        error = errno;
        ok = false;
    }
    // The old file is untouched on every failure path; only the temporary is removed.
    if (! ok)
    {
        ::unlink (temporary.c_str());
        return failed (writeProblem (error), error);
    }

    // The new name itself reaches the disk with the folder.
    if (const int dir = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }
    // A failure to open or sync the folder is not reported: the file is already replaced.
    return {};
}

//==============================================================================
bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (pathOf (file).c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

// True for a dangling link, a directory, a device or a pipe: lstat sees the name while stat, which
// follows links, finds no regular file; a missing name gives false.
bool existsButIsNotRegularFile (const juce::File& file)
{
    const auto path = pathOf (file);
    struct stat info
    {
    };
    if (::lstat (path.c_str(), &info) != 0)
        return false;
    return ! isRegularFile (file);
}

// Names are filtered by their ending and by UTF-8 before any stat; entries come in the order
// readdir gives, unsorted, and a link to a regular file is listed.
std::vector<juce::File> listRegularFiles (const juce::File& folder, const char* extension)
{
    std::vector<juce::File> files;
    const auto path = pathOf (folder);
    DIR* dir = path.empty() ? nullptr : ::opendir (path.c_str());
    if (dir == nullptr)
        return files;
    const std::string ending = std::string (".") + extension;
    while (const auto* entry = ::readdir (dir))
    {
        const auto length = std::strlen (entry->d_name);
        if (! endsWithIgnoringCase (entry->d_name, length, ending) || ! isValidUtf8 (entry->d_name, length))
            continue;
        const auto file = folder.getChildFile (juce::String::fromUTF8 (entry->d_name, (int) length));
        if (isRegularFile (file))
            files.push_back (file);
    }
    ::closedir (dir);
    return files;
}

// True when any entry, whatever its ending, has a name that listRegularFiles would skip for not
// being UTF-8.
bool holdsUnreadableNames (const juce::File& folder)
{
    const auto path = pathOf (folder);
    DIR* dir = path.empty() ? nullptr : ::opendir (path.c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const auto* entry = ::readdir (dir))
        if (! isValidUtf8 (entry->d_name, std::strlen (entry->d_name)))
        {
            found = true;
            break;
        }
    ::closedir (dir);
    return found;
}

void removeStaleFiles (const juce::File& folder, const char* prefix, const char* suffix, int maxAgeSeconds)
{
    const auto path = pathOf (folder);
    DIR* dir = path.empty() ? nullptr : ::opendir (path.c_str());
    if (dir == nullptr)
        return;
    const auto now = std::time (nullptr);
    const auto prefixLength = std::strlen (prefix), suffixLength = std::strlen (suffix);
    while (const auto* entry = ::readdir (dir))
    {
        const auto length = std::strlen (entry->d_name);
        // The length test keeps prefix and suffix from overlapping; both compare letter case
        // exactly.
        if (length < prefixLength + suffixLength || std::strncmp (entry->d_name, prefix, prefixLength) != 0
            || std::strcmp (entry->d_name + length - suffixLength, suffix) != 0)
            continue;
        const auto child = path + "/" + entry->d_name;
        struct stat info
        {
        };
        // Never through a link, never anything but a regular file, never a file still being written.
        if (::lstat (child.c_str(), &info) == 0 && S_ISREG (info.st_mode) && now - info.st_mtime > maxAgeSeconds)
            ::unlink (child.c_str());
    }
    ::closedir (dir);
}
} // namespace velmora
