/*
 * Tests presets: the eight built-in factory presets with Spanish and English names, the Init
 * preset, and user preset files. A user file is XML with a VELMORA root holding PARAM elements,
 * and lives in a Presets folder under a documents folder the tests redirect to a temporary one.
 * Every load must set the values it lists and return the others to defaults, except bypass and
 * delta, which stay as they were. Each load also forms one undo step and sets the current preset
 * name. Loads and saves that fail must leave values, state, name, undo history and files
 * unchanged.
 */
#include "StateHelpers.h"

#include "processor/Presets.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Names in both languages, plus the plain values the preset lists, keyed by parameter id.
// Parameters not listed must end at their defaults.
struct ExpectedPreset
{
    const char* es;
    const char* en;
    std::map<std::string, float> settings;
};

// Ordered by factory index, so row i describes preset i.
const ExpectedPreset expectedPresets[] = {
    { "Voz, expander suave",
      "Vocal, soft expander",
      { { "funcion", 0 },
        { "umbral", -45 },
        { "reduccion", -12 },
        { "ratio", 2 },
        { "ataque", 5 },
        { "hold", 50 },
        { "release", 200 },
        { "mantener", 1 } } },
    { "Guitarra ruidosa",
      "Noisy guitar",
      { { "funcion", 0 },
        { "umbral", -50 },
        { "reduccion", -60 },
        { "ratio", 100 },
        { "ataque", 1 },
        { "hold", 20 },
        { "release", 120 },
        { "mantener", 1 } } },
    { "Ducking por sidechain",
      "Sidechain ducking",
      { { "funcion", 1 },
        { "externo", 1 },
        { "umbral", -30 },
        { "reduccion", -6 },
        { "ratio", 4 },
        { "ataque", 5 },
        { "hold", 0 },
        { "release", 200 } } },
    { "Dar pegada",
      "Add punch",
      { { "funcion", 2 },
        { "subida", 6 },
        { "ratioSubir", 1.5f },
        { "umbral", -30 },
        { "ataque", 1 },
        { "hold", 0 },
        { "release", 100 } } },
    { "Bombo seco",
      "Dry kick",
      { { "modo", 0 }, { "umbral", -24 }, { "reduccion", -40 }, { "sangrado", 40 }, { "largo", 250 } } },
    { "Tarola limpia",
      "Clean snare",
      { { "modo", 1 }, { "umbral", -30 }, { "reduccion", -30 }, { "sangrado", 60 }, { "largo", 300 } } },
    { "Tarola con golpes suaves",
      "Snare with soft hits",
      { { "modo", 1 },
        { "suaves", 1 },
        { "umbral", -30 },
        { "reduccion", -24 },
        { "sangrado", 40 },
        { "largo", 400 } } },
    { "Toms",
      "Toms",
      { { "modo", 2 }, { "umbral", -30 }, { "reduccion", -40 }, { "sangrado", 50 }, { "largo", 600 } } },
};

// Every parameter as the preset should leave it: listed values, bypass and delta as they were,
// defaults for the rest.
void expectPresetApplied (VelmoraAudioProcessor& p, const std::map<std::string, float>& settings, float bypass,
                          float delta, const std::string& what)
{
    for (int i = 0; i < p.getParameters().size(); ++i)
    {
        const auto id = parameterAt (p, i).paramID.toStdString();
        // Starts from the default and overrides it, in order: bypass and delta take their values
        // from before the load, and listed ids take the preset's value.
        float expected = defaultPlain (p, id.c_str());
        if (id == "bypass")
            expected = bypass;
        else if (id == "delta")
            expected = delta;
        else if (auto it = settings.find (id); it != settings.end())
            expected = it->second;
        EXPECT_FLOAT_EQ (plain (p, id.c_str()), expected) << what << ": " << id;
    }
}

