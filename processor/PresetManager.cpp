/*
 * Loads Init, the factory presets and user preset files into the live parameters, and saves the
 * live state to user preset files. Every load holds the history's lock while it calls
 * beginPresetLoad, sets parameters through the host-notifying setters and calls endPresetLoad,
 * which copies the live state and writes the preset name onto the root. A user file is read with a
 * size bound, parsed, migrated and sanitised before that lock is taken. Because of that, a file
 * that fails changes no parameter, history step or name.
 */
#include "processor/PresetManager.h"

#include "processor/State.h"
#include "processor/UserFiles.h"

namespace velmora
{
namespace
{
    // Takes a value in the parameter's own plain units, such as a choice index or a threshold, and
    // hands the host the normalised form.
    void setPlainNotifyingHost (juce::RangedAudioParameter& p, float plain)
    {
        // convertTo0to1 snaps to the parameter's step first.
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    // Read with a bound rather than trusting the size the file claims. A preset file is a few
    // kilobytes; the bound is the one host states have.
    FileOutcome readPresetXml (const juce::File& file, std::unique_ptr<juce::XmlElement>& xml)
    {
        juce::MemoryBlock bytes;
        if (auto outcome = readUserFile (file, maxStateBytes, bytes); ! outcome)
            return outcome;
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());
        constexpr size_t utf16MarkBytes = 2;
        // A file that starts with a UTF-16 mark is decoded and re-encoded as UTF-8 for the parser.
        // Any other bytes go to the parser as they are, where a UTF-8 mark is stripped and invalid
        // UTF-8 is refused.
        if (bytes.getSize() >= utf16MarkBytes
            && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
        {
            const auto text = juce::String::createStringFromData (data, (int) bytes.getSize());
            xml = parseStateXml (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
        else
        {
            xml = parseStateXml (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }
        // A file that reads but fails any parser check counts as notPreset, not as a read failure.
        return xml != nullptr ? FileOutcome {} : FileOutcome { FileProblem::notPreset };
    }

    const FactoryPreset& factoryPresetAt (int index)
    {
        const auto& table = factoryPresets();
        // Out-of-range indices are clamped. With the eight shown presets, index -1 gives the first
        // and index 20 gives the last.
        return table[(size_t) juce::jlimit (0, (int) table.size() - 1, index)];
    }
} // namespace

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& s, StateCodec& c, AbUndoHistory& h)
    : state (s), codec (c), history (h)
{
}

int PresetManager::getFactoryPresetCount() { return (int) factoryPresets().size(); }

juce::String PresetManager::getFactoryPresetName (int index, bool english)
{
    const auto& preset = factoryPresetAt (index);
    return english ? preset.nameEn : preset.nameEs;
}

juce::File PresetManager::getUserPresetFolder() { return userPresetFolder(); }

juce::String PresetManager::getCurrentPresetName() const
{
    // Read under the same lock that loads and saves hold while they change the name.
    const juce::ScopedLock sl (history.getLock());
    return state.state.getProperty (StateKey::presetName).toString();
}

void PresetManager::resetParametersToDefaults()
{
    // Loads call this while already holding the lock. juce::CriticalSection is re-entrant, so
    // taking it again here is fine.
    const juce::ScopedLock sl (history.getLock());
    for (const auto& row : parameterTable)
        if (! isKeptByLoads (row.param))
        {
            auto& parameter = *state.getParameter (row.id);
            parameter.setValueNotifyingHost (parameter.getDefaultValue());
        }
}

void PresetManager::setPresetName (const juce::String& name)
{
    // Not through the undo history: undoing a load brings the values back, not the name.
    state.state.setProperty (StateKey::presetName, name, nullptr);
}

// Changes that were pending before the load go to the step before it, and the load's own
// changes are recorded at once, so the load is exactly one undo step.
void PresetManager::beginPresetLoad() { history.beginLoadStep (codec); }

void PresetManager::endPresetLoad (const juce::String& name)
{
    // Called after every parameter of the load is set, so the copy holds the finished preset. The
    // returned tree is not needed here.
    codec.copyLiveState();
    setPresetName (name);
}

void PresetManager::loadInitPreset()
{
    const juce::ScopedLock sl (history.getLock());
    beginPresetLoad();
    resetParametersToDefaults();
    // Init stores an empty name, which is what getCurrentPresetName then reports.
    endPresetLoad ({});
}

void PresetManager::loadFactoryPreset (int index, bool english)
{
    const auto& preset = factoryPresetAt (index);
    const juce::ScopedLock sl (history.getLock());
    beginPresetLoad();
    // Resetting first gives every unlisted parameter its default. "Dry kick" lists no ratio, so
    // ratio goes back to its default.
    resetParametersToDefaults();
    // Applied in the table's order. parameterId maps each Param to the ID the tree knows.
    for (const auto& [param, value] : preset.settings)
        setPlainNotifyingHost (*state.getParameter (parameterId (param)), value);
    endPresetLoad (english ? preset.nameEn : preset.nameEs);
}

FileOutcome PresetManager::loadUserPreset (const juce::File& file)
{
    std::unique_ptr<juce::XmlElement> xml;
    // This returns before the lock and before beginPresetLoad, so a failed read or parse leaves
    // everything as it was.
    if (auto outcome = readPresetXml (file, xml); ! outcome)
        return outcome;
    auto tree = stateTreeFromXml (*xml);
    if (! tree.isValid())
        return { FileProblem::notPreset };
    // The tree is migrated from the version it was written in before it is sanitised.
    tree = codec.sanitiseState (StateCodec::migrateState (tree));

    const juce::ScopedLock sl (history.getLock());
    beginPresetLoad();
    // Unlike a host state, a parameter the file lacks goes to its default.
    for (const auto& row : parameterTable)
    {
        if (isKeptByLoads (row.param))
            continue;
        auto& parameter = *state.getParameter (row.id);
        // Matched by the id property. A child without a value property applies 0.0.
        const auto child = tree.getChildWithProperty (StateKey::id, parameter.paramID);
        if (child.isValid())
            setPlainNotifyingHost (parameter, (float) (double) child.getProperty (StateKey::value, 0.0));
        else
            parameter.setValueNotifyingHost (parameter.getDefaultValue());
    }
    // "Bass.vpreset" loads under the name "Bass".
    endPresetLoad (presetNameForFile (file));
    return {};
}

FileOutcome PresetManager::saveUserPreset (const juce::File& file)
{
    const auto name = presetNameForFile (file);
    juce::ValueTree copy;
    {
        const juce::ScopedLock sl (history.getLock());
        // Only the copy is taken under the lock. The folder and file work below runs without
        // holding it.
        copy = codec.copyLiveState();
    }
    // The file records the state version that wrote it, for migrateState when it is loaded again.
    copy.setProperty (StateKey::stateVersion, currentStateVersion, nullptr);
    copy.setProperty (StateKey::presetName, name, nullptr);
    auto xml = copy.createXml();
    if (xml == nullptr)
        return { FileProblem::writeFailed };
    const auto folder = file.getParentDirectory();
    // A failed create is an error only when no folder exists afterwards, since an existing folder
    // also makes it fail.
    if (const auto made = folder.createDirectory(); made.failed() && ! folder.isDirectory())
        return { FileProblem::noFolder };
    // Temporary files of earlier versions were named after their preset.
    removeStaleFiles (folder, ".", ".vpreset.part", staleTemporaryFileSeconds);
    const auto text = xml->toString (juce::XmlElement::TextFormat());
    if (auto outcome = replaceUserFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8()); ! outcome)
        return outcome;

    // Reached only after the write succeeded. Every earlier return leaves the current name
    // untouched.
    const juce::ScopedLock sl (history.getLock());
    setPresetName (name);
    return {};
}
} // namespace velmora
