#include "editor/PresetMenu.h"

#include "editor/Texts.h"
#include "editor/VelmoraContent.h"
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"
#include "processor/Settings.h"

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
        if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
            folder.startAsProcess();
    }
    else if (itemId == saveItem)
    {
        folder.createDirectory();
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
        processor.loadUserPreset (userFiles.getReference (itemId - firstUserItem));
    }

    timerCallback();
}

juce::File VelmoraContent::proposedPresetFile() const
{
    const auto current = processor.getCurrentPresetName();
    const auto name = current.isEmpty() ? juce::String (texts::defaultPresetFileName) : current;
    return VelmoraAudioProcessor::getUserPresetFolder().getChildFile (name + "." + presetFileExtension);
}

void VelmoraContent::handleSaveDialogResult (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    processor.saveUserPreset (withPresetExtension (chosen));
    refreshState();
}
} // namespace velmora