// SetUp redirects the documents folder and derives the preset folder from it. TearDown passes an
// empty file so later tests fall back to the real documents folder.
struct PresetFolder : ::testing::Test
{
    TempFolder temp;
    juce::File folder;

    void SetUp() override
    {
        setDocumentsFolderForTesting (temp.folder);
        folder = VelmoraAudioProcessor::getUserPresetFolder();
    }
    void TearDown() override { setDocumentsFolderForTesting ({}); }

    juce::File write (const juce::String& name, const juce::String& text)
    {
        auto f = folder.getChildFile (name);
        // Creating the parent first lets names with a sub-path, such as "sub/d.vpreset", be
        // written.
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithText (text));
        return f;
    }
};

juce::String presetDoc (const char* rootAttributes, const char* children)
{
    // Uses CRLF line ends after the header, the same form saved files start with.
    return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VELMORA ") + rootAttributes + ">" + children
           + "</VELMORA>\r\n";
}
} // namespace

TEST (FactoryPresets, TableNamesAndLookup)
{
    ASSERT_EQ (VelmoraAudioProcessor::getFactoryPresetCount(), 8);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (VelmoraAudioProcessor::getFactoryPresetName (i, false), expectedPresets[i].es);
        EXPECT_EQ (VelmoraAudioProcessor::getFactoryPresetName (i, true), expectedPresets[i].en);
        EXPECT_EQ (findFactoryPreset (expectedPresets[i].es), i);
        // Lookup accepts either language and ignores case, since the English name is searched in
        // upper case.
        EXPECT_EQ (findFactoryPreset (juce::String (expectedPresets[i].en).toUpperCase()), i);
    }
    // Out-of-range indices clamp: -3 gives the first preset and 99 gives the last.
    EXPECT_EQ (VelmoraAudioProcessor::getFactoryPresetName (-3, true), "Vocal, soft expander");
    EXPECT_EQ (VelmoraAudioProcessor::getFactoryPresetName (99, false), "Toms");
    // Only whole names match: "Dry" is only part of "Dry kick", and the empty string matches
    // nothing, so both return -1.
    EXPECT_EQ (findFactoryPreset ("Dry"), -1);
    EXPECT_EQ (findFactoryPreset (""), -1);
}

TEST (FactoryPresets, EachSetsItsListAndDefaultsTheRestButBypassAndDelta)
{
    for (int i = 0; i < 8; ++i)
        for (const bool english : { false, true })
        {
            VelmoraAudioProcessor p;
            // Moving every parameter away from its default first makes any parameter a preset
            // fails to reset show up as a mismatch.
            setAllAwayFromDefaults (p);
            const float bypass = plain (p, ID::bypass), delta = plain (p, ID::delta);
            p.loadFactoryPreset (i, english);
            expectPresetApplied (p, expectedPresets[i].settings, bypass, delta, expectedPresets[i].en);
            EXPECT_EQ (p.getCurrentPresetName(), english ? expectedPresets[i].en : expectedPresets[i].es);
        }

    VelmoraAudioProcessor p;
    p.loadFactoryPreset (-1, true);
    EXPECT_EQ (p.getCurrentPresetName(), "Vocal, soft expander");
    p.loadFactoryPreset (8, true);
    EXPECT_EQ (p.getCurrentPresetName(), "Toms");
}

TEST (FactoryPresets, DryKickAfterAddPunchResetsWhatItDoesNotList)
{
    VelmoraAudioProcessor p;
    setPlain (p, ID::bypass, 1.0f);
    setPlain (p, ID::delta, 1.0f);
    p.loadFactoryPreset (3, true);
    ASSERT_EQ (plain (p, ID::funcion), 2.0f);
    // Dry kick does not list boost, boost ratio or function, so the values Add punch set must drop
    // back to 12, 3 and 0.
    p.loadFactoryPreset (4, true);
    EXPECT_EQ (plain (p, ID::subida), 12.0f);
    EXPECT_EQ (plain (p, ID::ratioSubir), 3.0f);
    EXPECT_EQ (plain (p, ID::funcion), 0.0f);
    EXPECT_EQ (plain (p, ID::modo), 0.0f);
    EXPECT_EQ (plain (p, ID::bypass), 1.0f);
    EXPECT_EQ (plain (p, ID::delta), 1.0f);
}

