#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace velmora
{
/** Why a user's file could not be read or written. Each has a one-line text for the user. */
enum class FileProblem
{
    none,
    missing, // no such file
    notRegular, // a folder, a pipe, a device or a socket
    tooLarge, // larger than any file of ours
    noPermission, // the file may not be read
    unreadable, // any other reading error
    notPreset, // not XML, damaged, or another program's document
    badName, // empty, "." or "..", or holding a path separator
    outsideFolder, // not directly in the presets folder
    noFolder, // its folder is missing and cannot be made
    readOnly, // the folder or the disk refuses writing
    diskFull,
    nameTooLong,
    writeFailed // any other writing error
};

/** What a read or write came to; true when it succeeded. */
struct FileOutcome
{
    FileProblem problem = FileProblem::none;
    int systemError = 0; // errno, where the system gave one

    explicit operator bool() const noexcept { return problem == FileProblem::none; }
};

/** Why, in a few words of each language, to follow "could not load X: " or "could not save X: ". */
struct FileProblemReason
{
    const char* es;
    const char* en;
};
FileProblemReason reasonFor (FileProblem problem) noexcept;

/** Reads a regular file whole, refusing anything else before opening it (a pipe would block for
    ever, a device never end) and anything larger than maxBytes without reading it. */
FileOutcome readUserFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes);

/** Replaces target with data, or leaves it as it was: the bytes go to a hidden temporary file
    beside it, reach the disk, and only then take its place. A symbolic link is written through
    (the link stays); a replaced file keeps its permissions; a target that is not a regular file
    is refused. Hidden temporary files left by a process killed mid-write are removed on the way. */
FileOutcome replaceUserFile (const juce::File& target, const void* data, size_t numBytes);

/** True when the path names a regular file (through links); false for anything else or nothing. */
bool isRegularFile (const juce::File& file);

/** True when the path names something that is not a regular file (through links): a folder, a
    pipe, a device, a socket, a dangling or looping link. */
bool existsButIsNotRegularFile (const juce::File& file);

/** The regular files (through links) directly in folder whose names end with "." + extension,
    letter case ignored, in no particular order. Read from the directory itself: names that are
    not well-formed UTF-8 are skipped, since the framework would build strings from them
    unchecked. A missing or unreadable folder lists nothing. */
std::vector<juce::File> listRegularFiles (const juce::File& folder, const char* extension);

/** True when an entry directly in folder has a name that is not well-formed UTF-8. */
bool holdsUnreadableNames (const juce::File& folder);

/** Removes regular files directly in folder whose names start with prefix and end with suffix and
    that were last written more than maxAgeSeconds ago: what a process killed while writing left. */
void removeStaleFiles (const juce::File& folder, const char* prefix, const char* suffix, int maxAgeSeconds);

/** How old a temporary file must be before it counts as left behind: no save takes this long. */
inline constexpr int staleTemporaryFileSeconds = 10 * 60;
} // namespace velmora
