// The PRESETS menu, its actions and the save dialog's file names, on a presets folder of the test's own.
#include "ContentTestSupport.h"

#include "editor/PresetMenu.h"
#include "processor/Presets.h"

using namespace velmora;
using namespace velmora::contenttest;

namespace
{
// One top-level menu entry, flattened so the tests can compare entries by position and field.
struct Item
{
    int id;
    juce::String text;
    bool enabled, header, separator;
};

// Walks the menu's items in order, with headers and separators included, so indices match the
// order a user sees.
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        items.push_back ({ i.itemID, i.text, i.isEnabled, i.isSectionHeader, i.isSeparator });
    }
    return items;
}

/** A documents folder of the test's own, so the presets folder is empty until the test fills it. */
struct PresetRig : EditorRig
{
    // documents is initialised before this body runs. The redirection makes getUserPresetFolder
    // point inside the temporary tree.
    PresetRig()
    {
        documents.createDirectory();
        setDocumentsFolderForTesting (documents);
    }

    // Clears the redirection first, then deletes the temporary tree along with every preset the
    // test wrote.
    ~PresetRig()
    {
        setDocumentsFolderForTesting ({});
        documents.deleteRecursively();
    }

    // The folder is asked for each time, so it follows the redirection; it may not exist until a
    // test creates it.
    juce::File folder() const { return VelmoraAudioProcessor::getUserPresetFolder(); }

    // The content is only a placeholder; the menu lists these files by name alone.
    void makePresetFiles (std::initializer_list<const char*> names)
    {
        folder().createDirectory();
        for (auto* name : names)
            folder().getChildFile (name).replaceWithText ("<nothing/>");
    }

    // createTempFile only picks a unique path; the constructor creates the directory there.
    juce::File documents = juce::File::createTempFile ("velmora-documents");
};
} // namespace

TEST (PresetMenuNames, FileNameUpToTheLastDot)
{
    // A name that is nothing but ".vpreset" is kept whole, since there is no text before its only
    // dot.
    const std::pair<const char*, const char*> cases[] {
        { "/p/Kick.vpreset", "Kick" }, { "/p/take.two.vpreset", "take.two" },
        { "/p/.vpreset", ".vpreset" }, { "/p/Ñandú.vpreset", "Ñandú" },
        { "/p/a.vpreset", "a" },
    };
    // fromUTF8 is needed because the literals hold UTF-8 bytes, as for "Ñandú".
    for (const auto& c : cases)
        EXPECT_EQ (presetMenuName (juce::File (juce::String::fromUTF8 (c.first))), juce::String::fromUTF8 (c.second));
}

// The name typed in the save dialog is the name the menu lists afterwards: the extension is added
// after everything typed, a dot in the name included, unless the name already ends with it.
TEST (PresetMenuNames, SavedFilesAlwaysGetThePresetExtension)
{
    struct Case
    {
        const char *typed, *saved, *listed;
    };
    // The extension check ignores case, so "Kick.VPRESET" is kept as it is, while "Kick.txt" gains
    // ".vpreset" after its own extension.
    const Case cases[] {
        { "/p/Kick", "/p/Kick.vpreset", "Kick" },
        { "/p/Kick.vpreset", "/p/Kick.vpreset", "Kick" },
        { "/p/Kick.txt", "/p/Kick.txt.vpreset", "Kick.txt" },
        { "/p/Kick.VPRESET", "/p/Kick.VPRESET", "Kick" },
        { "/p/take.two", "/p/take.two.vpreset", "take.two" },
        { "/p/v1.2.3", "/p/v1.2.3.vpreset", "v1.2.3" },
    };
    for (const auto& c : cases)
    {
        const auto saved = withPresetExtension (juce::File (c.typed));
        EXPECT_EQ (saved.getFullPathName(), c.saved);
        EXPECT_EQ (presetMenuName (saved), c.listed) << c.typed;
    }
}