TEST (FactoryPresets, InitDefaultsAllButBypassAndDeltaAndClearsTheName)
{
    VelmoraAudioProcessor p;
    p.loadFactoryPreset (2, false);
    setAllAwayFromDefaults (p);
    const float bypass = plain (p, ID::bypass), delta = plain (p, ID::delta);
    p.loadInitPreset();
    expectPresetApplied (p, {}, bypass, delta, "Init");
    // Init clears the preset name instead of setting one.
    EXPECT_EQ (p.getCurrentPresetName(), "");
}

TEST_F (PresetFolder, EveryLoadIsOneUndoStepThatLeavesTheName)
{
    const auto file = write ("Mine.vpreset",
                             presetDoc ("", R"(<PARAM id="umbral" value="-10"/><PARAM id="modo" value="1"/>)"));
    const std::pair<const char*, std::function<void (VelmoraAudioProcessor&)>> loads[] = {
        { "Init", [] (VelmoraAudioProcessor& p) { p.loadInitPreset(); } },
        { "factory", [] (VelmoraAudioProcessor& p) { p.loadFactoryPreset (6, false); } },
        { "user", [&file] (VelmoraAudioProcessor& p) { EXPECT_TRUE (p.loadUserPreset (file)); } },
    };
    for (const auto& [what, load] : loads)
    {
        VelmoraAudioProcessor p;
        p.loadFactoryPreset (7, true);
        // Starting from preset 7 and then moving every value off its default ensures each of the
        // three loads changes something, which the ASSERT_NE below requires.
        setAllAwayFromDefaults (p, 0.2f);
        const auto before = allPlain (p);
        load (p);
        const auto after = allPlain (p);
        const auto name = p.getCurrentPresetName();
        ASSERT_NE (after, before) << what;

        EXPECT_TRUE (p.undo()) << what;
        EXPECT_EQ (allPlain (p), before) << what;
        // Undo restores the values but keeps the name the load set.
        EXPECT_EQ (p.getCurrentPresetName(), name) << what;
        EXPECT_TRUE (p.redo()) << what;
        EXPECT_EQ (allPlain (p), after) << what;
    }
}

TEST (FactoryPresets, LoadThatChangesNothingIsStillItsOwnStep)
{
    VelmoraAudioProcessor p;
    p.loadFactoryPreset (4, true);
    // Opens a new undo step so the bypass change is its own step. The second load then changes
    // nothing, yet needs an undo of its own: the first undo keeps bypass at 1 and only the second
    // reverts it.
    p.beginUndoTransaction();
    setPlain (p, ID::bypass, 1.0f); // not touched by loads
    p.loadFactoryPreset (4, true);
    EXPECT_TRUE (p.undo());
    EXPECT_EQ (plain (p, ID::bypass), 1.0f);
    EXPECT_TRUE (p.undo());
    EXPECT_EQ (plain (p, ID::bypass), 0.0f);
}

