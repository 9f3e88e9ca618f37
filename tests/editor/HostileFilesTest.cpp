// Preset folders and settings files as users, other programs and crashes leave them, met through
// the editor: what the menu lists, the one line the user reads, and that nothing on disk changes
// but what the user asked for.
#include "ContentTestSupport.h"

#include "../support/HostileFiles.h"
#include "editor/PresetMenu.h"
#include "processor/Presets.h"
#include "processor/UserFiles.h"

#include <chrono>
#include <csignal>
#include <sys/resource.h>

using namespace velmora;
using namespace velmora::contenttest;
using namespace velmora::test;

namespace
{
// Read once at start-up; steps that rely on chmod denying access are skipped when it is true.
const bool runningAsRoot = ::geteuid() == 0; // permissions do not stop root

/** A documents folder of the test's own, with its presets folder made. */
struct HostileRig : EditorRig
{
    // English by default so notices compare against English texts. The documents folder is
    // redirected to this rig's temporary folder before the presets folder under it is made.
    HostileRig()
    {
        setEnglish (true);
        setDocumentsFolderForTesting (documents);
        folder().createDirectory();
    }

    // Write permission is given back first, since a test may leave the presets folder at 0555 and
    // its entries could not be removed otherwise.
    ~HostileRig()
    {
        setDocumentsFolderForTesting ({});
        ::chmod (pathOf (folder()).c_str(), 0755);
        removeTree (documents);
    }

    // Asked of the processor each time, so it follows whatever documents folder is set for
    // testing.
    juce::File folder() const { return VelmoraAudioProcessor::getUserPresetFolder(); }

    juce::File preset (const char* name) const { return folder().getChildFile (name); }

    // Written by a separate processor so the rig's own parameters stay as they are; the threshold
    // marks which save a file came from. EXPECT is used rather than ASSERT because gtest's fatal
    // assertions need a function returning void.
    juce::File savedPreset (const char* name, float threshold)
    {
        VelmoraAudioProcessor other;
        setPlain (other, ID::umbral, threshold);
        EXPECT_TRUE (other.saveUserPreset (preset (name)));
        return preset (name);
    }

    // Keeps the text of items numbered firstUserItem or above, the ones the tests expect to be
    // preset names; the files array the menu fills is not read.
    juce::StringArray menuTexts()
    {
        juce::Array<juce::File> files;
        juce::StringArray texts;
        const auto menu = content().buildPresetMenu (files);
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID >= VelmoraContent::firstUserItem)
                texts.add (it.getItem().text);
        return texts;
    }

    // Named after the process: ctest runs these tests side by side.
    juce::File documents = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getNonexistentChildFile ("velmora-hostile-" + juce::String (::getpid()) + "-", "",
                                                         false);
};

} // namespace

