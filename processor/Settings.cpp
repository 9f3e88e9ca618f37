#include "processor/Settings.h"
#include "processor/State.h"
#include "processor/UserFiles.h"

#include <cstdlib>
#include <mutex>

namespace velmora
{
std::atomic<int32_t> languageCache { -1 };

namespace
{
    constexpr const char* languageKey = "lang";
    // The file holds one key; anything this large is not ours.
    constexpr size_t maxSettingsFileBytes = 64 * 1024;
    // The framework's properties XML nests two deep.
    constexpr int maxSettingsXmlNesting = 8;

    std::mutex settingsOverrideMutex;
    juce::File settingsOverride;

    juce::File settingsFileOverride()
    {
        const std::lock_guard<std::mutex> lock (settingsOverrideMutex);
        return settingsOverride;
    }

    // "es_ES.UTF-8" and "es@euro" give "es"; "C" and "POSIX" name no language.
    juce::String languageOfLocaleName (const juce::String& locale)
    {
        const auto language = locale.trim().initialSectionNotContaining ("_.@");
        if (language == "C" || language == "POSIX")
            return {};
        return language;
    }
} // namespace

juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Velmora";
    o.filenameSuffix = ".settings";
    o.folderName = "Corvenal";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = -1;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    return o;
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile()
{
    auto file = settingsFileOverride();
    if (file == juce::File())
    {
#if JUCE_LINUX || JUCE_BSD
        // The framework's default here is a visible folder in the home directory; the per-user
        // application-data folder (~/.config) is where Linux users expect settings, as on Windows.
        file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                   .getChildFile ("Corvenal")
                   .getChildFile ("Velmora.settings");
#else
        file = settingsFileOptions().getDefaultFile();
#endif
    }

    // A pipe or a device in its place would block or never end: no such thing is read or written.
    if (existsButIsNotRegularFile (file))
        return std::make_unique<juce::PropertiesFile> (juce::File(), settingsFileOptions());

    // What the framework's own writer left behind when killed while saving.
    removeStaleFiles (file.getParentDirectory(), "Velmora_temp", ".settings", staleTemporaryFileSeconds);

    // The framework's loader would walk malformed UTF-8 past the end of its buffer, recurses once
    // per nesting level and can loop for ever on some documents. A file like that was not written
    // here and holds nothing usable: it goes, and the next change writes a good one.
    juce::MemoryBlock bytes;
    const auto read = readUserFile (file, maxSettingsFileBytes, bytes);
    const auto* text = static_cast<const char*> (bytes.getData());
    if (read.problem == FileProblem::tooLarge
        || (read
            && (! isValidUtf8 (text, bytes.getSize())
                || ! isXmlSafeToParse (text, bytes.getSize(), maxSettingsXmlNesting))))
        file.deleteFile();
    return std::make_unique<juce::PropertiesFile> (file, settingsFileOptions());
}

juce::String userLocaleLanguage()
{
#if JUCE_LINUX || JUCE_BSD
    for (auto* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (const char* value = std::getenv (variable))
            if (auto language = languageOfLocaleName (juce::String::fromUTF8 (value)); language.isNotEmpty())
                return language;
#endif
    if (auto language = languageOfLocaleName (juce::SystemStats::getUserLanguage()); language.isNotEmpty())
        return language;
    return "en";
}

bool isEnglish()
{
    if (const int known = languageCache.load(); known >= 0)
        return known == 1;

    const auto settings = openSettingsFile();
    const int fallback = userLocaleLanguage().startsWithIgnoreCase ("es") ? 0 : 1;
    // Only a whole integer is a choice; anything else in its place leaves it to the locale.
    const auto text = settings->getValue (languageKey).trim();
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
    const bool isInteger = digits.isNotEmpty() && digits.containsOnly ("0123456789");
    const int stored = isInteger ? (digits.containsAnyOf ("123456789") ? 1 : 0) : fallback;

    // A setEnglish on another thread meanwhile wins over what was read here.
    int expected = -1;
    languageCache.compare_exchange_strong (expected, stored != 0 ? 1 : 0);
    return languageCache.load() == 1;
}

void setEnglish (bool english)
{
    const int value = english ? 1 : 0;
    languageCache.store (value);
    const auto settings = openSettingsFile();
    settings->setValue (languageKey, value);
    // The framework's own save does not reach the disk before it renames; this one does, and
    // writes the same document.
    const auto file = settings->getFile();
    if (file == juce::File() || ! file.getParentDirectory().createDirectory().wasOk())
        return;
    if (const auto xml = settings->createXml ("PROPERTIES"))
    {
        const auto text = xml->toString();
        replaceUserFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}

void toggleLanguage() { setEnglish (! isEnglish()); }

juce::String languageText (const char* spanish, const char* english)
{
    const char* text = isEnglish() ? english : spanish;
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
}

void setSettingsFileForTesting (const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (settingsOverrideMutex);
    settingsOverride = file;
}
} // namespace velmora