TEST_F (PresetFolder, SavedFileCarriesItsNameAndLoadsUnderItsNewName)
{
    VelmoraAudioProcessor p;
    setAllAwayFromDefaults (p, 0.3f);
    p.advancedOpen = true;
    const auto file = folder.getChildFile ("Clean guitar.vpreset");
    // The preset name is the file name without its extension.
    ASSERT_TRUE (p.saveUserPreset (file));
    EXPECT_EQ (p.getCurrentPresetName(), "Clean guitar");

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VELMORA");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Clean guitar");
    EXPECT_EQ (xml->getIntAttribute ("stateVersion"), 2);
    // All 40 parameters are saved, bypass and delta included, even though loading ignores those
    // two.
    EXPECT_EQ (xml->getNumChildElements(), 40);
    for (const char* id : { ID::bypass, ID::delta })
        EXPECT_NE (xml->getChildByAttribute ("id", id), nullptr) << id;

    const auto moved = folder.getChildFile ("Other.vpreset");
    ASSERT_TRUE (file.moveFileTo (moved));
    VelmoraAudioProcessor q;
    const float bypass = plain (q, ID::bypass), delta = plain (q, ID::delta);
    ASSERT_TRUE (q.loadUserPreset (moved));
    // After the file is moved, its name comes from the new file name, not from the presetName
    // attribute stored inside.
    EXPECT_EQ (q.getCurrentPresetName(), "Other");
    auto expected = allPlain (p);
    auto loaded = allPlain (q);
    for (int i = 0; i < p.getParameters().size(); ++i)
    {
        const auto id = parameterAt (p, i).paramID;
        if (id == ID::bypass || id == ID::delta)
            EXPECT_EQ (loaded[(size_t) i], id == ID::bypass ? bypass : delta) << id;
        else
            EXPECT_EQ (loaded[(size_t) i], expected[(size_t) i]) << id;
    }
    EXPECT_FALSE (q.advancedOpen.load()); // the file's editor properties are not applied
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1); // no temporary left
}

TEST_F (PresetFolder, NamesComeFromTheFileName)
{
    // Only the last extension is removed, and a name made only of ".vpreset" or with no extension
    // is kept whole.
    const std::pair<const char*, const char*> cases[] = {
        { "Clean guitar.vpreset", "Clean guitar" },
        { ".vpreset", ".vpreset" },
        { "a.b.vpreset", "a.b" },
        { "no extension", "no extension" },
    };
    for (const auto& [fileName, name] : cases)
    {
        VelmoraAudioProcessor p;
        const auto file = folder.getChildFile (fileName);
        ASSERT_TRUE (p.saveUserPreset (file)) << fileName;
        EXPECT_EQ (presetNameForFile (file), name);
        VelmoraAudioProcessor q;
        ASSERT_TRUE (q.loadUserPreset (file)) << fileName;
        EXPECT_EQ (q.getCurrentPresetName(), name);
    }
}

TEST_F (PresetFolder, UserFilesAreMigratedAndSanitised)
{
    struct Case
    {
        const char* what;
        const char* rootAttributes;
        const char* children;
        const char* id;
        float expected;
    };
    // A file with no stateVersion, or with version 1, gets mode 4 moved to 3 while mode 2 stays 2.
    // Values below the range clamp to its end, NaN gives the default, and -20.04 snaps to the 0.1
    // step as -20. Bypass and delta in the file are ignored.
    const Case cases[] = {
        { "no eqOn switches the EQ off", R"(stateVersion="2")", R"(<PARAM id="umbral" value="-20"/>)", ID::eqOn, 0 },
        { "older file, mode 4", "", R"(<PARAM id="modo" value="4"/>)", ID::modo, 3 },
        { "older file, mode 2", R"(stateVersion="1")", R"(<PARAM id="modo" value="2"/>)", ID::modo, 2 },
        { "below the range", "", R"(<PARAM id="umbral" value="-500"/>)", ID::umbral, -80 },
        { "NaN", "", R"(<PARAM id="reduccion" value="nan"/>)", ID::reduccion, -40 },
        { "off the step", "", R"(<PARAM id="umbral" value="-20.04"/>)", ID::umbral, -20.0f },
        { "bypass stays", "", R"(<PARAM id="bypass" value="0"/>)", ID::bypass, 1 },
        { "delta stays", "", R"(<PARAM id="delta" value="0"/>)", ID::delta, 1 },
    };
    for (const auto& c : cases)
    {
        const auto file = write ("case.vpreset", presetDoc (c.rootAttributes, c.children));
        VelmoraAudioProcessor p;
        setAllAwayFromDefaults (p);
        setPlain (p, ID::eqOn, 1.0f);
        setPlain (p, ID::bypass, 1.0f);
        setPlain (p, ID::delta, 1.0f);
        ASSERT_TRUE (p.loadUserPreset (file)) << c.what;
        EXPECT_NEAR (plain (p, c.id), c.expected, 1e-5f) << c.what;
    }
}

