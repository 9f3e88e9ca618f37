#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{
/** A user preset's menu text: the file name up to its last "."; a name whose only "." is its
    first character stays whole. */
juce::String presetMenuName (const juce::File& file);

/** The file a save dialog's choice is written to: the preset extension is added or replaces
    any other (compared without regard to case). */
juce::File withPresetExtension (const juce::File& chosen);
} // namespace velmora