TEST (HostileFiles, TheMenuListsOnlyPresetsItCanRead)
{
    HostileRig rig;
    // Two readable presets, one with an upper-case extension. After them come entries the menu
    // must leave out: an overlong name, a raw-byte name, a pipe, links to a device, to nothing and
    // to themselves, and a folder.
    rig.savedPreset ("Good.vpreset", -20.0f);
    rig.savedPreset ("Shouting.VPRESET", -21.0f);
    ASSERT_TRUE (makeFileWithRawName (rig.folder(), overlongPresetName(), "<VELMORA/>"));
    ASSERT_TRUE (makeFileWithRawName (rig.folder(), "Latin1 \xf1.vpreset", "<VELMORA/>"));
    ASSERT_TRUE (makeFifo (rig.preset ("Pipe.vpreset")));
    ASSERT_TRUE (makeLink (rig.preset ("Zero.vpreset"), "/dev/zero"));
    ASSERT_TRUE (makeLink (rig.preset ("Dangling.vpreset"), "nowhere.vpreset"));
    ASSERT_TRUE (makeLink (rig.preset ("Loop.vpreset"), "Loop.vpreset"));
    ASSERT_TRUE (makeLink (rig.preset ("Linked.vpreset"), "Good.vpreset"));
    ASSERT_TRUE (rig.preset ("Folder.vpreset").createDirectory());
    // Snapshot taken before the menu is built, so any file the menu or the save item creates or
    // alters shows in the difference.
    const auto before = snapshotTree (rig.documents);

    // Names come without their extension. The upper-case one is listed, and so is the link that
    // reaches a regular file.
    EXPECT_EQ (rig.menuTexts().joinIntoString ("|"), "Good|Linked|Shouting");
    EXPECT_EQ (rig.content().getNoticeText(), "");

    // Saving opens the desktop's dialog, or, where the framework's own browser would have to list
    // the folder, says why it cannot.
    rig.content().handlePresetMenuResult (VelmoraContent::saveItem, {});
    // Lets any asynchronous work the save item started run before its outcome is checked.
    pumpMessages();
    if (juce::FileChooser::isPlatformDialogAvailable())
        EXPECT_NE (rig.content().getSaveDialog(), nullptr);
    else
        EXPECT_EQ (rig.content().getNoticeText(),
                   "A file in the presets folder has an unreadable name: rename or remove it to save here.");
    EXPECT_EQ (treeDifference (before, snapshotTree (rig.documents)), "");
}

TEST (HostileFiles, LoadsThatFailSayWhyInOneLineAndChangeNothing)
{
    HostileRig rig;
    // The PARAM tag is never closed, so the file does not parse.
    const auto bad = rig.preset ("Bad.vpreset");
    bad.replaceWithText ("<VELMORA><PARAM id=\"umbral\" value=\"-30\"</VELMORA>");
    // 300 << 20 bytes is 300 MiB, large enough for the too-large notice.
    ASSERT_TRUE (makeSparseFile (rig.preset ("Huge.vpreset"), 300 << 20));
    ASSERT_TRUE (makeFifo (rig.preset ("Pipe.vpreset")));
    ASSERT_TRUE (makeLink (rig.preset ("Zero.vpreset"), "/dev/zero"));
    // Saved normally, then made unreadable to everyone with mode 0.
    const auto locked = rig.savedPreset ("Locked.vpreset", -20.0f);
    ::chmod (pathOf (locked).c_str(), 0);

    struct Row
    {
        const char* file;
        const char* english;
        const char* spanish;
        bool skipAsRoot = false;
    };
    // Gone.vpreset is never created, so its row stands for a file removed after the menu listed
    // it.
    const Row rows[] = {
        { "Bad.vpreset", "Could not load “Bad”: it is not a Velmora preset, or it is damaged.",
          "No se pudo cargar «Bad»: no es un preset de Velmora, o está dañado." },
        { "Huge.vpreset", "Could not load “Huge”: the file is too large.",
          "No se pudo cargar «Huge»: el archivo es demasiado grande." },
        { "Pipe.vpreset", "Could not load “Pipe”: it is not a regular file.",
          "No se pudo cargar «Pipe»: no es un archivo normal." },
        { "Zero.vpreset", "Could not load “Zero”: it is not a regular file.",
          "No se pudo cargar «Zero»: no es un archivo normal." },
        { "Gone.vpreset", "Could not load “Gone”: the file no longer exists.",
          "No se pudo cargar «Gone»: el archivo ya no existe." },
        { "Locked.vpreset", "Could not load “Locked”: permission to read it is denied.",
          "No se pudo cargar «Locked»: no hay permiso para leerlo.", true },
    };
    for (const auto& row : rows)
        for (const bool english : { true, false })
        {
            SCOPED_TRACE (row.file);
            if (row.skipAsRoot && runningAsRoot)
                continue;
            setEnglish (english);
            // Each pass starts from a threshold no preset here carries, so a partly applied load
            // would show in the state.
            setPlain (rig.processor, ID::umbral, -44.0f);
            const auto before = snapshotTree (rig.documents);
            const auto stateBefore = rig.processor.parameterState.copyState().toXmlString();

            // As if the file had been listed when the menu opened.
            const juce::Array<juce::File> listed { rig.preset (row.file) };
            EXPECT_TRUE (
                finishesPromptly ([&] { rig.content().handlePresetMenuResult (1000, listed); }, rig.preset (row.file)));
            EXPECT_EQ (rig.content().getNoticeText(), juce::String::fromUTF8 (english ? row.english : row.spanish));
            // Dismissing must clear the notice, so no message carries over into the next row or
            // language.
            rig.content().answerNotice (true);
            EXPECT_EQ (rig.content().getNoticeText(), "");

            EXPECT_EQ (rig.processor.parameterState.copyState().toXmlString(), stateBefore);
            EXPECT_EQ (treeDifference (before, snapshotTree (rig.documents)), "");
        }
}

