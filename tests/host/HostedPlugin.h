#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::test
{
inline constexpr const char* lv2Uri = "https://corvenal.audio/plugins/velmora";

struct NamedText
{
    const char* name;
    const char* text;
};

/** The 40 host names in creation order, with the default texts the plug-in prints for them. */
const std::array<NamedText, 40>& parameterTable();

/** The built bundles, as the build placed them. */
juce::File vst3Bundle();
juce::File lv2Bundle();

/** Loads the built bundles through JUCE's own plug-in hosting; lives for the whole test run. */
class PluginHost
{
public:
    PluginHost();
    ~PluginHost();

    static PluginHost& get();

    /** The description the VST3 format reads from the bundle; empty when it cannot be loaded. */
    juce::OwnedArray<juce::PluginDescription> describeVst3();
    std::unique_ptr<juce::AudioPluginInstance> createVst3 (double sampleRate, int blockSize);
    std::unique_ptr<juce::AudioPluginInstance> createLv2 (double sampleRate, int blockSize);

    juce::AudioFormatManager audioFormats;

private:
    std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormat&, const juce::String& file,
                                                       double sampleRate, int blockSize);

    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    bool lv2Scanned = false;
};

/** A parameter by its host name, or null. */
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor&, const juce::String& name);

/** A parameter setting as a host makes it: the host name and the text the plug-in reads back. */
struct Setting
{
    const char* name;
    const char* text;
};

/** Sets each parameter through the plug-in's own text conversion; false when a name is unknown. */
bool applySettings (juce::AudioProcessor&, const std::vector<Setting>&);

/** Runs the message loop until the condition holds; false when it never did within the limit. */
bool pumpMessagesUntil (const std::function<bool()>& condition, int limitMs = 10000);

/** One block of silence; a hosted plug-in learns new parameter values with the next block it processes. */
void processSilence (juce::AudioProcessor&, int samples);

/** Plays the input through the processor in blocks of blockSize (the last one shorter). */
juce::AudioBuffer<float> renderThrough (juce::AudioProcessor&, const juce::AudioBuffer<float>& input, int blockSize);

/** A deterministic stereo signal that opens and closes a gate: loud and quiet bursts of tone and noise. */
juce::AudioBuffer<float> makeGateTestSignal (double sampleRate, double seconds);

bool writeFloatWav (const juce::File&, const juce::AudioBuffer<float>&, double sampleRate);
juce::AudioBuffer<float> readWav (const juce::File&, double* sampleRate = nullptr);

/** Largest absolute difference over the common channels and samples. */
float maxAbsDifference (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&);
} // namespace velmora::test
