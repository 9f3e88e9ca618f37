#pragma once

#include "processor/AbUndoHistory.h"
#include "processor/Presets.h"
#include "processor/StateCodec.h"
#include "processor/UserFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora
{
/** Init, the factory presets and user preset files, loaded into and saved from the live
    parameters. Message thread. A load never changes the parameters kept by loads (bypass, delta),
    changes all others as one undo step, and names the preset on the live tree's root. */
class PresetManager
{
public:
    /** All three must outlive the manager. */
    PresetManager (juce::AudioProcessorValueTreeState& state, StateCodec& codec, AbUndoHistory& history);

    static int getFactoryPresetCount();
    /** Name of the factory preset at index (clamped to the table) in the given language. */
    static juce::String getFactoryPresetName (int index, bool english);
    /** Documents/Corvenal/Velmora/Presets; not created here. */
    static juce::File getUserPresetFolder();

    /** The preset last loaded or saved; empty after Init and in a new instance. */
    juce::String getCurrentPresetName() const;
    void loadInitPreset();
    /** english: the interface language now; the stored name stays in it. */
    void loadFactoryPreset (int index, bool english);
    /** Fails, with nothing changed, when the file cannot be read or is no Velmora document. */
    FileOutcome loadUserPreset (const juce::File& file);
    /** Writes at exactly this path (callers add the extension); the target is replaced whole or
        left as it was. Fails, with the preset name unchanged, when writing failed. */
    FileOutcome saveUserPreset (const juce::File& file);
    /** Every parameter but those kept by loads to its default, through the host-notifying setter. */
    void resetParametersToDefaults();

private:
    void setPresetName (const juce::String& name);
    void beginPresetLoad();
    void endPresetLoad (const juce::String& name);

    juce::AudioProcessorValueTreeState& state;
    StateCodec& codec;
    AbUndoHistory& history;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
} // namespace velmora