TEST (HostileFiles, SavesThatFailSayWhyAndLeaveWhatWasSaved)
{
    HostileRig rig;
    const auto good = rig.savedPreset ("Good.vpreset", -20.0f);
    ASSERT_TRUE (makeFifo (rig.preset ("Pipe.vpreset")));
    const auto longName = juce::String::repeatedString ("x", 300);
    // Built whole because the notice quotes all 300 characters. A row below keeps a pointer into
    // it, valid while longNameNotice lives.
    const auto longNameNotice = juce::String::fromUTF8 ("Could not save “") + longName
                                + juce::String::fromUTF8 ("”: the name is too long.");

    struct Row
    {
        const char* what;
        juce::File chosen;
        const char* notice;
        bool confirm = false; // a question comes first, answered Replace
    };
    // The first three resolve outside the presets folder, one of them through '..'. Pipe.vpreset
    // already exists, so the replace question comes before the failure.
    const Row rows[] = {
        { "a typed folder", rig.folder().getChildFile ("a/b"),
          "Could not save “b”: presets are saved in the presets folder." },
        { "a typed way up", rig.folder().getChildFile ("../Up"),
          "Could not save “Up”: presets are saved in the presets folder." },
        { "another folder", rig.documents.getChildFile ("Elsewhere"),
          "Could not save “Elsewhere”: presets are saved in the presets folder." },
        { "a name too long", rig.folder().getChildFile (longName), longNameNotice.toRawUTF8() },
        { "a pipe in the way", rig.folder().getChildFile ("Pipe"), "Could not save “Pipe”: it is not a regular file.",
          true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto before = snapshotTree (rig.documents);
        const auto nameBefore = rig.processor.getCurrentPresetName();
        // The chosen file goes straight in as the dialog's result and must return without hanging
        // on the pipe.
        EXPECT_TRUE (finishesPromptly ([&] { rig.content().handleSaveDialogResult (row.chosen); }));
        if (row.confirm)
        {
            EXPECT_TRUE (rig.content().getNoticeText().endsWith ("already exists. Replace it?"));
            EXPECT_TRUE (finishesPromptly ([&] { rig.content().answerNotice (true); }));
        }
        EXPECT_EQ (rig.content().getNoticeText(), juce::String::fromUTF8 (row.notice));
        rig.content().answerNotice (true);
        EXPECT_EQ (rig.processor.getCurrentPresetName(), nameBefore);
        EXPECT_EQ (treeDifference (before, snapshotTree (rig.documents)), "");
    }
    // Nothing may be made on the way: no folder a, and no Up.vpreset beside the presets folder,
    // where ../Up would land.
    EXPECT_FALSE (rig.folder().getChildFile ("a").exists());
    EXPECT_FALSE (rig.documents.getChildFile ("Corvenal/Velmora/Up.vpreset").exists());
    EXPECT_TRUE (good.existsAsFile());
}

TEST (HostileFiles, AFullDiskOrAReadOnlyFolderKeepsTheOldFile)
{
    HostileRig rig;
    const auto good = rig.savedPreset ("Good.vpreset", -20.0f);
    const auto before = snapshotTree (rig.documents);
    setPlain (rig.processor, ID::umbral, -33.0f);

    {
        // Any one file may grow to 100 bytes: the write fails as it does when the disk is full.
        rlimit previous {};
        ::getrlimit (RLIMIT_FSIZE, &previous);
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; with it
        // ignored, the write fails with EFBIG instead. Limit and handler are put back straight
        // after the one save.
        const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit small = previous;
        // Only the soft limit shrinks; the hard limit stays, so the old soft value can be
        // restored.
        small.rlim_cur = 100;
        ::setrlimit (RLIMIT_FSIZE, &small);
        rig.content().handleSaveDialogResult (rig.folder().getChildFile ("Full"));
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    EXPECT_EQ (rig.content().getNoticeText(), juce::String::fromUTF8 ("Could not save “Full”: the disk is full."));
    rig.content().answerNotice (true);
    // No partial Full.vpreset and no leftover temporary file may remain.
    EXPECT_EQ (treeDifference (before, snapshotTree (rig.documents)), "");

    // 0555 keeps the folder listable but not writable; root would write anyway.
    if (! runningAsRoot)
    {
        ::chmod (pathOf (rig.folder()).c_str(), 0555);
        rig.content().handleSaveDialogResult (rig.folder().getChildFile ("New"));
        EXPECT_EQ (rig.content().getNoticeText(),
                   juce::String::fromUTF8 ("Could not save “New”: the folder does not allow writing."));
        rig.content().answerNotice (true);
        ::chmod (pathOf (rig.folder()).c_str(), 0755);
        EXPECT_EQ (treeDifference (before, snapshotTree (rig.documents)), "");
    }
}

TEST (HostileFiles, ANameThatExistsOnceTheExtensionIsAddedIsAskedAbout)
{
    HostileRig rig;
    const auto good = rig.savedPreset ("Good.vpreset", -20.0f);
    const auto before = snapshotTree (rig.documents);
    // A new threshold, so a replaced file can be told from the old one by its -33.0.
    setPlain (rig.processor, ID::umbral, -33.0f);

    // Answered as a user does, by the window's own buttons.
    auto click = [&rig] (const char* button)
    {
        // Keeps the last alert window found among the desktop's components. An ASSERT failure here
        // returns from the lambda only, not from the test.
        juce::AlertWindow* window = nullptr;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* w = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                window = w;
        ASSERT_NE (window, nullptr);
        window->triggerButtonClick (button);
        // Pumps messages up to 500 times with 2 ms sleeps, stopping early once the notice is
        // cleared.
        for (int i = 0; i < 500 && rig.content().getNoticeText().isNotEmpty(); ++i)
        {
            pumpMessages();
            juce::Thread::sleep (2);
        }
    };
    // "Good" has no extension; once .vpreset is added it names the existing file, hence the
    // question.
    rig.content().handleSaveDialogResult (rig.folder().getChildFile ("Good"));
    EXPECT_EQ (rig.content().getNoticeText(), juce::String::fromUTF8 ("“Good” already exists. Replace it?"));
    click ("Cancel");
    EXPECT_EQ (rig.content().getNoticeText(), "");
    EXPECT_EQ (treeDifference (before, snapshotTree (rig.documents)), "");

    rig.content().handleSaveDialogResult (rig.folder().getChildFile ("Good"));
    click ("Replace");
    EXPECT_EQ (rig.content().getNoticeText(), "");
    EXPECT_TRUE (good.loadFileAsString().contains ("value=\"-33.0\""));
    EXPECT_EQ (rig.processor.getCurrentPresetName(), "Good");

    // The dialog asked about a name typed whole: no second question.
    setPlain (rig.processor, ID::umbral, -34.0f);
    rig.content().handleSaveDialogResult (good);
    EXPECT_EQ (rig.content().getNoticeText(), "");
    EXPECT_TRUE (good.loadFileAsString().contains ("value=\"-34.0\""));
}

TEST (HostileFiles, ReplacingALinkedOrReadOnlyPresetKeepsTheLinkAndTheMode)
{
    HostileRig rig;
    const auto shared = rig.documents.getChildFile ("shared");
    shared.createDirectory();
    const auto real = shared.getChildFile ("Real.vpreset");
    real.replaceWithText ("old");
    // From the presets folder, three levels up reach the documents folder, where shared was made.
    ASSERT_TRUE (makeLink (rig.preset ("Linked.vpreset"), "../../../shared/Real.vpreset"));
    const auto readOnly = rig.savedPreset ("ReadOnly.vpreset", -20.0f);
    ::chmod (pathOf (readOnly).c_str(), 0444);

    setPlain (rig.processor, ID::umbral, -33.0f);
    // Both files already exist, yet no question may come, since the full file names are given.
    for (auto* name : { "Linked.vpreset", "ReadOnly.vpreset" })
    {
        rig.content().handleSaveDialogResult (rig.preset (name));
        EXPECT_EQ (rig.content().getNoticeText(), "") << name;
    }
    EXPECT_TRUE (rig.preset ("Linked.vpreset").isSymbolicLink());
    // The save went through the link into its target and is named after the link.
    EXPECT_TRUE (real.loadFileAsString().contains ("presetName=\"Linked\""));
    struct stat info
    {
    };
    ASSERT_EQ (::stat (pathOf (readOnly).c_str(), &info), 0);
    // The replaced file keeps its read-only mode while taking the new content.
    EXPECT_EQ (info.st_mode & 0777, 0444u);
    EXPECT_TRUE (readOnly.loadFileAsString().contains ("value=\"-33.0\""));
}

TEST (HostileFiles, AStoredNameNeverProposesAPath)
{
    HostileRig rig;
    // Stored names and the file offered for each. Separators become '-', while '..' and a lone
    // space fall back to Preset.
    const std::pair<const char*, const char*> cases[] {
        { "../../../../tmp/x", "..-..-..-..-tmp-x.vpreset" },
        { "..", "Preset.vpreset" },
        { " ", "Preset.vpreset" },
        { "Kick / Snare", "Kick - Snare.vpreset" },
    };
    for (const auto& [stored, proposed] : cases)
    {
        rig.processor.parameterState.state.setProperty ("presetName", stored, nullptr);
        // The offered file must stay directly in the presets folder whatever the stored name
        // holds.
        EXPECT_EQ (rig.content().proposedPresetFile(), rig.folder().getChildFile (proposed)) << stored;
    }
}

TEST (HostileFiles, TemporaryFilesLeftByAKilledSaveAreCleanedAndFreshOnesKept)
{
    HostileRig rig;
    // Two naming forms of temporary file, both aged an hour, plus a fresh one of the first form;
    // one save must remove only the aged ones.
    const auto stale = rig.preset (".velmora-abcdefgh.part");
    const auto staleOldStyle = rig.preset (".Kick.vpreset.part");
    const auto fresh = rig.preset (".velmora-12345678.part");
    for (const auto& f : { stale, staleOldStyle, fresh })
        f.replaceWithText ("half a preset");
    makeOld (stale, 3600);
    makeOld (staleOldStyle, 3600);

    rig.content().handleSaveDialogResult (rig.folder().getChildFile ("Mine"));
    EXPECT_FALSE (stale.exists());
    EXPECT_FALSE (staleOldStyle.exists());
    EXPECT_TRUE (fresh.exists());
    EXPECT_TRUE (rig.preset ("Mine.vpreset").existsAsFile());
}

TEST (HostileFiles, OpeningTheFolderRunsNoShell)
{
    HostileRig rig;
    // A stand-in for the desktop's opener that writes down what it was given.
    const auto bin = rig.documents.getChildFile ("bin");
    bin.createDirectory();
    const auto record = rig.documents.getChildFile ("opened.txt");
    const auto opener = bin.getChildFile ("xdg-open");
    // The script records its argument count and first argument. It writes a .tmp file and then
    // renames it, so the polling below never reads a half-written record.
    opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record.getFullPathName() + ".tmp'\nmv '"
                                + record.getFullPathName() + ".tmp' '" + record.getFullPathName() + "'\n",
                            false, false, "\n");
    ::chmod (pathOf (opener).c_str(), 0755);
    // bin goes first on PATH, so this xdg-open is found before any installed one.
    const juce::String previousPath = std::getenv ("PATH");
    ::setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);

    // A documents folder whose name holds shell command substitutions; had a shell run on the
    // path, PWNED or PWNED2 would appear.
    const auto documents = rig.documents.getChildFile ("Docs$(touch PWNED)`touch PWNED2`");
    setDocumentsFolderForTesting (documents);
    rig.content().handlePresetMenuResult (VelmoraContent::openFolderItem, {});
    // Waits up to 500 × 10 ms for the opener's record.
    for (int i = 0; i < 500 && ! record.existsAsFile(); ++i)
        juce::Thread::sleep (10);
    ::setenv ("PATH", previousPath.toRawUTF8(), 1);

    // PATH was restored before the first ASSERT, so a failure cannot leave it changed.
    ASSERT_TRUE (record.existsAsFile());
    const auto lines = juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), 2);
    // Exactly one argument, the presets folder's full path, reached the opener.
    EXPECT_EQ (lines[0], "1");
    EXPECT_EQ (lines[1], VelmoraAudioProcessor::getUserPresetFolder().getFullPathName());
    for (const auto& folder : { juce::File::getCurrentWorkingDirectory(), rig.documents, documents })
        for (auto* name : { "PWNED", "PWNED2" })
            EXPECT_FALSE (folder.getChildFile (name).exists()) << folder.getFullPathName();
    EXPECT_EQ (rig.content().getNoticeText(), "");
}

