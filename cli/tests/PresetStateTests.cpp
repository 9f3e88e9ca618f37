/*
 * Tests how the renderer chooses a preset and how it saves and loads state, both in process
 * through renderFile and as a command through runRender. A factory preset can be named in English
 * or Spanish. A user preset can be given as a file path, or by name when it is in the preset
 * folder under the home passed to the run. --set settings apply on top of the preset or the loaded
 * state. restored() reads a file written by --save-state back into a fresh VelmoraAudioProcessor,
 * so the checks compare parameter values and the current preset name taken from what reached the
 * disk. Bad presets or states must fail with one message line, a non-zero exit and an unchanged
 * folder.
 */
#include "TestHelpers.h"

#include "cli/Render.h"
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"
#include "processor/State.h"

#include <gtest/gtest.h>

namespace velmora::cli::test
{
namespace
{
    // The sample rate used for every input written here.
    constexpr double rate = 48000.0;

    /** A 1 kHz tone at -30 dB: open at the default threshold, shut by a higher one. */
    juce::AudioBuffer<float> quietTone (int length)
    {
        // Peak amplitude 0.03 is 20·log10(0.03) ≈ -30.5 dB. At 48 kHz, one period of the 1 kHz
        // tone is 48 samples.
        juce::AudioBuffer<float> b (2, length);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i,
                             0.03f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
        return b;
    }

    juce::MemoryBlock loadBytes (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        // EXPECT rather than ASSERT, so the helper can still return a value. A file that fails to
        // load gives an empty block and a reported failure.
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        return bytes;
    }

    /** A new processor restored from a file written by --save-state. */
    std::unique_ptr<VelmoraAudioProcessor> restored (const juce::File& stateFile)
    {
        const auto bytes = loadBytes (stateFile);
        // First checks that the bytes decode as a state block whose XML gives a valid state tree,
        // then restores them through setStateInformation, as a host would. The restore runs even
        // when the check fails, so later expectations still report.
        auto xml = readStateBlock (bytes.getData(), (int) bytes.getSize());
        EXPECT_TRUE (xml != nullptr && stateTreeFromXml (*xml).isValid());
        auto p = std::make_unique<VelmoraAudioProcessor>();
        p->setStateInformation (bytes.getData(), (int) bytes.getSize());
        return p;
    }

    float plain (VelmoraAudioProcessor& p, const char* id)
    {
        // The raw value is in the parameter's own units (dB, ms and so on), not the normalised 0
        // to 1.
        return p.parameterState.getRawParameterValue (id)->load();
    }

    float defaultOf (VelmoraAudioProcessor& p, const char* id)
    {
        auto* param = p.parameterState.getParameter (id);
        // The default is stored normalised, so it is converted to the same units plain() returns.
        return param->convertFrom0to1 (param->getDefaultValue());
    }

    void expectFactoryValues (VelmoraAudioProcessor& p, int index)
    {
        // Only the parameters the preset lists are checked. The 1e-4 tolerance absorbs the
        // rounding of the normalised round trip.
        for (const auto& [param, value] : factoryPresets()[(size_t) index].settings)
            EXPECT_NEAR (plain (p, parameterId (param)), value, 1.0e-4f) << parameterId (param);
    }

    bool isOneMessageLine (const std::string& err)
    {
        // The message must start with the program prefix and hold exactly one newline.
        return err.rfind ("velmora-render: ", 0) == 0 && std::count (err.begin(), err.end(), '\n') == 1;
    }

    juce::File presetFolderUnder (const juce::File& home)
    {
        // The folder under a home where the renderer finds user presets given by name, and where
        // it lists them.
        return home.getChildFile ("Documents/Corvenal/Velmora/Presets");
    }