TEST_F (PresetFolder, UnusableFilesChangeNothing)
{
    juce::String deep;
    // 5000 nested VELMORA elements with matching closes, so the file is well formed but nested too
    // deep.
    for (int i = 0; i < 5000; ++i)
        deep << "<VELMORA>";
    for (int i = 0; i < 5000; ++i)
        deep << "</VELMORA>";
    struct Case
    {
        const char* what;
        juce::File file;
    };
    const Case cases[] = {
        { "missing", folder.getChildFile ("missing.vpreset") },
        { "a folder",
          [this]
          {
              auto f = folder.getChildFile ("dir.vpreset");
              f.createDirectory();
              return f;
          }() },
        { "empty", write ("empty.vpreset", "") },
        { "not XML", write ("text.vpreset", "umbral = -30") },
        { "another root", write ("other.vpreset", "<OTHER><PARAM id=\"umbral\" value=\"-30\"/></OTHER>") },
        { "malformed UTF-8",
          [this]
          {
              auto f = folder.getChildFile ("bytes.vpreset");
              const auto text =
                  presetDoc ("presetName=\"#\"", R"(<PARAM id="umbral" value="-30"/>)").replace ("#", "\x01");
              juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
              static_cast<char*> (bytes.getData())[text.indexOfChar (1)] = (char) 0xf5;
              f.replaceWithData (bytes.getData(), bytes.getSize());
              return f;
          }() },
        { "a processing instruction inside",
          write ("pi.vpreset", presetDoc ("", R"(<?pi x?>text<PARAM id="umbral" value="-30"/>)")) },
        { "a repeated attribute",
          write ("twice.vpreset", presetDoc ("", R"(<PARAM id="umbral" value="-30" value="-10"/>)")) },
        { "nested too deep", write ("deep.vpreset", deep) },
        { "too large", write ("large.vpreset", presetDoc ("", "") + juce::String::repeatedString (" ", 300000)) },
        { "an endless device", juce::File ("/dev/zero") },
    };
    for (const auto& c : cases)
    {
        VelmoraAudioProcessor p;
        // Preset 5 gives the name "Clean snare". The undo step opened here lets the test compare
        // canUndo before and after the failed load.
        p.loadFactoryPreset (5, true);
        setAllAwayFromDefaults (p);
        p.beginUndoTransaction();
        const auto before = allPlain (p);
        const auto stateBefore = saveState (p);
        const bool couldUndo = p.canUndo();

        // Each failed load must return false and leave the values, the full saved state, the name
        // and undo availability as they were.
        EXPECT_FALSE (p.loadUserPreset (c.file)) << c.what;
        EXPECT_EQ (allPlain (p), before) << c.what;
        EXPECT_EQ (p.getCurrentPresetName(), "Clean snare") << c.what;
        EXPECT_EQ (saveState (p), stateBefore) << c.what;
        EXPECT_EQ (p.canUndo(), couldUndo) << c.what;
    }
}

