#include "processor/Presets.h"
#include "processor/PluginProcessor.h"
#include "processor/State.h"

#include <algorithm>
#include <mutex>

namespace velmora
{
namespace
{
    std::mutex documentsOverrideMutex;
    juce::File documentsOverride;

    bool keepsItsValue (const juce::RangedAudioParameter& p)
    {
        const auto* spec = findParameterSpec (p.paramID);
        return spec != nullptr && isKeptByLoads (spec->param);
    }

    void setPlainNotifyingHost (juce::RangedAudioParameter& p, float plain)
    {
        // convertTo0to1 snaps to the parameter's step first.
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    // Marks a preset load in the undo history even when it changes no value, so that one undo
    // after any load undoes that load and not the edit before it.
    struct PresetLoadStep : juce::UndoableAction
    {
        bool perform() override { return true; }
        bool undo() override { return true; }
    };

    // The temporary sibling does not end in the preset extension, so one left behind by a crash
    // is never listed as a preset.
    bool writeReplacingWhole (const juce::XmlElement& xml, const juce::File& target)
    {
        const auto temporary = target.getParentDirectory().getNonexistentChildFile (
            "." + target.getFileName(), ".part", false);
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
} // namespace

//==============================================================================
const std::vector<FactoryPreset>& factoryPresets()
{
    static const std::vector<FactoryPreset> table {
        { "Voz, expander suave", "Vocal, soft expander",
          { { Param::function, 0.0f }, { Param::threshold, -45.0f }, { Param::reduction, -12.0f }, { Param::ratio, 2.0f },
            { Param::attack, 5.0f }, { Param::hold, 50.0f }, { Param::release, 200.0f }, { Param::keep, 1.0f } } },
        { "Guitarra ruidosa", "Noisy guitar",
          { { Param::function, 0.0f }, { Param::threshold, -50.0f }, { Param::reduction, -60.0f }, { Param::ratio, 100.0f },
            { Param::attack, 1.0f }, { Param::hold, 20.0f }, { Param::release, 120.0f }, { Param::keep, 1.0f } } },
        { "Ducking por sidechain", "Sidechain ducking",
          { { Param::function, 1.0f }, { Param::externalSidechain, 1.0f }, { Param::threshold, -30.0f }, { Param::reduction, -6.0f },
            { Param::ratio, 4.0f }, { Param::attack, 5.0f }, { Param::hold, 0.0f }, { Param::release, 200.0f } } },
        { "Dar pegada", "Add punch",
          { { Param::function, 2.0f }, { Param::boost, 6.0f }, { Param::boostRatio, 1.5f }, { Param::threshold, -30.0f },
            { Param::attack, 1.0f }, { Param::hold, 0.0f }, { Param::release, 100.0f } } },
        { "Bombo seco", "Dry kick",
          { { Param::mode, 0.0f }, { Param::threshold, -24.0f }, { Param::reduction, -40.0f }, { Param::bleed, 40.0f },
            { Param::length, 250.0f } } },
        { "Tarola limpia", "Clean snare",
          { { Param::mode, 1.0f }, { Param::threshold, -30.0f }, { Param::reduction, -30.0f }, { Param::bleed, 60.0f },
            { Param::length, 300.0f } } },
        { "Tarola con golpes suaves", "Snare with soft hits",
          { { Param::mode, 1.0f }, { Param::softHits, 1.0f }, { Param::threshold, -30.0f }, { Param::reduction, -24.0f },
            { Param::bleed, 40.0f }, { Param::length, 400.0f } } },
        { "Toms", "Toms",
          { { Param::mode, 2.0f }, { Param::threshold, -30.0f }, { Param::reduction, -40.0f }, { Param::bleed, 50.0f },
            { Param::length, 600.0f } } },
    };
    return table;
}

int findFactoryPreset (const juce::String& name)
{
    const auto& table = factoryPresets();
    for (size_t i = 0; i < table.size(); ++i)
        if (name.equalsIgnoreCase (table[i].nameEs) || name.equalsIgnoreCase (table[i].nameEn))
            return (int) i;
    return -1;
}

juce::String presetNameForFile (const juce::File& file)
{
    return file.getFileNameWithoutExtension();
}

juce::Array<juce::File> listUserPresetFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*.") + presetFileExtension);
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        const auto& pa = a.getFullPathName();
        const auto& pb = b.getFullPathName();
        const int byCase = pa.compareIgnoreCase (pb);
        return byCase != 0 ? byCase < 0 : pa < pb;
    });
    return files;
}

void setDocumentsFolderForTesting (const juce::File& folder)
{
    const std::lock_guard<std::mutex> lock (documentsOverrideMutex);
    documentsOverride = folder;
}

//==============================================================================
int VelmoraAudioProcessor::getFactoryPresetCount()
{
    return (int) factoryPresets().size();
}

