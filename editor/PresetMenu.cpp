#include "editor/PresetMenu.h"

#include "editor/Texts.h"
#include "editor/VelmoraContent.h"
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"

#if JUCE_LINUX || JUCE_BSD
# include <spawn.h>
# include <sys/wait.h>
# include <thread>
extern char** environ;
#endif

namespace velmora
{
juce::String presetMenuName (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto name = path.substring (path.lastIndexOfChar (juce::File::getSeparatorChar()) + 1);
    const auto dot = name.lastIndexOfChar ('.');
    return dot >= 1 ? name.substring (0, dot) : name;
}

juce::File withPresetExtension (const juce::File& chosen)
{
    // Appended, never replacing: what the user typed, dots and all, is the name the menu shows.
    const auto wanted = juce::String (".") + presetFileExtension;
    return chosen.getFileExtension().equalsIgnoreCase (wanted) ? chosen
                                                               : chosen.getSiblingFile (chosen.getFileName() + wanted);
}

namespace
{
    juce::String withReason (const TextPair& failed, const juce::String& name, FileProblem problem)
    {
        const auto reason = reasonFor (problem);
        return pickText (failed).replace ("%1", name) + pickText (reason.es, reason.en) + ".";
    }
} // namespace

bool openInFileBrowser (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD
    // Started with its arguments as they are: through a shell, a folder named "$(...)" would run.
    const auto path = folder.getFullPathName().toStdString();
    char program[] = "xdg-open";
    std::vector<char> argument (path.begin(), path.end());
    argument.push_back (0);
    char* argv[] = { program, argument.data(), nullptr };
    pid_t pid = 0;
    if (::posix_spawnp (&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    // Reaped when it ends (it hands the folder on and returns), so no zombie stays with the host.
    std::thread ([pid] { ::waitpid (pid, nullptr, 0); }).detach();
    return true;
#else
    return folder.startAsProcess();
#endif
}

juce::String presetNameProposal (const juce::String& current)
{
    auto name = current.replaceCharacter ('/', '-').replaceCharacter ('\\', '-').trim();
    if (name.isEmpty() || name == "." || name == "..")
        return texts::defaultPresetFileName;
    return name;
}

//==============================================================================
juce::PopupMenu VelmoraContent::buildPresetMenu (juce::Array<juce::File>& userFiles) const
{
    const bool english = isEnglish();
    juce::PopupMenu menu;
    menu.addSectionHeader (pickText (texts::factory));

    for (int i = 0; i < VelmoraAudioProcessor::getFactoryPresetCount(); ++i)
        menu.addItem (firstFactoryItem + i, VelmoraAudioProcessor::getFactoryPresetName (i, english));

    menu.addItem (initItem, pickText (texts::initPreset));

    userFiles = listUserPresetFiles (VelmoraAudioProcessor::getUserPresetFolder());
    menu.addSeparator();
    menu.addSectionHeader (pickText (texts::myPresets));

    if (userFiles.isEmpty())
        menu.addItem (noneYetItem, pickText (texts::noneYet), false);

    for (int j = 0; j < userFiles.size(); ++j)
        menu.addItem (firstUserItem + j, presetMenuName (userFiles.getReference (j)));

    menu.addSeparator();
    menu.addItem (saveItem, pickText (texts::savePresetItem));
    menu.addItem (openFolderItem, pickText (texts::openPresetFolder));
    return menu;
}

void VelmoraContent::showPresetMenu()
{
    juce::Array<juce::File> userFiles;
    auto menu = buildPresetMenu (userFiles);
    juce::Component::SafePointer<VelmoraContent> safe (this);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetsButton),
                        [safe, userFiles] (int itemId)
                        {
                            if (auto* content = safe.getComponent())
                                content->handlePresetMenuResult (itemId, userFiles);
                        });
}

void VelmoraContent::handlePresetMenuResult (int itemId, const juce::Array<juce::File>& userFiles)
{
    const auto folder = VelmoraAudioProcessor::getUserPresetFolder();
    const int factoryCount = VelmoraAudioProcessor::getFactoryPresetCount();

    if (itemId == initItem)
    {
        processor.loadInitPreset();
    }
    else if (itemId >= firstFactoryItem && itemId < firstFactoryItem + factoryCount)
    {
        processor.loadFactoryPreset (itemId - firstFactoryItem, isEnglish());
    }
    else if (itemId == openFolderItem)
    {
        folder.createDirectory();
        if (folder.getFullPathName().isNotEmpty() && folder.isDirectory() && ! openInFileBrowser (folder))
            showNotice (pickText (texts::couldNotOpenFolder));
    }
    else if (itemId == saveItem)
    {
        folder.createDirectory();
        // The framework's own file browser, used where the desktop offers no dialog, builds text
        // from every name it lists, unchecked: such a name in the folder would bring the host down.
        if (! juce::FileChooser::isPlatformDialogAvailable() && holdsUnreadableNames (folder))
        {
            showNotice (pickText (texts::unreadableNameInFolder));
            timerCallback();
            return;
        }
        saveDialog = std::make_unique<juce::FileChooser> (pickText (texts::saveDialogTitle), proposedPresetFile(),
                                                          juce::String ("*.") + presetFileExtension, true);
        juce::Component::SafePointer<VelmoraContent> safe (this);
        saveDialog->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::warnAboutOverwriting,
                                 [safe] (const juce::FileChooser& chooser)
                                 {
                                     if (auto* content = safe.getComponent())
                                         content->handleSaveDialogResult (chooser.getResult());
                                 });
    }
    else if (itemId >= firstUserItem && itemId < firstUserItem + userFiles.size())
    {
        const auto& file = userFiles.getReference (itemId - firstUserItem);
        if (const auto loaded = processor.loadUserPreset (file); ! loaded)
            showNotice (withReason (texts::couldNotLoad, presetMenuName (file), loaded.problem));
    }