TEST (HostileFiles, ASettingsFileThatIsAPipeNeitherBlocksNorIsReplaced)
{
    const ScopedSettingsFile restored;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("velmora-settings-pipe-" + juce::String (::getpid()) + "-", "",
                                                      false);
    folder.createDirectory();
    const auto pipe = folder.getChildFile ("Velmora.settings");
    // A pipe where the settings file belongs; opening it for reading would wait for a writer.
    ASSERT_TRUE (makeFifo (pipe));
    const auto staleTemporary = folder.getChildFile ("Velmora_temp1a2b3c4d.settings");
    staleTemporary.replaceWithText ("<PROPERTIES/>");
    // An hour-old temporary settings file beside the pipe, to see when it is cleaned.
    makeOld (staleTemporary, 3600);
    setSettingsFileForTesting (pipe);

    // Forgets the cached language so isEnglish must read the settings again.
    languageCache = -1;
    EXPECT_TRUE (finishesPromptly ([] { isEnglish(); }, pipe));
    EXPECT_TRUE (finishesPromptly ([] { setEnglish (true); }, pipe));
    // The choice holds even though the settings file is a pipe.
    EXPECT_TRUE (isEnglish());
    EXPECT_TRUE (finishesPromptly (
        [&]
        {
            VelmoraAudioProcessor processor;
            VelmoraAudioProcessorEditor editor (processor);
        },
        pipe))
        << "an editor opens";
    struct stat info
    {
    };
    // lstat, not stat, examines the pipe itself, which must still be a FIFO rather than a replaced
    // regular file.
    ASSERT_EQ (::lstat (pathOf (pipe).c_str(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));

    // A regular settings file beside such debris: the debris goes at the next use.
    pipe.deleteFile();
    languageCache = -1;
    // With the pipe gone, this read is the next use, and it clears the aged temporary file.
    isEnglish();
    EXPECT_FALSE (staleTemporary.exists());
    setSettingsFileForTesting ({});
    removeTree (folder);
}
