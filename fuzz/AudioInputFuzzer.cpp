// Audio files handed to the renderer: whatever the bytes, opening one either fails with a message
// or gives a reader whose length the file can really hold, and all of that length can be read.
#include "FuzzHarness.h"

#include "cli/AudioInput.h"

using namespace velmora;
using namespace velmora::fuzz;

namespace
{
juce::File* file = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Files are what the reader opens; TMPDIR keeps this one out of the way.
    file = new juce::File (juce::File::createTempFile (".wav"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    file->replaceWithData (data, size);
    cli::AudioInput input;
    try
    {
        input = cli::openAudioInput (*file, "", "the input");
    }
    catch (const cli::CliError&)
    {
        return 0;
    }

    auto& reader = *input.reader;
    require (reader.numChannels >= 1 && reader.numChannels <= (unsigned int) cli::maxInputChannels,
             "reader.numChannels >= 1 && reader.numChannels <= maxInputChannels");
    require (reader.sampleRate > 0.0 && reader.sampleRate <= cli::maxInputSampleRate,
             "reader.sampleRate > 0.0 && reader.sampleRate <= maxInputSampleRate");
    // No format stores a sample in less than 1/16384 of a byte (a FLAC frame of a few bytes holds
    // at most 65535 constant samples); a longer claim is counted, not trusted.
    require (reader.lengthInSamples >= 0 && reader.lengthInSamples <= (juce::int64) size * 16384,
             "reader.lengthInSamples >= 0 && reader.lengthInSamples <= size * 16384");

    // The start and the end, in blocks as the renderer reads them; long inputs are not read whole.
    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer (2, block);
    const auto length = reader.lengthInSamples;
    for (const auto from : { (juce::int64) 0, std::max<juce::int64> (block, length - 2 * block) })
        for (auto at = from; at < std::min (length, from + 4 * block); at += block)
            reader.read (&buffer, 0, block, at, true, true);
    return 0;
}