    timerCallback();
}

juce::File VelmoraContent::proposedPresetFile() const
{
    // The stored name comes from a saved state: it names a file in the folder, never a path.
    const auto name = presetNameProposal (processor.getCurrentPresetName());
    return VelmoraAudioProcessor::getUserPresetFolder().getChildFile (name + "." + presetFileExtension);
}

void VelmoraContent::handleSaveDialogResult (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    const auto target = withPresetExtension (chosen);
    const auto folder = VelmoraAudioProcessor::getUserPresetFolder();
    const auto name = presetMenuName (target);
    // A typed "a/b" or "../Up" arrives as a path below or beside the folder: presets live in it.
    if (target.getParentDirectory() != folder)
    {
        showNotice (withReason (texts::couldNotSave, chosen.getFileName(), FileProblem::outsideFolder));
        return;
    }
    // The dialog asked about the name as typed; the name as written may be another, existing one.
    if (target != chosen && (target.exists() || existsButIsNotRegularFile (target)))
    {
        juce::Component::SafePointer<VelmoraContent> safe (this);
        showNotice (pickText (texts::replaceQuestion).replace ("%1", name),
                    [safe, target]
                    {
                        if (auto* content = safe.getComponent())
                            content->saveTo (target);
                    });
        return;
    }
    saveTo (target);
}

void VelmoraContent::saveTo (const juce::File& file)
{
    if (const auto saved = processor.saveUserPreset (file); ! saved)
        showNotice (withReason (texts::couldNotSave, presetMenuName (file), saved.problem));
    refreshState();
}

void VelmoraContent::showNotice (const juce::String& text, std::function<void()> onConfirm)
{
    noticeText = text;
    noticeConfirm = std::move (onConfirm);
    notice = std::make_unique<juce::AlertWindow> ("Velmora", text, juce::MessageBoxIconType::NoIcon, this);
    notice->setLookAndFeel (&lookAndFeel);
    const bool asks = noticeConfirm != nullptr;
    notice->addButton (pickText (asks ? texts::replaceButton : texts::okButton), 1,
                       juce::KeyPress (juce::KeyPress::returnKey));
    if (asks)
        notice->addButton (pickText (texts::cancelButton), 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // A later notice takes the place of this one: an answer that arrives for this one is then stale.
    notice->enterModalState (
        true, juce::ModalCallbackFunction::create (
                  [safe = juce::Component::SafePointer<VelmoraContent> (this), serial = ++noticeSerial] (int result)
                  {
                      if (auto* content = safe.getComponent(); content != nullptr && content->noticeSerial == serial)
                          content->answerNotice (result == 1);
                  }));
}

juce::String VelmoraContent::getNoticeText() const { return notice != nullptr ? noticeText : juce::String(); }

void VelmoraContent::answerNotice (bool confirmed)
{
    if (notice == nullptr)
        return;
    auto confirm = std::move (noticeConfirm);
    noticeConfirm = nullptr;
    noticeText.clear();
    // Answers arrive through the modal manager's callback, after it has let go of the window (or
    // straight from a caller while the window is still modal): either way it can go at once.
    if (notice->isCurrentlyModal (false))
        notice->exitModalState (0);
    notice.reset();
    if (confirmed && confirm != nullptr)
        confirm();
}
} // namespace velmora