TEST (PresetMenu, SectionsAndItemsWithoutUserPresets)
{
    PresetRig rig;
    setEnglish (true);
    juce::Array<juce::File> files;
    // buildPresetMenu also fills files with the user presets in menu order; none exist here.
    const auto items = itemsOf (rig.content().buildPresetMenu (files));
    EXPECT_TRUE (files.isEmpty());

    const int factory = VelmoraAudioProcessor::getFactoryPresetCount();
    // The count is one header, the factory items, then seven entries: Init, a separator, a header,
    // the placeholder, a separator, Save and Open folder.
    ASSERT_EQ ((int) items.size(), factory + 8);
    EXPECT_TRUE (items[0].header);
    EXPECT_EQ (items[0].text, "Factory");
    for (int i = 0; i < factory; ++i)
    {
        // Identifiers: factory presets are 500 + index, the fixed actions are 1 to 4, and user
        // presets are 1000 + index.
        EXPECT_EQ (items[(size_t) i + 1].id, 500 + i);
        EXPECT_EQ (items[(size_t) i + 1].text, VelmoraAudioProcessor::getFactoryPresetName (i, true));
        EXPECT_TRUE (items[(size_t) i + 1].enabled);
    }
    // k counts from the last factory item, so at (1) is the first entry after the factory list.
    auto at = [&] (int k) { return items[(size_t) (factory + k)]; };
    EXPECT_EQ (at (1).id, 1);
    EXPECT_EQ (at (1).text, "Init (default settings)");
    EXPECT_TRUE (at (2).separator);
    EXPECT_TRUE (at (3).header);
    EXPECT_EQ (at (3).text, "My presets");
    EXPECT_EQ (at (4).id, 2);
    EXPECT_EQ (at (4).text, "(none yet)");
    EXPECT_FALSE (at (4).enabled);
    EXPECT_TRUE (at (5).separator);
    EXPECT_EQ (at (6).id, 3);
    EXPECT_EQ (at (6).text, "Save preset...");
    EXPECT_EQ (at (7).id, 4);
    EXPECT_EQ (at (7).text, "Open the presets folder");
}

TEST (PresetMenu, UserPresetsSortedWithoutRegardToCaseInSpanish)
{
    PresetRig rig;
    setEnglish (false);
    // Six files are written, but "notes.txt" has the wrong extension and "sub/deep.vpreset" sits
    // in a subfolder. Only five are listed.
    rig.makePresetFiles ({ "b.vpreset", "A.vpreset", "c.vpreset", "take.two.vpreset", ".vpreset", "notes.txt" });
    rig.folder().getChildFile ("sub").createDirectory();
    rig.folder().getChildFile ("sub").getChildFile ("deep.vpreset").replaceWithText ("<nothing/>");

    juce::Array<juce::File> files;
    const auto items = itemsOf (rig.content().buildPresetMenu (files));
    EXPECT_EQ (items[0].text, juce::String::fromUTF8 ("De fábrica"));

    juce::StringArray userTexts;
    for (const auto& item : items)
        if (item.id >= 1000)
        {
            // User identifiers run on without gaps from 1000 in menu order.
            EXPECT_EQ (item.id, 1000 + userTexts.size());
            EXPECT_TRUE (item.enabled);
            userTexts.add (item.text);
        }
        else
        {
            EXPECT_NE (item.id, 2) << "no placeholder once there are presets";
        }
    // The sort ignores case, so "A" falls between ".vpreset" and "b"; the dot sorts before every
    // letter.
    EXPECT_EQ (userTexts.joinIntoString ("|"), ".vpreset|A|b|c|take.two");
    ASSERT_EQ (files.size(), 5);
    // files follows the same order as the items, so identifier 1000 + k loads files[k].
    EXPECT_EQ (files[1].getFileName(), "A.vpreset");
}

TEST (PresetMenu, InitFactoryAndUserItemsLoadAndTheButtonFollowsAtOnce)
{
    PresetRig rig;
    setEnglish (true);
    auto& content = rig.content();
    auto& presets = rig.button ("presets");
    EXPECT_EQ (presets.getButtonText(), "PRESETS");

    content.handlePresetMenuResult (500, {});
    const auto factoryName = VelmoraAudioProcessor::getFactoryPresetName (0, true);
    EXPECT_EQ (presets.getButtonText(), factoryName);

    setPlain (rig.processor, ID::umbral, -12.0f);
    const auto saved = rig.folder().getChildFile ("Mine.vpreset");
    rig.folder().createDirectory();
    // The dialog result has no extension; saving appends it, and the button takes the listed name.
    content.handleSaveDialogResult (rig.folder().getChildFile ("Mine"));
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (presets.getButtonText(), "Mine");

    // Init restores the defaults, here a threshold of -40, and returns the button to its plain
    // label.
    content.handlePresetMenuResult (1, {});
    EXPECT_EQ (presets.getButtonText(), "PRESETS");
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -40.0f);

    juce::Array<juce::File> files;
    content.buildPresetMenu (files);
    ASSERT_EQ (files.size(), 1);
    // 1000 picks files[0], the preset saved above with the threshold at -12.
    content.handlePresetMenuResult (1000, files);
    EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -12.0f);
    EXPECT_EQ (presets.getButtonText(), "Mine");

    // Dismissed, the placeholder, an identifier past the list: nothing changes.
    for (int id : { 0, 2, 1001, 500 + VelmoraAudioProcessor::getFactoryPresetCount(), 77 })
    {
        content.handlePresetMenuResult (id, files);
        EXPECT_FLOAT_EQ (plain (rig.processor, ID::umbral), -12.0f) << id;
    }
}

