#pragma once

#include "processor/Parameters.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace velmora
{
/** A preset compiled into the plug-in: the values it sets, in order; Init runs first, so every
    parameter it does not list takes its default. */
struct FactoryPreset
{
    const char* nameEs;
    const char* nameEn;
    std::vector<std::pair<Param, float>> settings;
};

/** The factory presets in menu order; built once, on first use from any thread. */
const std::vector<FactoryPreset>& factoryPresets();

/** Index of the factory preset with this name in either language (letter case ignored), or -1. */
int findFactoryPreset (const juce::String& name);

/** Extension of user preset files, without the dot. */
inline constexpr const char* presetFileExtension = "vpreset";

/** The name a preset file shows: its file name up to the last dot, or the whole file name when
    nothing lies before that dot (".vpreset" stays ".vpreset"). */
juce::String presetNameForFile (const juce::File& file);

/** The regular *.vpreset files directly in folder (extension in any letter case; names that are
    not well-formed UTF-8 skipped), sorted by full path with letter case ignored. */
juce::Array<juce::File> listUserPresetFiles (const juce::File& folder);

/** Documents/Corvenal/Velmora/Presets (or the folder set for testing); not created here. */
juce::File userPresetFolder();

/** Makes the user preset folder live under this folder instead of the user's Documents folder;
    an empty File restores the real one. For tests, which must never write into ~/Documents. */
void setDocumentsFolderForTesting (const juce::File& folder);
} // namespace velmora
