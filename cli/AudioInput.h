#pragma once

#include "cli/CliError.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace velmora::cli
{
/** More channels than any real recording carries; the renderer processes the first two. */
inline constexpr int maxInputChannels = 256;
/** The highest rate studio audio uses; the processor's buffers grow with the rate. */
inline constexpr double maxInputSampleRate = 768000.0;

struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader; // its length is what the file really holds
    juce::StringArray notes; // worth telling the user, but no failure
};

/** Opens a WAV or FLAC file, known by its content whatever its name. Nothing a header declares is
    trusted before it was checked against the file's real size: a WAV chunk that runs past the end
    of the file is refused (or, for the audio itself, cut to what is there, with a note, unless the
    size is the "unknown" a streaming encoder writes), and a FLAC file's sample count is checked
    against its last frame (and counted, when they disagree). Reads 8- to 32-bit integer and 32- or
    64-bit float WAV samples; other formats are refused. Throws CliError "cannot read <what>'path': why"; `role` names the
    file in notes ("the input"). */
AudioInput openAudioInput (const juce::File& file, const juce::String& what, const juce::String& role);

/** Why the last read of a reader made by openAudioInput() failed, as the user should hear it. */
juce::String describeReadFailure (const juce::AudioFormatReader& reader);
} // namespace velmora::cli
