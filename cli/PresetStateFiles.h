#pragma once

#include "cli/CliError.h"

#include <juce_core/juce_core.h>

namespace velmora
{
class VelmoraAudioProcessor;
}

namespace velmora::cli
{
class PendingOutput;

/** Loads a preset into the processor: "Init", a factory preset by its name in either language (the
    stored name keeps the language it was given in), a preset file (relative to `workingFolder`) or
    the name of a file in the user preset folder. Returns the preset's name. Throws CliError. */
juce::String applyPreset (VelmoraAudioProcessor& processor, const juce::String& preset,
                          const juce::File& workingFolder);

/** The factory presets in both languages, then the files in the user preset folder. */
juce::String presetListText();

/** The processor itself ignores a block it cannot use; here that is an error the user sees. */
void loadState (VelmoraAudioProcessor& processor, const juce::File& file);

/** The state block as the host would save it; a failure shows when the output is committed. */
void writeState (VelmoraAudioProcessor& processor, PendingOutput& output);
} // namespace velmora::cli
