/*
 * Connects the command line to the processor's saved state and presets. writeState puts the
 * processor's state into a pending output. loadState reads a state file under a size cap and
 * checks that it parses as a state block and a valid state tree before the processor gets the
 * bytes. applyPreset resolves a name as Init, then a factory preset, then a file beside the
 * working folder or in the user preset folder. presetListText lists both kinds of preset. Failures
 * are thrown as CliError, with the file quoted and the reason in the wording from readFailure.
 */
#include "cli/PresetStateFiles.h"

#include "cli/OutputFiles.h"
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"
#include "processor/State.h"
#include "processor/UserFiles.h"

namespace velmora::cli
{
namespace
{
    // The plug-in's own cap on the XML text, plus the block's header and closing zero: no file
    // the plug-in would refuse gets this far, and a wrong file (or a device) is never read whole.
    constexpr juce::int64 maxStateFileBytes = (juce::int64) maxStateBytes + 9;

    /** The file in the user preset folder with this name (with or without the extension), an exact
        match before one that differs in letter case; none when there is no such file. */
    juce::File findUserPresetFile (const juce::String& name)
    {
        const auto files = listUserPresetFiles (VelmoraAudioProcessor::getUserPresetFolder());
        // The first pass wants an exact match and the second ignores case. Within a pass, each
        // file is checked by its preset name and by its file name, and the first file in list
        // order wins.
        for (const bool ignoreCase : { false, true })
            for (const auto& f : files)
                for (const auto& candidate : { presetNameForFile (f), f.getFileName() })
                    if (ignoreCase ? name.equalsIgnoreCase (candidate) : name == candidate)
                        return f;
        return {};
    }

    /** The renderer's words for why a file could not be read, as its other messages put them. */
    juce::String readFailure (const juce::File& file, FileProblem problem, const char* tooLarge)
    {
        // Each caller passes its own wording for a file that is too large. Any problem not named
        // here falls back to the English text from reasonFor.
        if (problem == FileProblem::missing)
            return "no such file";
        if (problem == FileProblem::noPermission)
            return "permission denied";
        if (problem == FileProblem::tooLarge)
            return tooLarge;
        if (problem == FileProblem::notPreset)
            return "not a Velmora preset file, or damaged";
        if (problem == FileProblem::notRegular)
            return file.isDirectory() ? "it is a folder" : "it is not a regular file (a pipe or a device)";
        return reasonFor (problem).en;
    }
} // namespace

void writeState (VelmoraAudioProcessor& processor, PendingOutput& output)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // A failed write is not thrown here; it is reported when the output is committed.
    writeBytes (output, block.getData(), block.getSize());
}

void loadState (VelmoraAudioProcessor& processor, const juce::File& file)
{
    auto fail = [&] (const juce::String& why)
    { return CliError ("cannot read the state " + quoted (file) + ": " + why); };
    juce::MemoryBlock bytes;
    // The cap stops an oversized file, or a device, from being read whole.
    if (const auto read = readUserFile (file, (size_t) maxStateFileBytes, bytes); ! read)
        throw fail (readFailure (file, read.problem, "too large for a saved state"));
    const auto xml = readStateBlock (bytes.getData(), (int) bytes.getSize());
    // The bytes are checked before they reach the processor, so a wrong or damaged file ends in a
    // CliError instead of being handed to setStateInformation.
    if (xml == nullptr || ! stateTreeFromXml (*xml).isValid())
        throw fail ("not a saved Velmora state, or damaged");
    processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
}

juce::String applyPreset (VelmoraAudioProcessor& processor, const juce::String& preset, const juce::File& workingFolder)
{
    // Only the trimmed name is used for Init and the factory presets; file lookups below use the
    // name exactly as given.
    const auto name = preset.trim();
    if (name.equalsIgnoreCase ("init"))
    {
        processor.loadInitPreset();
        return "Init";
    }
    if (const int index = findFactoryPreset (name); index >= 0)
    {
        // A name that matches the factory preset's English name selects English; any other match
        // selects the other name. The name returned is in the language that matched.
        const bool english = name.equalsIgnoreCase (VelmoraAudioProcessor::getFactoryPresetName (index, true));
        processor.loadFactoryPreset (index, english);
        return VelmoraAudioProcessor::getFactoryPresetName (index, english);
    }

    if (preset.isEmpty())
        throw CliError ("empty preset name");
    // A name with a slash is only ever a path from the working folder. For such a name, both the
    // user-folder search and the "unknown preset" message are skipped, so a missing file is
    // reported with its path.
    const bool isPath = preset.containsChar ('/');
    auto file = workingFolder.getChildFile (preset);
    if (! file.existsAsFile() && ! isPath)
        if (const auto inUserFolder = findUserPresetFile (preset); inUserFolder != juce::File())
            file = inUserFolder;
    // A bare name that matches no file and lacks the preset extension is taken as a mistyped
    // preset name, not a missing file.
    if (! file.exists() && ! isPath && ! file.hasFileExtension (presetFileExtension))
        throw CliError ("unknown preset '" + preset + "' (--list-presets lists them)");

    auto fail = [&] (const juce::String& why)
    { return CliError ("cannot read the preset " + quoted (file) + ": " + why); };
    if (const auto loaded = processor.loadUserPreset (file); ! loaded)
        throw fail (readFailure (file, loaded.problem, "too large for a preset"));
    return processor.getCurrentPresetName();
}

juce::String presetListText()
{
    juce::String s;
    s << "Factory presets (English name, Spanish name):\n";
    for (int i = 0; i < VelmoraAudioProcessor::getFactoryPresetCount(); ++i)
        s << juce::String (i + 1).paddedLeft (' ', 4) << "  "
          << VelmoraAudioProcessor::getFactoryPresetName (i, true).paddedRight (' ', 28)
          << VelmoraAudioProcessor::getFactoryPresetName (i, false) << "\n";
    s << "Init sets every parameter to its default.\n";

    const auto folder = VelmoraAudioProcessor::getUserPresetFolder();
    const auto files = listUserPresetFiles (folder);
    s << "User presets in " << folder.getFullPathName() << ":" << (files.isEmpty() ? " none" : "") << "\n";
    for (const auto& f : files)
        s << "      " << presetNameForFile (f) << "\n";
    return s;
}
} // namespace velmora::cli
