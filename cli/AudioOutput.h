#pragma once

#include "cli/OutputFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace velmora::cli
{
/** What the output file holds, chosen by its extension and --bits. */
struct OutputFormat
{
    enum class Container
    {
        wav,
        flac,
        aiff,
        ogg
    };
    Container container = Container::wav;
    int bits = 32; // of the stored samples; none for Ogg Vorbis
    bool floatingPoint = true;

    /** As the summary prints it: "24-bit FLAC", "32-bit float WAV", "Ogg Vorbis". */
    juce::String describe() const;
};

/** The format `target`'s name asks for (.wav, .flac, .aif/.aiff/.aifc, .ogg/.oga) with 16, 24 or
    32 bits, the 32 as float when `floatingPoint`; FLAC takes 24 unless bits were given. Throws
    CliError for another name or bits the container cannot hold. */
OutputFormat chooseOutputFormat (const juce::File& target, int bits, bool floatingPoint, bool bitsGiven);

/** A writer into the output's temporary file; float samples in, converted as the format stores
    them. Throws CliError. */
std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (PendingOutput& output, const OutputFormat& format,
                                                            double sampleRate, int channels);

/** Triangular (TPDF) dither of one step peak at 16 bits, for each channel its own noise, the same
    from one render to the next: what a reduction to 16 bits adds before rounding. */
class Dither
{
public:
    explicit Dither (int channels);
    void apply (juce::AudioBuffer<float>& audio, int start, int numSamples);

private:
    std::vector<juce::Random> noise;
};
} // namespace velmora::cli
