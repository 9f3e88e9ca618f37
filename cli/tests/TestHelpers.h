#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace velmora::cli::test
{
/** A fresh folder under the system temp folder, removed with everything in it. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File folder;
};

enum class FileKind
{
    wav,
    flac
};

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                 FileKind kind = FileKind::wav, int bitsPerSample = 32);

struct LoadedAudio
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
};

LoadedAudio readAudio (const juce::File& file);

struct RunResult
{
    int exitCode = -1;
    std::string out, err;
};

/** What the program runs with besides its arguments. */
struct RunSetup
{
    juce::File home; // replaces HOME, and with it the user preset folder; none: an empty temporary one
    int umask = -1; // -1: as it is
    juce::int64 fileSizeLimit = -1; // bytes any one file may grow to (RLIMIT_FSIZE); -1: no limit
};

/** Runs velmora-render with these arguments in `workingFolder`, capturing both streams. */
RunResult runRender (const std::vector<std::string>& args, const juce::File& workingFolder, const RunSetup& setup);

RunResult runRender (const std::vector<std::string>& args, const juce::File& workingFolder,
                     const juce::File& home = {});

/** Starts velmora-render without waiting for it, its output thrown away; returns its process id.
    SIGINT, SIGTERM and SIGHUP reach it with their default disposition, whatever the test's. */
int startRender (const std::vector<std::string>& args, const juce::File& workingFolder);

/** Every file and folder below `folder`, hidden ones included, as sorted relative paths. */
juce::StringArray listFolder (const juce::File& folder);

/** Everything under `folder` as it stands on disk, one sorted line per entry: its relative path,
    kind and permissions, and a link's target or a file's size and contents (as a hash). Links
    are not followed. Entries named in `except` (relative paths) are left out, with what is
    below them. */
std::string snapshot (const juce::File& folder, const juce::StringArray& except = {});

/** Latency in samples from the program's "latency: N samples" line, or -1. */
int printedLatency (const std::string& out);
} // namespace velmora::cli::test
