#include "processor/PresetManager.h"

#include "processor/State.h"

namespace velmora
{
namespace
{
    void setPlainNotifyingHost (juce::RangedAudioParameter& p, float plain)
    {
        // convertTo0to1 snaps to the parameter's step first.
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    // The temporary sibling does not end in the preset extension, so one left behind by a crash
    // is never listed as a preset.
    bool writeReplacingWhole (const juce::XmlElement& xml, const juce::File& target)
    {
        const auto temporary = target.getParentDirectory().getNonexistentChildFile ("." + target.getFileName(), ".part",
                                                                                    false);
        juce::TemporaryFile temp (target, temporary);
        {
            juce::FileOutputStream out (temp.getFile());
            if (! out.openedOk())
                return false;
            xml.writeTo (out, juce::XmlElement::TextFormat());
            out.flush();
            if (out.getStatus().failed())
                return false;
        }
        return temp.overwriteTargetFileWithTemporary();
    }

    // Read with a bound rather than by the size the file claims: a device or pipe has none. A
    // preset file is a few kilobytes; the bound is the one host states have.
    std::unique_ptr<juce::XmlElement> readPresetXml (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::MemoryBlock bytes;
        if (! in.openedOk() || in.readIntoMemoryBlock (bytes, (juce::int64) maxStateBytes + 1) > maxStateBytes)
            return {};
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());
        constexpr size_t utf16MarkBytes = 2;
        if (bytes.getSize() >= utf16MarkBytes
            && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
        {
            const auto text = juce::String::createStringFromData (data, (int) bytes.getSize());
            return parseStateXml (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
        return parseStateXml (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

    const FactoryPreset& factoryPresetAt (int index)
    {
        const auto& table = factoryPresets();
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
    const juce::ScopedLock sl (history.getLock());
    return state.state.getProperty (StateKey::presetName).toString();
}

void PresetManager::resetParametersToDefaults()
{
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
    codec.copyLiveState();
    setPresetName (name);
}

void PresetManager::loadInitPreset()
{
    const juce::ScopedLock sl (history.getLock());
    beginPresetLoad();
    resetParametersToDefaults();
    endPresetLoad ({});
}

void PresetManager::loadFactoryPreset (int index, bool english)
{
    const auto& preset = factoryPresetAt (index);
    const juce::ScopedLock sl (history.getLock());
    beginPresetLoad();
    resetParametersToDefaults();
    for (const auto& [param, value] : preset.settings)
        setPlainNotifyingHost (*state.getParameter (parameterId (param)), value);
    endPresetLoad (english ? preset.nameEn : preset.nameEs);
}

bool PresetManager::loadUserPreset (const juce::File& file)
{
    const auto xml = readPresetXml (file);
    if (xml == nullptr)
        return false;
    auto tree = stateTreeFromXml (*xml);
    if (! tree.isValid())
        return false;
    tree = codec.sanitiseState (StateCodec::migrateState (tree));

    const juce::ScopedLock sl (history.getLock());
    beginPresetLoad();
    // Unlike a host state, a parameter the file lacks goes to its default.
    for (const auto& row : parameterTable)
    {
        if (isKeptByLoads (row.param))
            continue;
        auto& parameter = *state.getParameter (row.id);
        const auto child = tree.getChildWithProperty (StateKey::id, parameter.paramID);
        if (child.isValid())
            setPlainNotifyingHost (parameter, (float) (double) child.getProperty (StateKey::value, 0.0));
        else
            parameter.setValueNotifyingHost (parameter.getDefaultValue());
    }
    endPresetLoad (presetNameForFile (file));
    return true;
}

bool PresetManager::saveUserPreset (const juce::File& file)
{
    const auto name = presetNameForFile (file);
    juce::ValueTree copy;
    {
        const juce::ScopedLock sl (history.getLock());
        copy = codec.copyLiveState();
    }
    copy.setProperty (StateKey::stateVersion, currentStateVersion, nullptr);
    copy.setProperty (StateKey::presetName, name, nullptr);
    auto xml = copy.createXml();
    if (xml == nullptr)
        return false;
    file.getParentDirectory().createDirectory();
    if (! writeReplacingWhole (*xml, file))
        return false;

    const juce::ScopedLock sl (history.getLock());
    setPresetName (name);
    return true;
}
} // namespace velmora
