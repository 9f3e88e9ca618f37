#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace velmora::cli
{
/** Why an input file cannot be read; the caller adds which file it was. */
struct BadInput
{
    juce::String why;
};

/** A reader that can say why a read failed. */
class ExplainingReader : public juce::AudioFormatReader
{
public:
    using juce::AudioFormatReader::AudioFormatReader;
    juce::String failure; // set when a read fails
};

struct FlacInput
{
    std::unique_ptr<juce::AudioFormatReader> reader; // its length: the samples really there
    juce::int64 declaredSamples = 0; // as the header says; 0 when it does not say
};

/** Opens a FLAC file whose "fLaC" marker starts at `streamStart` (after any ID3 tag). The header's
    sample count is taken when the last frame confirms it; otherwise the frames are counted by
    decoding them once. Throws BadInput. */
FlacInput openFlac (const juce::File& file, juce::int64 streamStart, juce::int64 fileSize);
} // namespace velmora::cli
