#pragma once

#include "cli/Arguments.h"
#include "cli/AudioOutput.h"
#include "cli/PresetStateFiles.h"
#include "engine/DisplayFrame.h"

#include <functional>
#include <iosfwd>
#include <vector>

namespace velmora::cli
{
struct RenderResult
{
    juce::File output;
    OutputFormat outputFormat;
    int latencySamples = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 lengthInSamples = 0;
    bool latencyCompensated = false; // never with --raw or --listen (the detector is not delayed)
    juce::String presetName; // of the preset applied, in the language it was named in

    int sidechainChannels = 0;
    bool externalSidechain = false; // the detector was keyed by the sidechain file
    bool externalSwitchedOnByFile = false; // because --sidechain was given without --set externo

    /** What the picture was drawn from: one frame per period, output and gain already moved back
        by the latency when it is compensated. */
    std::vector<DisplayFrame> plotFrames;
    int framePeriodSamples = 0;
};

struct RenderCallbacks
{
    std::function<void (const juce::String&)> note; // worth telling the user, but no failure
    std::function<void (double fraction)> progress; // only called for inputs longer than 10 s ...
    bool progressAlways = false; // ... unless this is set
};

/** Renders the input (or the demo) through a new processor and writes the result. Throws CliError. */
RenderResult renderFile (const RenderOptions& options, const RenderCallbacks& callbacks = {},
                         const juce::File& workingFolder = juce::File::getCurrentWorkingDirectory());

/** Renders every input of a batch on a thread per core, each with its own processor; prints one
    line per file in the order given and returns the exit code: 1 when any file failed. */
int runBatch (const RenderOptions& options, std::ostream& out, std::ostream& err, bool progressBar);

/** The whole program after JUCE has started: returns the exit code. */
int runCommandLine (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool progressBar);
} // namespace velmora::cli