juce::String VelmoraAudioProcessor::getFactoryPresetName (int index, bool english)
{
    const auto& preset = factoryPresets()[(size_t) juce::jlimit (0, getFactoryPresetCount() - 1, index)];
    return english ? preset.nameEn : preset.nameEs;
}

juce::String VelmoraAudioProcessor::getCurrentPresetName() const
{
    const juce::ScopedLock sl (stateLock);
    return parameterState.state.getProperty (StateKey::presetName).toString();
}

juce::File VelmoraAudioProcessor::getUserPresetFolder()
{
    juce::File documents;
    {
        const std::lock_guard<std::mutex> lock (documentsOverrideMutex);
        documents = documentsOverride;
    }
    // Documents first; a system that has none gets the home folder, then the working folder.
    for (auto location : { juce::File::userDocumentsDirectory, juce::File::userHomeDirectory })
        if (documents == juce::File())
            documents = juce::File::getSpecialLocation (location);
    if (documents == juce::File())
        documents = juce::File::getCurrentWorkingDirectory();
    return documents.getChildFile ("Corvenal").getChildFile ("Velmora").getChildFile ("Presets");
}

void VelmoraAudioProcessor::resetParametersToDefaults()
{
    const juce::ScopedLock sl (stateLock);
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ! keepsItsValue (*ranged))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
}

void VelmoraAudioProcessor::setPresetName (const juce::String& name)
{
    // Not through the undo history: undoing a load brings the values back, not the name.
    parameterState.state.setProperty (StateKey::presetName, name, nullptr);
}

// Changes that were pending before the load go to the step before it, and the load's own
// changes are recorded at once, so the load is exactly one undo step.
void VelmoraAudioProcessor::beginPresetLoad()
{
    flushParameterTree();
    undoManager.beginNewTransaction();
    undoManager.perform (new PresetLoadStep());
}

void VelmoraAudioProcessor::endPresetLoad (const juce::String& name)
{
    flushParameterTree();
    setPresetName (name);
}

void VelmoraAudioProcessor::loadInitPreset()
{
    const juce::ScopedLock sl (stateLock);
    beginPresetLoad();
    resetParametersToDefaults();
    endPresetLoad ({});
}

void VelmoraAudioProcessor::loadFactoryPreset (int index, bool english)
{
    const auto& preset = factoryPresets()[(size_t) juce::jlimit (0, getFactoryPresetCount() - 1, index)];
    const juce::ScopedLock sl (stateLock);
    beginPresetLoad();
    resetParametersToDefaults();
    for (const auto& [param, value] : preset.settings)
        if (auto* p = parameterState.getParameter (parameterId (param)))
            setPlainNotifyingHost (*p, value);
    endPresetLoad (english ? preset.nameEn : preset.nameEs);
}

bool VelmoraAudioProcessor::loadUserPreset (const juce::File& file)
{
    // Read with a bound rather than by the size the file claims: a device or pipe has none. A
    // preset file is a few kilobytes; the bound is the one host states have.
    juce::FileInputStream in (file);
    juce::MemoryBlock bytes;
    if (! in.openedOk() || in.readIntoMemoryBlock (bytes, (juce::int64) maxStateBytes + 1) > maxStateBytes)
        return false;
    std::unique_ptr<juce::XmlElement> xml;
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    if (bytes.getSize() >= 2
        && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
    {
        const auto text = juce::String::createStringFromData (data, (int) bytes.getSize());
        xml = parseStateXml (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    else
    {
        xml = parseStateXml (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }
    if (xml == nullptr)
        return false;
    auto tree = stateTreeFromXml (*xml);
    if (! tree.isValid())
        return false;
    tree = sanitiseState (migrateState (tree));

    const juce::ScopedLock sl (stateLock);
    beginPresetLoad();
    // Unlike a host state, a parameter the file lacks goes to its default.
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || keepsItsValue (*ranged))
            continue;
        const auto child = tree.getChildWithProperty (StateKey::id, ranged->paramID);
        if (child.isValid())
            setPlainNotifyingHost (*ranged, (float) (double) child.getProperty (StateKey::value, 0.0));
        else
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }
    endPresetLoad (presetNameForFile (file));
    return true;
}

bool VelmoraAudioProcessor::saveUserPreset (const juce::File& file)
{
    const auto name = presetNameForFile (file);
    juce::ValueTree copy;
    {
        const juce::ScopedLock sl (stateLock);
        copy = parameterState.copyState();
    }
    copy.setProperty (StateKey::stateVersion, currentStateVersion, nullptr);
    copy.setProperty (StateKey::presetName, name, nullptr);
    auto xml = copy.createXml();
    if (xml == nullptr)
        return false;
    file.getParentDirectory().createDirectory();
    if (! writeReplacingWhole (*xml, file))
        return false;

    const juce::ScopedLock sl (stateLock);
    setPresetName (name);
    return true;
}
} // namespace velmora
