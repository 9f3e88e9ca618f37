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

/** Opens any audio file libsndfile reads (WAV, RF64, W64, AIFF, AIFC, FLAC, Ogg Vorbis, Opus, MP3,
    CAF and more, in any sample format they hold), known by its content whatever its name. No length
    a header declares is trusted before the file confirms it: a container's audio is cut to what the
    file holds (with a note, unless the size is the "unknown" a streaming encoder writes), and a
    coded stream's length is taken when its last sample decodes, else counted by decoding it once.
    A damaged stretch inside a stream reads as silence. Throws CliError
    "cannot read <what>'path': why"; `role` names the file in notes ("the input"). Safe to call
    from several threads at once. */
AudioInput openAudioInput (const juce::File& file, const juce::String& what, const juce::String& role);

/** Why the last read of a reader made by openAudioInput() failed, as the user should hear it. */
juce::String describeReadFailure (const juce::AudioFormatReader& reader);
} // namespace velmora::cli
