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

/** Opens a folder in the desktop's file browser, without a shell; false when that cannot start. */
bool openInFileBrowser (const juce::File& folder);

/** The name the save dialog proposes for a stored preset name: never a path, never empty. */
juce::String presetNameProposal (const juce::String& current);
} // namespace velmora
