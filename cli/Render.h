#pragma once

#include "cli/CliError.h"
#include "engine/DisplayFrame.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <iosfwd>
#include <vector>

namespace velmora
{
class VelmoraAudioProcessor;
}

namespace velmora::cli
{
struct ParameterSetting
{
    juce::String id;
    juce::String valueText;
};

struct RenderOptions
{
    juce::File input;   // none: render the built-in demo
    juce::File output;  // none: next to the input, or velmora-demo.wav in the working folder
    juce::File sidechain;  // none: no sidechain bus
    juce::File plot;       // none: no picture
    juce::File state;      // none: start from a new processor; else a saved state block loaded first
    juce::String preset;   // none: no preset; else applied after the state and before the settings
    juce::File saveState;  // none: nothing saved; else the state block after everything was applied
    std::vector<ParameterSetting> settings;
    int blockSize = 512;
    bool doublePrecision = false;
    bool raw = false;
    bool listen = false;  // the output is what the detector hears
    int bitsPerSample = 32;
    bool showHelp = false;
    bool listPresets = false;
};

struct RenderResult
{
    juce::File output;
    int latencySamples = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 lengthInSamples = 0;
    bool latencyCompensated = false;  // never with --raw or --listen (the detector is not delayed)
    juce::String presetName;          // of the preset applied, in the language it was named in

    int sidechainChannels = 0;
    bool externalSidechain = false;         // the detector was keyed by the sidechain file
    bool externalSwitchedOnByFile = false;  // because --sidechain was given without --set externo

    /** What the picture was drawn from: one frame per period, output and gain already moved back
        by the latency when it is compensated. */
    std::vector<DisplayFrame> plotFrames;
    int framePeriodSamples = 0;
};

struct RenderCallbacks
{
    std::function<void (const juce::String&)> note;  // worth telling the user, but no failure
    std::function<void (double fraction)> progress;  // only called for inputs longer than 10 s
};

/** Parses the arguments after the program name; relative paths resolve against `workingFolder`.
    Throws CliError. */
RenderOptions parseArguments (const juce::StringArray& args,
                              const juce::File& workingFolder = juce::File::getCurrentWorkingDirectory());

/** Sets one parameter from its plain value or its text, clamped into range. Throws CliError.
    Returns a note when the value had to be clamped, else an empty string. */
juce::String applySetting (juce::AudioProcessorValueTreeState& state, const ParameterSetting& setting);

/** Loads a preset into the processor: "Init", a factory preset by its name in either language (the
    stored name keeps the language it was given in), a preset file (relative to `workingFolder`) or
    the name of a file in the user preset folder. Returns the preset's name. Throws CliError. */
juce::String applyPreset (VelmoraAudioProcessor& processor, const juce::String& preset, const juce::File& workingFolder);

/** Renders the input (or the demo) through a new processor and writes the result. Throws CliError. */
RenderResult renderFile (const RenderOptions& options, const RenderCallbacks& callbacks = {},
                         const juce::File& workingFolder = juce::File::getCurrentWorkingDirectory());

juce::String usageText();

/** The factory presets in both languages, then the files in the user preset folder. */
juce::String presetListText();

/** The whole program after JUCE has started: returns the exit code. */
int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool progressBar);
} // namespace velmora::cli
