/*
 * Holds the factory preset table and the helpers for user preset files: name lookup, display
 * names, listing and the folder they live in. The table is a function-local static, so it is built
 * on the first call and shared afterwards. The folder comes from the test override when one is
 * set, otherwise from Documents, then home, then the working folder. The override sits behind a
 * mutex, so a test can swap it while other threads ask for the folder.
 */
#include "processor/Presets.h"

#include "engine/EngineConfig.h"
#include "processor/UserFiles.h"

#include <algorithm>
#include <mutex>

namespace velmora
{
namespace
{
    // The plain value that switches a toggle parameter on.
    constexpr float on = 1.0f;
    // Turns a choice constant into the float index that a preset's settings hold.
    constexpr float code (int32_t choice) { return (float) choice; }

    std::mutex documentsOverrideMutex;
    // An empty File means no override is set.
    juce::File documentsOverride;
} // namespace

//==============================================================================
const std::vector<FactoryPreset>& factoryPresets()
{
    // Values are in each parameter's plain units and are converted by each parameter when
    // loadFactoryPreset applies them.
    static const std::vector<FactoryPreset> table {
        { "Voz, expander suave",
          "Vocal, soft expander",
          { { Param::function, code (functionGate) },
            { Param::threshold, -45.0f },
            { Param::reduction, -12.0f },
            { Param::ratio, 2.0f },
            { Param::attack, 5.0f },
            { Param::hold, 50.0f },
            { Param::release, 200.0f },
            { Param::keep, on } } },
        { "Guitarra ruidosa",
          "Noisy guitar",
          { { Param::function, code (functionGate) },
            { Param::threshold, -50.0f },
            { Param::reduction, -60.0f },
            { Param::ratio, 100.0f },
            { Param::attack, 1.0f },
            { Param::hold, 20.0f },
            { Param::release, 120.0f },
            { Param::keep, on } } },
        { "Ducking por sidechain",
          "Sidechain ducking",
          { { Param::function, code (functionDuck) },
            { Param::externalSidechain, on },
            { Param::threshold, -30.0f },
            { Param::reduction, -6.0f },
            { Param::ratio, 4.0f },
            { Param::attack, 5.0f },
            { Param::hold, 0.0f },
            { Param::release, 200.0f } } },
        { "Dar pegada",
          "Add punch",
          { { Param::function, code (functionBoost) },
            { Param::boost, 6.0f },
            { Param::boostRatio, 1.5f },
            { Param::threshold, -30.0f },
            { Param::attack, 1.0f },
            { Param::hold, 0.0f },
            { Param::release, 100.0f } } },
        { "Bombo seco",
          "Dry kick",
          { { Param::mode, code (modeKick) },
            { Param::threshold, -24.0f },
            { Param::reduction, -40.0f },
            { Param::bleed, 40.0f },
            { Param::length, 250.0f } } },
        { "Tarola limpia",
          "Clean snare",
          { { Param::mode, code (modeSnare) },
            { Param::threshold, -30.0f },
            { Param::reduction, -30.0f },
            { Param::bleed, 60.0f },
            { Param::length, 300.0f } } },
        { "Tarola con golpes suaves",
          "Snare with soft hits",
          { { Param::mode, code (modeSnare) },
            { Param::softHits, on },
            { Param::threshold, -30.0f },
            { Param::reduction, -24.0f },
            { Param::bleed, 40.0f },
            { Param::length, 400.0f } } },
        { "Toms",
          "Toms",
          { { Param::mode, code (modeToms) },
            { Param::threshold, -30.0f },
            { Param::reduction, -40.0f },
            { Param::bleed, 50.0f },
            { Param::length, 600.0f } } },
    };
    return table;
}

// A linear scan that checks the Spanish name before the English one. The first matching index
// wins, and an unmatched or empty name falls through to -1.
int findFactoryPreset (const juce::String& name)
{
    const auto& table = factoryPresets();
    for (size_t i = 0; i < table.size(); ++i)
        if (name.equalsIgnoreCase (table[i].nameEs) || name.equalsIgnoreCase (table[i].nameEn))
            return (int) i;
    return -1;
}

// Only the last extension is dropped, so "Mix.v2.vpreset" gives "Mix.v2".
juce::String presetNameForFile (const juce::File& file) { return file.getFileNameWithoutExtension(); }

juce::Array<juce::File> listUserPresetFiles (const juce::File& folder)
{
    const auto listed = listRegularFiles (folder, presetFileExtension);
    // Copied into a juce::Array so that callers get the framework's container.
    juce::Array<juce::File> files (listed.data(), (int) listed.size());
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b)
               {
                   const auto& pa = a.getFullPathName();
                   const auto& pb = b.getFullPathName();
                   const int byCase = pa.compareIgnoreCase (pb);
                   // Ties are broken case-sensitively, so the order is total and repeatable.
                   // "A.vpreset" and "a.vpreset" are equal ignoring case, and then "A" sorts first
                   // by character value.
                   return byCase != 0 ? byCase < 0 : pa < pb;
               });
    return files;
}

void setDocumentsFolderForTesting (const juce::File& folder)
{
    const std::lock_guard<std::mutex> lock (documentsOverrideMutex);
    // Passing an empty File here returns to the real Documents folder.
    documentsOverride = folder;
}

juce::File userPresetFolder()
{
    juce::File documents;
    {
        const std::lock_guard<std::mutex> lock (documentsOverrideMutex);
        // Copied under the lock and then used without holding it.
        documents = documentsOverride;
    }
    // Documents first; a system that has none gets the home folder, then the working folder.
    for (auto location : { juce::File::userDocumentsDirectory, juce::File::userHomeDirectory })
        if (documents == juce::File())
            documents = juce::File::getSpecialLocation (location);
    // The last resort when neither special location resolves.
    if (documents == juce::File())
        documents = juce::File::getCurrentWorkingDirectory();
    return documents.getChildFile ("Corvenal").getChildFile ("Velmora").getChildFile ("Presets");
}
} // namespace velmora
