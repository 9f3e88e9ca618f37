/*
 * Shared plumbing for hosting the built plug-in in tests: locating its VST3 and LV2 bundles,
 * creating instances through one PluginHost, and driving parameters and audio through them.
 * PluginHost registers itself in a file-wide pointer, so helpers such as readWav and HostedEditor
 * reach it through get(), and exactly one must exist while they run. Parameters are found by host
 * name and set from text. Audio goes through processBlock in buffers as wide as the widest bus
 * layout. The signal, WAV and difference helpers let tests render a fixed stereo input and compare
 * outputs sample by sample.
 */
#include "HostedPlugin.h"

#include <cmath>
#include <limits>

namespace velmora::test
{
namespace
{
    // Set by the PluginHost constructor and cleared by its destructor; the asserts make a second
    // host, or a get() without one, fail in debug builds.
    PluginHost* currentHost = nullptr;
}

// Forty host names, each paired with a value text; snapshot walks it to read every parameter by
// name.
const std::array<NamedText, 40>& parameterTable()
{
    // Decimals follow the step: none for 1, one for 0.1, two for 0.01.
    static const std::array<NamedText, 40> table { {
        { "Mode", "GENERAL" },
        { "Threshold", "-40.0" },
        { "Reduction", "-40.0" },
        { "Bleed", "0" },
        { "Length", "320" },
        { "Soft Hits", "Off" },
        { "External Sidechain", "Off" },
        { "Function", "GATE" },
        { "Attack", "0.50" },
        { "Hold", "10" },
        { "Release", "120" },
        { "Keep", "Off" },
        { "Ratio", "100.0" },
        { "Knee", "0.0" },
        { "Tolerance", "0.0" },
        { "Boost", "12.0" },
        { "Boost Ratio", "3.0" },
        { "Detector", "PEAK" },
        { "RMS Window", "20.0" },
        { "Lookahead", "5 ms" },
        { "Detect", "ALL" },
        { "Process", "ALL" },
        { "Mix", "100" },
        { "Wet Phase", "Off" },
        { "Output", "0.0" },
        { "Delta", "Off" },
        { "Bypass", "Off" },
        { "Sidechain EQ", "Off" },
        { "EQ Low Cut", "Off" },
        { "EQ Low Cut Hz", "80" },
        { "EQ High Cut", "Off" },
        { "EQ High Cut Hz", "12000" },
        { "EQ Bell 1", "Off" },
        { "EQ Bell 1 Hz", "500" },
        { "EQ Bell 1 dB", "0.0" },
        { "EQ Bell 1 Q", "1.00" },
        { "EQ Bell 2", "Off" },
        { "EQ Bell 2 Hz", "3000" },
        { "EQ Bell 2 dB", "0.0" },
        { "EQ Bell 2 Q", "1.00" },
    } };
    return table;
}

// Three getParentDirectory calls go from the binary to x86_64-linux, then to Contents, then to
// Velmora.vst3.
juce::File vst3Bundle()
{
    // The binary sits in Velmora.vst3/Contents/x86_64-linux.
    return juce::File (VELMORA_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::File lv2Bundle() { return juce::File (VELMORA_LV2_BUNDLE); }

//==============================================================================
PluginHost::PluginHost()
{
    jassert (currentHost == nullptr);
    currentHost = this;
    // Gives readWav its readers for the basic formats, WAV among them.
    audioFormats.registerBasicFormats();
}

PluginHost::~PluginHost() { currentHost = nullptr; }

PluginHost& PluginHost::get()
{
    jassert (currentHost != nullptr);
    return *currentHost;
}

juce::OwnedArray<juce::PluginDescription> PluginHost::describeVst3()
{
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, vst3Bundle().getFullPathName());
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::create (juce::AudioPluginFormat& format,
                                                               const juce::String& file, double sampleRate,
                                                               int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, file);
    // A file with no types yields an empty pointer; when there are several, the first description
    // is used and the error text is dropped.
    if (found.isEmpty())
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::createVst3 (double sampleRate, int blockSize)
{
    return create (vst3, vst3Bundle().getFullPathName(), sampleRate, blockSize);
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::createLv2 (double sampleRate, int blockSize)
{
    // Scans once per host, so later LV2 instances reuse the world already loaded.
    if (! lv2Scanned)
    {
        // Loads the bundles of that folder into the format's world; the plug-in is then known by URI.
        lv2.searchPathsForPlugins (juce::FileSearchPath (lv2Bundle().getParentDirectory().getFullPathName()), false,
                                   false);
        lv2Scanned = true;
    }
    return create (lv2, lv2Uri, sampleRate, blockSize);
}

//==============================================================================
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    // Compares the full name, up to 1024 characters, and returns the first match, or nullptr when
    // none matches.
    for (auto* p : processor.getParameters())
        if (p->getName (1024) == name)
            return p;
    return nullptr;
}

bool applySettings (juce::AudioProcessor& processor, const std::vector<Setting>& settings)
{
    // Stops at the first unknown name and returns false, leaving the settings before it applied;
    // each text goes through getValueForText, so the plug-in's own parsing decides the normalised
    // value.
    for (const auto& s : settings)
    {
        auto* p = findParameter (processor, s.name);
        if (p == nullptr)
            return false;
        p->setValueNotifyingHost (p->getValueForText (s.text));
    }
    return true;
}

bool pumpMessagesUntil (const std::function<bool()>& condition, int limitMs)
{
    // The condition is checked before any dispatch, so one that already holds returns at once;
    // otherwise messages run in 5 ms slices, with the time limit checked only between slices.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void processSilence (juce::AudioProcessor& processor, int samples)
{
    // Sized to the wider of the input and output layouts, so processBlock gets every channel
    // either side uses: two stereo inputs and a stereo output give 4.
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

juce::AudioBuffer<float> renderThrough (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                        int blockSize)
{
    // The working block is as wide as the plug-in needs, but only the input's channels are filled
    // and copied back; the rest start silent in each block.
    const int channels = std::max (
        { processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), input.getNumChannels() });
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> output (input.getNumChannels(), total);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        // The last block is shorter: 1000 samples at blockSize 480 go through as 480, 480 and 40.
        const int n = std::min (blockSize, total - start);
        // avoidReallocating keeps the storage when a short final block shrinks the buffer.
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        midi.clear();
        processor.processBlock (block, midi);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }
    return output;
}

juce::AudioBuffer<float> makeGateTestSignal (double sampleRate, double seconds)
{
    const int total = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> signal (2, total);
    uint32_t noise = 0x12345678u;
    // At 48 kHz a segment is 5760 samples, and 4 seconds is 192000 samples.
    const int segment = (int) std::lround (0.12 * sampleRate);

    for (int i = 0; i < total; ++i)
    {
        const int index = i / segment;
        // Loud, quiet and near-silent segments in a pattern that differs between the channels, so
        // both the gate's opening and its closing, and the stereo detection, are exercised.
        static constexpr float levels[] { 0.5f, 0.006f, 0.3f, 0.0005f, 0.12f, 0.02f, 0.7f };
        const float left = levels[index % 7];
        // The right channel runs three steps ahead in the pattern: in segment 0 the left level is
        // 0.5 and the right 0.0005.
        const float right = levels[(index + 3) % 7];
        // A fixed seed makes every call produce the same noise, so separate renders can be
        // compared.
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^23 fall in [0, 2), and the shift gives white noise in [-1,
        // 1).
        const float white = (float) (noise >> 8) / 8388608.0f - 1.0f;
        const double t = i / sampleRate;
        const float toneL = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t);
        const float toneR = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 331.0 * t);
        signal.setSample (0, i, left * (0.8f * toneL + 0.2f * white));
        signal.setSample (1, i, right * (0.7f * toneR + 0.3f * white));
    }
    return signal;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // Deleted first because a JUCE file output stream writes after any content already in the
    // file.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate)
{
    // Needs a live PluginHost; an unreadable file gives an empty buffer and leaves sampleRate
    // untouched.
    std::unique_ptr<juce::AudioFormatReader> reader (PluginHost::get().audioFormats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    return buffer;
}

float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    // Only the channels and samples that both buffers have are compared.
    for (int ch = 0; ch < std::min (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
        {
            const float d = std::abs (a.getSample (ch, i) - b.getSample (ch, i));
            // Once worst is infinity no finite difference replaces it, so a single NaN decides the
            // result.
            if (! (d <= worst)) // NaN counts as the worst difference
                worst = std::isnan (d) ? std::numeric_limits<float>::infinity() : d;
        }
    return worst;
}
} // namespace velmora::test
