/*
 * Tests how the plug-in picks Spanish or English. isEnglish prefers a stored "lang" value in the
 * settings file and otherwise reads the locale variables. The answer is cached per process in
 * languageCache, where -1 forces a fresh read. setEnglish and toggleLanguage write the choice to
 * the file at once. The fixture points the settings at a fresh temporary file and clears the
 * locale variables before each test. A child process confirms that a stored choice reaches a
 * process that starts later.
 */
#include "processor/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

using namespace velmora;

namespace
{
// Cases below show the order: LC_ALL wins over LC_MESSAGES, which wins over LANG. Values of "C",
// "POSIX" or an empty string are passed over for the next variable.
const char* const localeVariables[] = { "LC_ALL", "LC_MESSAGES", "LANG" };

// Each test gets its own settings file (named after the process too: ctest runs tests side by
// side), a language not yet known, and the locale variables it sets; all three are put back
// afterwards.
struct Language : ::testing::Test
{
    // The file is only named here and not created. FirstRunFollowsTheLocale relies on it still
    // being absent after reads.
    juce::File settings = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("velmora-settings-" + juce::String (getpid()) + "-",
                                                        ".settings", false);
    // An empty optional records that a variable was unset, so TearDown unsets it instead of
    // setting it to an empty string.
    std::optional<std::string> saved[3];

    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
            if (const char* v = std::getenv (localeVariables[i]))
                saved[i] = v;
        // Clears all three variables so the locale of the shell running the tests cannot leak into
        // a case.
        setLocale (nullptr, nullptr, nullptr);
        setSettingsFileForTesting (settings);
        // -1 means no language is cached yet, so the next isEnglish reads the file and the locale
        // again.
        languageCache = -1;
    }

    void TearDown() override
    {
        for (int i = 0; i < 3; ++i)
            if (saved[i])
                setenv (localeVariables[i], saved[i]->c_str(), 1);
            else
                unsetenv (localeVariables[i]);
        setSettingsFileForTesting ({});
        languageCache = -1;
        settings.deleteFile();
    }

    static void setLocale (const char* all, const char* messages, const char* lang)
    {
        const char* values[] = { all, messages, lang };
        for (int i = 0; i < 3; ++i)
            if (values[i] != nullptr)
                setenv (localeVariables[i], values[i], 1);
            else
                unsetenv (localeVariables[i]);
    }

    void writeLang (const juce::String& value) const
    {
        // Writes a minimal properties document with a single "lang" value, bypassing setEnglish so
        // a test can store text setEnglish would never write.
        settings.replaceWithText (
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"lang\" val=\"" + value
            + "\"/>\n</PROPERTIES>\n");
    }

    juce::String storedLang() const
    {
        // Reads back through the same options the plug-in uses, and returns "absent" if no "lang"
        // key exists.
        juce::PropertiesFile file (settings, settingsFileOptions());
        return file.getValue ("lang", "absent");
    }
};
} // namespace

TEST_F (Language, FirstRunFollowsTheLocale)
{
    struct Case
    {
        const char* all;
        const char* messages;
        const char* lang;
        bool english;
    };
    // The language part before the separator decides, without regard to case. "ES_es" counts as
    // Spanish, while "eu_ES" does not.
    const Case cases[] = {
        { nullptr, nullptr, "es_ES.UTF-8", false },
        { nullptr, nullptr, "es_MX", false },
        { nullptr, nullptr, "ES_es", false },
        { nullptr, nullptr, "es", false },
        { nullptr, nullptr, "fr_FR.UTF-8", true },
        { nullptr, nullptr, "en_GB.UTF-8", true },
        { nullptr, nullptr, "eu_ES.UTF-8", true }, // Basque in Spain is not Spanish
        { "es_AR.UTF-8", nullptr, "en_US.UTF-8", false },
        { "fr_FR.UTF-8", nullptr, "es_ES.UTF-8", true },
        { nullptr, "es_CL.UTF-8", "fr_FR.UTF-8", false },
        { "C", "", "es_ES.UTF-8", false },
        { "POSIX", "C.UTF-8", "es_ES@euro", false },
        { nullptr, nullptr, nullptr, true },
        { "C", nullptr, "C.UTF-8", true },
    };
    for (const auto& c : cases)
    {
        setLocale (c.all, c.messages, c.lang);
        // The cache is reset per case; otherwise the first answer would be reused for every row.
        languageCache = -1;
        EXPECT_EQ (isEnglish(), c.english)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
    }
    EXPECT_FALSE (settings.exists()); // reading never writes
}

TEST_F (Language, StoredChoiceWinsOverTheLocale)
{
    struct Case
    {
        const char* stored;
        const char* lang;
        bool english;
    };
    // Any whole number other than zero means English, and surrounding spaces are ignored (" 0 ").
    // Text that is not a whole number, such as "1x", "" or "-", leaves the choice to the locale.
    const Case cases[] = {
        { "1", "es_ES.UTF-8", true },
        { "7", "es_ES.UTF-8", true },
        { "-1", "es_ES.UTF-8", true },
        { "0", "en_US.UTF-8", false },
        { " 0 ", "en_US.UTF-8", false },
        // Not a choice anyone made: the locale decides, as if nothing were stored.
        { "not a number", "en_US.UTF-8", true },
        { "not a number", "es_ES.UTF-8", false },
        { "1x", "es_ES.UTF-8", false },
        { "", "en_US.UTF-8", true },
        { "-", "en_US.UTF-8", true },
    };
    for (const auto& c : cases)
    {
        writeLang (c.stored);
        setLocale (nullptr, nullptr, c.lang);
        languageCache = -1;
        EXPECT_EQ (isEnglish(), c.english) << c.stored;
    }
}

