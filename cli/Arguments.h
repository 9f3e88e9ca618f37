#pragma once

#include "cli/CliError.h"
#include "cli/OutputFiles.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace velmora::cli
{
struct ParameterSetting
{
    juce::String id; // as given: the saved ID or the English name
    juce::String valueText;
};

struct RenderOptions
{
    juce::File input; // none: render the built-in demo (or a batch)
    std::vector<juce::File> inputs; // as given: files, or folders whose audio files are rendered
    bool batch = false; // several inputs, a folder, or -o naming a folder: each file into outputFolder
    juce::File outputFolder; // of a batch
    juce::String format = "wav"; // extension of the outputs the renderer names
    juce::File sidechainFolder; // none: no pairing; else each input keyed by its namesake in it
    std::vector<ReadFile> alsoRead; // never to be written: the other inputs of a batch
    juce::File output; // none: next to the input, or velmora-demo.wav in the working folder
    juce::File sidechain; // none: no sidechain bus
    juce::File plot; // none: no picture
    juce::File state; // none: start from a new processor; else a saved state block loaded first
    juce::String preset; // none: no preset; else applied after the state and before the settings
    juce::File saveState; // none: nothing saved; else the state block after everything was applied
    std::vector<ParameterSetting> settings;
    int blockSize = 512;
    bool doublePrecision = false;
    bool raw = false;
    bool listen = false; // the output is what the detector hears
    int bitsPerSample = 32;
    bool floatSamples = true; // with 32 bits: float rather than integer samples
    bool bitsGiven = false; // else FLAC takes 24
    bool showHelp = false;
    bool listPresets = false;
    bool listParameters = false;
};

/** Parses the arguments after the program name; relative paths resolve against `workingFolder`.
    Throws CliError. */
RenderOptions parseArguments (const juce::StringArray& args,
                              const juce::File& workingFolder = juce::File::getCurrentWorkingDirectory());

/** The parameter a user names by its saved ID or its English name, letter case ignored and
    spaces, dashes and underscores alike ("umbral", "Threshold", "soft-hits"); null when none is. */
const ParameterRow* findParameterByName (const juce::String& name);

/** Sets one parameter from its plain value or its text, clamped into range. Throws CliError.
    Returns a note when the value had to be clamped, else an empty string. */
juce::String applySetting (juce::AudioProcessorValueTreeState& state, const ParameterSetting& setting);

juce::String usageText();

/** Every parameter: saved ID, English name, range or choices, unit, default; one line each. */
juce::String parameterListText();

/** At most two decimals, without trailing zeros, and never "-0": as the help and the notes print it. */
juce::String formatNumber (float v);
} // namespace velmora::cli