TEST (PresetMenu, SaveDialogNamesAndCancel)
{
    PresetRig rig;
    rig.folder().createDirectory();
    auto& content = rig.content();
    struct Case
    {
        const char *typed, *file, *listed;
    };
    for (const auto& c :
         { Case { "Kick", "Kick.vpreset", "Kick" }, Case { "Kick.vpreset", "Kick.vpreset", "Kick" },
           Case { "Kick.txt", "Kick.txt.vpreset", "Kick.txt" }, Case { "take.two", "take.two.vpreset", "take.two" } })
    {
        // The folder is emptied for each case so that exactly one written file is counted.
        for (const auto& f : rig.folder().findChildFiles (juce::File::findFiles, false))
            f.deleteFile();
        content.handleSaveDialogResult (rig.folder().getChildFile (c.typed));
        const auto written = rig.folder().findChildFiles (juce::File::findFiles, false);
        ASSERT_EQ (written.size(), 1) << c.typed;
        EXPECT_EQ (written[0].getFileName(), c.file);
        EXPECT_EQ (rig.button ("presets").getButtonText(), c.listed);

        juce::Array<juce::File> files;
        const auto items = itemsOf (content.buildPresetMenu (files));
        ASSERT_EQ (files.size(), 1);
        EXPECT_TRUE (std::any_of (items.begin(), items.end(), [&] (const auto& item) { return item.text == c.listed; }))
            << c.typed;
    }

    // An empty File is a cancelled dialog; nothing is written, and the file from the last case is
    // still the only one.
    content.handleSaveDialogResult ({});
    EXPECT_EQ (rig.folder().findChildFiles (juce::File::findFiles, false).size(), 1);
}

TEST (PresetMenu, SaveItemCreatesTheFolderAndOpensOneDialog)
{
    PresetRig rig;
    auto& content = rig.content();
    EXPECT_FALSE (rig.folder().exists());
    // Item 3 is the save action; the folder is missing until this call creates it.
    content.handlePresetMenuResult (3, {});
    EXPECT_TRUE (rig.folder().isDirectory());
    EXPECT_NE (content.getSaveDialog(), nullptr);
    // With no preset loaded the proposed name is "Preset"; after a factory preset is loaded it is
    // that preset's name.
    EXPECT_EQ (content.proposedPresetFile(), rig.folder().getChildFile ("Preset.vpreset"));

    content.handlePresetMenuResult (500, {});
    // A second save request while a dialog is open must still leave one dialog, which the count
    // below checks when the framework's own dialog is used.
    content.handlePresetMenuResult (3, {});
    EXPECT_NE (content.getSaveDialog(), nullptr);
    EXPECT_EQ (content.proposedPresetFile(),
               rig.folder().getChildFile (rig.processor.getCurrentPresetName() + ".vpreset"));

    // Closing the editor with the dialog open deletes it: its window leaves the screen and nothing
    // is saved afterwards.
    const auto dialogsOnScreen = []
    {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            n += dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)) != nullptr;
        return n;
    };
    if (! juce::FileChooser::isPlatformDialogAvailable()) // the framework's own dialog, a window here
    {
        EXPECT_EQ (dialogsOnScreen(), 1);
    }
    rig.editor.reset();
    // Pumping lets the dialog's window be taken down before the desktop is counted.
    test::pumpMessages();
    EXPECT_EQ (dialogsOnScreen(), 0);
    EXPECT_TRUE (rig.folder().findChildFiles (juce::File::findFiles, false).isEmpty());
}
