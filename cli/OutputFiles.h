#pragma once

#include "cli/CliError.h"

#include <memory>
#include <vector>

namespace velmora::cli
{
/** A file the render reads, named in messages as "the input", "the sidechain" and so on. */
struct ReadFile
{
    juce::File file;
    const char* role;
};

/** The file that writing `target` really replaces: the target itself, or, for a symbolic link,
    the file at the end of its chain of links (the links stay as they are). Throws CliError when
    that is a folder or anything else but a regular file, or when the links loop. */
juce::File resolveOutputTarget (const juce::File& target);

/** Refuses, before anything is written, a target that is not a regular file (followed through
    links), lies in a missing folder, has the wrong extension (when extensions are given) or is,
    through any name or link, one of the files read. */
void checkTargetFile (const juce::File& target, const std::vector<ReadFile>& reads, const char* option,
                      const char* extensions, const char* kind);

/** One output, written to a hidden temporary file beside the file it will replace. The target is
    replaced only by commitAll(); until then the temporary file is removed when this object goes
    away, and by SIGINT, SIGTERM or SIGHUP (which then end the program as they would have). A
    replaced file keeps its permissions and, where allowed, its owner; a new one gets the mode
    the umask leaves. */
class PendingOutput
{
public:
    /** Creates the temporary file. Throws CliError. */
    explicit PendingOutput (const juce::File& target);
    ~PendingOutput();

    PendingOutput (const PendingOutput&) = delete;
    PendingOutput& operator= (const PendingOutput&) = delete;

    /** A stream into the temporary file; it may outlive neither this object nor commitAll().
        A failed write is remembered here and reported by commitAll(). */
    std::unique_ptr<juce::OutputStream> createStream();

    /** The text of the first failed write, as the system words it; empty while none failed. */
    juce::String getError() const;

    const juce::File& getTarget() const noexcept { return target; }

    /** Closes every output, then, when all were written in full, moves each into place. Throws
        CliError naming the first output that failed, with every target left as it was. */
    static void commitAll (const std::vector<PendingOutput*>& outputs);

private:
    class Stream;

    void recordError (int errorNumber) noexcept;
    void close(); // finishes the temporary file; throws CliError
    void moveIntoPlace();

    juce::File target, resolved;
    std::string temporaryPath;
    int fd = -1, slot = -1, error = 0;
    bool committed = false;
};

/** Writes the whole of `data` into the output's temporary file; a failure shows when it is committed. */
void writeBytes (PendingOutput& output, const void* data, size_t numBytes);
} // namespace velmora::cli