TEST_F (PresetFolder, FailedSaveLeavesTargetAndName)
{
    // A plain file stands where a folder is needed, so saving inside it cannot create the parent
    // folder.
    const auto blocker = write ("blocker", "a file where a folder should be");
    const auto occupied = folder.getChildFile ("occupied.vpreset");
    occupied.getChildFile ("inside").create();

    struct Case
    {
        const char* what;
        juce::File target;
    };
    std::vector<Case> cases { { "the folder cannot be made", blocker.getChildFile ("x.vpreset") },
                              { "a folder holds the target's name", occupied } };
    const auto readOnly = folder.getChildFile ("readonly");
    const auto kept = readOnly.getChildFile ("kept.vpreset");
    readOnly.createDirectory();
    kept.replaceWithText ("old contents");
    if (geteuid() != 0) // permissions do not stop root
    {
        readOnly.setReadOnly (true, false);
        cases.push_back ({ "the folder is read-only", kept });
    }

    for (const auto& c : cases)
    {
        const bool existed = c.target.exists();
        const auto contents = c.target.existsAsFile() ? c.target.loadFileAsString() : juce::String();
        VelmoraAudioProcessor p;
        p.loadFactoryPreset (0, true);
        EXPECT_FALSE (p.saveUserPreset (c.target)) << c.what;
        EXPECT_EQ (p.getCurrentPresetName(), "Vocal, soft expander") << c.what;
        EXPECT_EQ (c.target.exists(), existed) << c.what;
        if (c.target.existsAsFile())
        {
            EXPECT_EQ (c.target.loadFileAsString(), contents) << c.what;
        }
        // No file ending in ".part" may be left beside the target after a failed save.
        EXPECT_EQ (c.target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.part").size(), 0)
            << c.what;
    }
    // The folder that blocked the save keeps its contents.
    EXPECT_TRUE (occupied.getChildFile ("inside").existsAsFile());
    // Write permission is restored so the files inside can be removed afterwards.
    readOnly.setReadOnly (false, false);
}

TEST_F (PresetFolder, SaveReplacesAnExistingFileWhole)
{
    // The old file is about 18000 bytes, longer than a fresh save. The new file must still parse,
    // which shows no old bytes are left after it.
    const auto file = write ("same.vpreset", juce::String::repeatedString ("long old contents ", 1000));
    VelmoraAudioProcessor p;
    ASSERT_TRUE (p.saveUserPreset (file));
    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "same");
}

TEST_F (PresetFolder, ListingIsSortedWithoutCaseAndSkipsSubFolders)
{
    // Only .vpreset files directly in the folder count. notes.txt and the preset in the sub-folder
    // must be skipped.
    for (const char* name : { "c.vpreset", "B.vpreset", "a.vpreset", "notes.txt", "sub/d.vpreset" })
        write (name, presetDoc ("", ""));
    juce::StringArray names;
    for (const auto& f : listUserPresetFiles (folder))
        names.add (presetNameForFile (f));
    // Sorting ignores case, so "B" falls between "a" and "c".
    EXPECT_EQ (names, juce::StringArray ({ "a", "B", "c" }));
    EXPECT_TRUE (listUserPresetFiles (folder.getChildFile ("missing")).isEmpty());
}

TEST_F (PresetFolder, FolderIsUnderDocuments)
{
    EXPECT_EQ (folder, temp.folder.getChildFile ("Corvenal/Velmora/Presets"));
    EXPECT_FALSE (folder.exists()); // asking does not create it

    // With the override cleared, the folder must sit under the user's real documents folder.
    setDocumentsFolderForTesting ({});
    const auto real = VelmoraAudioProcessor::getUserPresetFolder();
    EXPECT_EQ (
        real,
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Corvenal/Velmora/Presets"));
}

TEST_F (PresetFolder, LoadsLeaveTheSlotsAlone)
{
    VelmoraAudioProcessor p;
    // Switching to slot 1 stores the current state in slot 0. The loads that follow must not touch
    // either slot or change the current slot.
    p.switchAbSlot (1);
    ASSERT_TRUE (p.getAbSlot (0).isValid());
    const auto slotA = p.getAbSlot (0).toXmlString();
    p.loadFactoryPreset (4, true);
    p.loadInitPreset();
    EXPECT_EQ (p.currentAbSlot.load(), 1);
    EXPECT_EQ (p.getAbSlot (0).toXmlString(), slotA);
    EXPECT_FALSE (p.getAbSlot (1).isValid());
}