    /** Saves a user preset with a few values away from their defaults. */
    void saveUserPreset (const juce::File& file)
    {
        VelmoraAudioProcessor p;
        // -17 dB and 333 ms differ from the defaults, so a restored preset shows whether it was
        // really applied.
        p.parameterState.getParameter (ID::umbral)
            ->setValueNotifyingHost (p.parameterState.getParameter (ID::umbral)->convertTo0to1 (-17.0f));
        p.parameterState.getParameter (ID::release)
            ->setValueNotifyingHost (p.parameterState.getParameter (ID::release)->convertTo0to1 (333.0f));
        // The folder is made first, so a preset can be saved into a new path.
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (p.saveUserPreset (file));
    }
} // namespace

//==============================================================================
TEST (RenderPresets, FactoryPresetByEitherNameThenSettingsOnTop)
{
    struct Case
    {
        const char* typed;
        int index;
        bool english; // the stored name's language follows what was typed
        std::vector<ParameterSetting> settings;
    };
    // Matching ignores letter case and surrounding spaces, as "voz, EXPANDER suave" and "  dry
    // kick " show. index is the preset's position in the factory list. The last row applies
    // settings on top of a Spanish-named preset.
    const Case cases[] {
        { "Vocal, soft expander", 0, true, {} },
        { "voz, EXPANDER suave", 0, false, {} },
        { "Guitarra ruidosa", 1, false, {} },
        { "  dry kick ", 4, true, {} },
        { "Tarola con golpes suaves", 6, false, {} },
        { "Toms", 7, true, {} },
        { "Bombo seco", 4, false, { { "umbral", "-10" }, { "sangrado", "0" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        TempFolder tmp;
        RenderOptions options;
        options.input = tmp.folder.getChildFile ("in.wav");
        writeAudio (options.input, quietTone (2400), rate);
        options.preset = c.typed;
        options.settings = c.settings;
        options.saveState = tmp.folder.getChildFile ("saved.state");
        // renderFile runs in this process and reports the name it resolved.
        const auto result = renderFile (options);
        EXPECT_EQ (result.presetName, VelmoraAudioProcessor::getFactoryPresetName (c.index, c.english));

        const auto p = restored (options.saveState);
        // The name stored in the saved state matches what renderFile reported, in the language
        // that was typed.
        EXPECT_EQ (p->getCurrentPresetName(), VelmoraAudioProcessor::getFactoryPresetName (c.index, c.english));
        if (c.settings.empty())
        {
            expectFactoryValues (*p, c.index);
            // Init ran first: what the preset does not list is at its default.
            EXPECT_EQ (plain (*p, ID::salida), defaultOf (*p, ID::salida));
        }
        else
        {
            // The --set values win over the preset's own values.
            EXPECT_NEAR (plain (*p, ID::umbral), -10.0f, 1.0e-4f);
            EXPECT_NEAR (plain (*p, ID::sangrado), 0.0f, 1.0e-4f);
            // largo is not among the settings, so it keeps 250 from the preset and the Init
            // values.
            EXPECT_NEAR (plain (*p, ID::largo), 250.0f, 1.0e-4f);
        }
    }
}

// A first render saves bypass=1 and salida=6 over "Noisy guitar". A second loads that state and
// picks "init": every other parameter returns to its default, bypass stays on, and the saved state
// carries no preset name even though renderFile reports "Init".
TEST (RenderPresets, InitAfterAStateKeepsOnlyBypass)
{
    TempFolder tmp;
    RenderOptions first;
    first.input = tmp.folder.getChildFile ("in.wav");
    writeAudio (first.input, quietTone (2400), rate);
    first.preset = "Noisy guitar";
    first.settings = { { "bypass", "1" }, { "salida", "6" } };
    first.saveState = tmp.folder.getChildFile ("first.state");
    renderFile (first);

    // A copy, so the second render keeps the same input.
    RenderOptions second = first;
    second.state = first.saveState;
    second.preset = "init";
    second.settings = {};
    second.saveState = tmp.folder.getChildFile ("second.state");
    EXPECT_EQ (renderFile (second).presetName, "Init");

    const auto p = restored (second.saveState);
    // After init the stored current preset name is empty, while the reported name above is "Init".
    EXPECT_EQ (p->getCurrentPresetName(), "");
    // bypass comes through from the loaded state, even though init reset the other parameters.
    EXPECT_EQ (plain (*p, ID::bypass), 1.0f);
    for (const auto* id : { ID::salida, ID::umbral, ID::reduccion, ID::ratio, ID::release })
        EXPECT_EQ (plain (*p, id), defaultOf (*p, id)) << id;
}

// A user preset given by a path relative to the working folder, or by name in the folder under
// home. By name, letter case does not matter and the .vpreset extension may be given or left out.
TEST (RenderPresets, UserPresetByPathOrByNameInTheUserFolder)
{
    TempFolder tmp, home;
    writeAudio (tmp.folder.getChildFile ("in.wav"), quietTone (2400), rate);
    saveUserPreset (tmp.folder.getChildFile ("mine/Loose Kick.vpreset"));
    saveUserPreset (presetFolderUnder (home.folder).getChildFile ("Room Kick.vpreset"));

    struct Case
    {
        const char* typed;
        const char* name;
    };
    const Case cases[] {
        { "mine/Loose Kick.vpreset", "Loose Kick" },
        { "Room Kick", "Room Kick" },
        { "room kick", "Room Kick" },
        { "Room Kick.vpreset", "Room Kick" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const auto stateFile = tmp.folder.getChildFile ("saved.state");
        // The third argument gives the run its home folder, which decides where named user presets
        // are looked for.
        const auto r = runRender ({ "in.wav", "-o", "out.wav", "--preset", c.typed, "--save-state", "saved.state" },
                                  tmp.folder, home.folder);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        // stdout reports the resolved preset on a "preset: " line.
        EXPECT_NE (r.out.find (std::string ("preset: ") + c.name + "\n"), std::string::npos) << r.out;
        const auto p = restored (stateFile);
        EXPECT_EQ (p->getCurrentPresetName(), c.name);
        EXPECT_NEAR (plain (*p, ID::umbral), -17.0f, 1.0e-4f);
        // A looser tolerance than for umbral, since 333 is larger and the normalised round trip
        // loses more absolute precision there.
        EXPECT_NEAR (plain (*p, ID::release), 333.0f, 1.0e-3f);
    }
}

//==============================================================================
TEST (RenderState, SavedStateRestoresTheSameStateAndAudio)
{
    TempFolder tmp, home;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("in.wav"), quietTone (24000), rate);

    // A preset, two --set overrides and a saved state all in one run, giving a.state something to
    // restore.
    const auto first = runRender ({ "in.wav", "-o", "a.wav", "--preset", "Add punch", "--set", "umbral=-20", "--set",
                                    "lookahead=2", "--save-state", "a.state" },
                                  dir, home.folder);
    ASSERT_EQ (first.exitCode, 0) << first.err;
    EXPECT_NE (first.out.find ("state: wrote " + dir.getChildFile ("a.state").getFullPathName().toStdString()),
               std::string::npos)
        << first.out;
    // Renders from a.state alone and saves it again as b.state.
    const auto second = runRender ({ "in.wav", "-o", "b.wav", "--state", "a.state", "--save-state", "b.state" }, dir,
                                   home.folder);
    ASSERT_EQ (second.exitCode, 0) << second.err;
    // lookahead=2 gives 480 samples of latency (10 ms at 48 kHz), showing the setting came through
    // the state.
    EXPECT_EQ (printedLatency (second.out), 480);
    // Loading then saving gives the same bytes, and the audio matches as well.
    EXPECT_TRUE (loadBytes (dir.getChildFile ("a.state")) == loadBytes (dir.getChildFile ("b.state")));
    EXPECT_TRUE (loadBytes (dir.getChildFile ("a.wav")) == loadBytes (dir.getChildFile ("b.wav")));

    // The same render without the state sounds different, so the equality above says something.
    ASSERT_EQ (runRender ({ "in.wav", "-o", "c.wav" }, dir, home.folder).exitCode, 0);
    // Without the state, the same input renders differently, so the equal audio above really
    // depended on the state.
    EXPECT_FALSE (loadBytes (dir.getChildFile ("a.wav")) == loadBytes (dir.getChildFile ("c.wav")));

    // --set overrides the state, and a state may be saved over the one it was loaded from.
    const auto third = runRender (
        { "in.wav", "-o", "d.wav", "--state", "b.state", "--set", "umbral=-50", "--save-state", "b.state" }, dir,
        home.folder);
    ASSERT_EQ (third.exitCode, 0) << third.err;
    // b.state was read by the third run and written again by it. Restoring it shows the new
    // umbral.
    const auto p = restored (dir.getChildFile ("b.state"));
    EXPECT_NEAR (plain (*p, ID::umbral), -50.0f, 1.0e-4f);
    // subida was not set on the command line, so it keeps its value from the loaded state.
    EXPECT_NEAR (plain (*p, ID::subida), 6.0f, 1.0e-4f);
    EXPECT_EQ (p->getCurrentPresetName(), "Add punch");
    // No temporary file remains, and no other file appears.
    EXPECT_EQ (listFolder (dir).joinIntoString ("|"), "a.state|a.wav|b.state|b.wav|c.wav|d.wav|in.wav");
}

// Fixtures: a preset file of another kind, a folder named like a preset, a text file named like a
// state, and real state blocks saved as state.wav, cut in half, padded to 300 KiB, or holding
// another root element.
TEST (RenderState, BadPresetOrStateFailsWithNothingWritten)
{
    TempFolder tmp, home;
    const auto& dir = tmp.folder;
    writeAudio (dir.getChildFile ("in.wav"), quietTone (2400), rate);
    dir.getChildFile ("junk.vpreset").replaceWithText ("<NOT-VELMORA/>");
    dir.getChildFile ("folder.vpreset").createDirectory();
    dir.getChildFile ("junk.state").replaceWithText ("not a state block");
    {
        VelmoraAudioProcessor p;
        juce::MemoryBlock block;
        p.getStateInformation (block);
        dir.getChildFile ("state.wav").replaceWithData (block.getData(), block.getSize());
        dir.getChildFile ("cut.state").replaceWithData (block.getData(), block.getSize() / 2);
        // A good block followed by more than any state holds: the size alone refuses it.
        block.setSize (300 * 1024, true);
        dir.getChildFile ("padded.state").replaceWithData (block.getData(), block.getSize());
        block.reset();
        // A well-formed binary XML block whose root is not the renderer's, so the root element
        // alone must cause the refusal.
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER"), block);
        dir.getChildFile ("other.state").replaceWithData (block.getData(), block.getSize());
    }
    const auto before = snapshot (dir);

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    // In "bad state before a good preset", the state's error is reported even though the preset
    // named after it is valid. In "output over the state", the same state.wav is both read with
    // --state and named as the output.
    const Case cases[] {
        { "unknown preset name", { "--preset", "Bombo hueco" }, "unknown preset 'Bombo hueco'" },
        { "missing preset file", { "--preset", "nope.vpreset" }, "cannot read the preset" },
        { "missing preset path", { "--preset", "sub/Kick" }, "no such file" },
        { "preset file of another kind", { "--preset", "junk.vpreset" }, "not a Velmora preset file" },
        { "preset is a folder", { "--preset", "folder.vpreset" }, "it is a folder" },
        { "empty preset name", { "--preset", "" }, "empty preset name" },
        { "missing state", { "--state", "nope.state" }, "no such file" },
        { "state file of another kind", { "--state", "junk.state" }, "not a saved Velmora state" },
        { "truncated state", { "--state", "cut.state" }, "not a saved Velmora state" },
        { "state of another plug-in", { "--state", "other.state" }, "not a saved Velmora state" },
        { "state far larger than any", { "--state", "padded.state" }, "too large for a saved state" },
        { "state is a folder", { "--state", "folder.vpreset" }, "it is a folder" },
        { "bad state before a good preset",
          { "--state", "junk.state", "--preset", "Toms" },
          "not a saved Velmora state" },
        { "saving over the input", { "--save-state", "in.wav" }, "refusing to overwrite the input" },
        { "saving over the output",
          { "-o", "out.wav", "--save-state", "out.wav" },
          "refusing to overwrite the output" },
        { "saving as a preset file", { "--save-state", "x.vpreset" }, "a saved state is no preset file" },
        { "saving into a missing folder", { "--save-state", "nowhere/x.state" }, "does not exist" },
        { "output over the state", { "--state", "state.wav", "-o", "state.wav" }, "refusing to overwrite the state" },
        { "list with a value", { "--list-presets=1" }, "--list-presets takes no value" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<std::string> args { "in.wav" };
        args.insert (args.end(), c.args.begin(), c.args.end());
        // Each case runs with an empty home, so nothing may be made there either, not even the
        // preset folder.
        const auto r = runRender (args, dir, home.folder);
        EXPECT_NE (r.exitCode, 0);
        EXPECT_TRUE (isOneMessageLine (r.err)) << r.err;
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
        EXPECT_EQ (r.out, "");
        // Nothing in the working folder may change, the fixtures included.
        EXPECT_EQ (snapshot (dir), before);
        EXPECT_EQ (snapshot (home.folder), "");
    }
}

//==============================================================================
TEST (RenderPresets, ListShowsFactoryAndUserPresetsWithoutRendering)
{
    // Two user presets and a non-preset file in the user folder, so the test can check which files
    // are listed.
    TempFolder tmp, home;
    const auto folder = presetFolderUnder (home.folder);
    saveUserPreset (folder.getChildFile ("b kick.vpreset"));
    saveUserPreset (folder.getChildFile ("A Snare.vpreset"));
    folder.getChildFile ("notes.txt").replaceWithText ("not a preset");

    // Listing needs no input and renders nothing.
    const auto r = runRender ({ "--list-presets" }, tmp.folder, home.folder);
    EXPECT_EQ (r.exitCode, 0);
    EXPECT_EQ (r.err, "");
    for (int i = 0; i < VelmoraAudioProcessor::getFactoryPresetCount(); ++i)
    {
        const auto en = VelmoraAudioProcessor::getFactoryPresetName (i, true).toStdString();
        const auto es = VelmoraAudioProcessor::getFactoryPresetName (i, false).toStdString();
        // Each factory entry starts on its own line with its one-based number right-aligned in
        // four columns, two spaces, then the English name.
        const auto line = r.out.find ("\n" + juce::String (i + 1).paddedLeft (' ', 4).toStdString() + "  " + en);
        ASSERT_NE (line, std::string::npos) << en;
        // The Spanish name must come later on the same line as the English one.
        EXPECT_LT (r.out.find (es, line), r.out.find ('\n', line + 1)) << es;
    }
    EXPECT_EQ (r.out.find ("\n   9  "), std::string::npos);
    const auto userPart = r.out.substr (
        r.out.find ("User presets in " + folder.getFullPathName().toStdString() + ":\n"));
    EXPECT_NE (userPart.find ("A Snare\n"), std::string::npos) << r.out;
    // A Snare is listed before b kick.
    EXPECT_LT (userPart.find ("A Snare\n"), userPart.find ("b kick\n")) << r.out;
    // Only preset files are listed, so notes.txt does not appear.
    EXPECT_EQ (userPart.find ("notes"), std::string::npos) << r.out;
    // Listing writes nothing into the working folder.
    EXPECT_EQ (listFolder (tmp.folder).size(), 0);

    TempFolder emptyHome;
    const auto none = runRender ({ "--list-presets" }, tmp.folder, emptyHome.folder);
    EXPECT_EQ (none.exitCode, 0);
    // With no user presets, the user heading ends in ": none".
    EXPECT_NE (none.out.find (": none\n"), std::string::npos) << none.out;
    // Listing from an empty home does not create the preset folder.
    EXPECT_EQ (listFolder (emptyHome.folder).size(), 0);
}
} // namespace velmora::cli::test
