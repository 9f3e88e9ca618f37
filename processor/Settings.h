#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace velmora
{
/** The interface language of this process: -1 not yet known, 0 Spanish, 1 English. */
extern std::atomic<int32_t> languageCache;

/** Where the per-user settings file lives and how it is written. */
juce::PropertiesFile::Options settingsFileOptions();

/** Opens the per-user settings file; callers read or write and let it close again. */
std::unique_ptr<juce::PropertiesFile> openSettingsFile();

/** The interface language is English. The settings file is read at most once per process;
    before the user has chosen, the locale decides (Spanish for "es", English otherwise). */
bool isEnglish();

/** Sets the interface language for this process and writes it to the settings file at once. */
void setEnglish (bool english);

/** Switches to the other language. */
void toggleLanguage();

/** The text for the current language; a null text gives an empty one. */
juce::String languageText (const char* spanish, const char* english);

/** ISO 639 language of the user's locale, "en" when none can be found. On Linux the locale
    variables (LC_ALL, LC_MESSAGES, LANG) come first, since the framework's query needs the
    locale to be installed. */
juce::String userLocaleLanguage();

/** Makes openSettingsFile use this file; an empty File restores the per-user one. For tests. */
void setSettingsFileForTesting (const juce::File& file);
} // namespace velmora
