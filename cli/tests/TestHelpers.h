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

enum class FileKind { wav, flac };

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

/** Runs velmora-render with these arguments in `workingFolder`, capturing both streams. `home`,
    when given, replaces HOME, and with it the user preset folder the program sees. */
RunResult runRender (const std::vector<std::string>& args, const juce::File& workingFolder,
                     const juce::File& home = {});

/** Every file and folder below `folder`, hidden ones included, as sorted relative paths. */
juce::StringArray listFolder (const juce::File& folder);

/** Latency in samples from the program's "latency: N samples" line, or -1. */
int printedLatency (const std::string& out);
} // namespace velmora::cli::test