TEST_F (Language, UnusableFileLeavesTheChoiceToTheLocale)
{
    // The value contains bytes that are not valid UTF-8.
    const char malformed[] = "<PROPERTIES><VALUE name=\"lang\" val=\"1\xf5\xf5\"/></PROPERTIES>";
    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<a>";
    const char looping[] = "<PROPERTIES><?pi x?>text<VALUE name=\"lang\" val=\"1\"/></PROPERTIES>";
    const juce::MemoryBlock contents[] = {
        { malformed, sizeof (malformed) - 1 },
        { looping, sizeof (looping) - 1 },
        { deep.toRawUTF8(), deep.getNumBytesAsUTF8() },
    };
    // Each unusable file must fall back to the Spanish locale. setEnglish must then replace it
    // with a readable file storing "1".
    for (const auto& bytes : contents)
    {
        settings.replaceWithData (bytes.getData(), bytes.getSize());
        setLocale (nullptr, nullptr, "es_ES.UTF-8");
        languageCache = -1;
        EXPECT_FALSE (isEnglish());
        setEnglish (true);
        EXPECT_EQ (storedLang(), "1");
    }
}

TEST_F (Language, FileIsReadOncePerProcess)
{
    writeLang ("1");
    EXPECT_TRUE (isEnglish());
    writeLang ("0");
    // The second write is not seen, because the first read cached English as 1.
    EXPECT_TRUE (isEnglish());
    EXPECT_EQ (languageCache.load(), 1);
}

TEST_F (Language, ChangesAreWrittenAtOnce)
{
    setLocale (nullptr, nullptr, "es_ES.UTF-8");
    EXPECT_FALSE (isEnglish());
    setEnglish (true);
    EXPECT_TRUE (isEnglish());
    EXPECT_EQ (storedLang(), "1");
    toggleLanguage();
    EXPECT_FALSE (isEnglish());
    EXPECT_EQ (storedLang(), "0");
    toggleLanguage();
    EXPECT_EQ (storedLang(), "1");
}

TEST_F (Language, ChoiceReachesANewProcess)
{
    setLocale (nullptr, nullptr, "es_ES.UTF-8");
    // The probe is a separate executable whose path comes from the build. It inherits the Spanish
    // locale and has its own empty cache, so its answer shows only what the file holds.
    auto probe = [this]
    {
        juce::ChildProcess child;
        EXPECT_TRUE (child.start (juce::StringArray { VELMORA_LANGUAGE_PROBE, settings.getFullPathName() },
                                  juce::ChildProcess::wantStdOut));
        // trim removes the newline that puts adds after the answer.
        const auto out = child.readAllProcessOutput().trim();
        EXPECT_EQ (child.getExitCode(), 0u);
        return out;
    };
    EXPECT_EQ (probe(), "es");
    setEnglish (true);
    EXPECT_EQ (probe(), "en");
    setEnglish (false);
    EXPECT_EQ (probe(), "es");
}

TEST_F (Language, TextForTheLanguage)
{
    setEnglish (false);
    EXPECT_EQ (languageText ("Umbral", "Threshold"), "Umbral");
    // A null text for the chosen language yields an empty string, not the other language's text.
    EXPECT_EQ (languageText (nullptr, "Threshold"), "");
    setEnglish (true);
    EXPECT_EQ (languageText ("Umbral", "Threshold"), "Threshold");
    EXPECT_EQ (languageText ("Umbral", nullptr), "");
    EXPECT_EQ (languageText ("Reducci\xc3\xb3n", "Reduction"), "Reduction");
    setEnglish (false);
    // The Spanish text is given as UTF-8 bytes and must come back decoded as UTF-8.
    EXPECT_EQ (languageText ("Reducci\xc3\xb3n", "Reduction"), juce::String::fromUTF8 ("Reducci\xc3\xb3n"));
}

TEST_F (Language, SettingsFileOptions)
{
    const auto o = settingsFileOptions();
    EXPECT_EQ (o.applicationName, "Velmora");
    EXPECT_EQ (o.filenameSuffix, ".settings");
    EXPECT_EQ (o.folderName, "Corvenal");
    EXPECT_EQ (o.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (o.commonToAllUsers);
    EXPECT_FALSE (o.ignoreCaseOfKeyNames);
    EXPECT_FALSE (o.doNotSave);
    // In JUCE a negative delay means the file is saved only when a save is requested, never on a
    // timer.
    EXPECT_EQ (o.millisecondsBeforeSaving, -1);
    EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (o.getDefaultFile().getFileName(), "Velmora.settings");
    EXPECT_EQ (o.getDefaultFile().getParentDirectory().getFileName(), "Corvenal");
}
