/*
 * Builds and splits the editor's bilingual strings: a Spanish and an English half joined by one
 * separator character. It also picks whichever half the current interface language asks for,
 * converting literals from UTF-8 as it goes.
 */
#include "editor/Texts.h"

#include "processor/Settings.h"

namespace velmora
{
juce::String utf8 (const char* text) { return text != nullptr ? juce::String::fromUTF8 (text) : juce::String(); }

juce::String bilingualText (const juce::String& spanish, const juce::String& english)
{
    return spanish + juce::String::charToString (bilingualSeparator) + english;
}

juce::String bilingualText (const char* spanish, const char* english)
{
    return bilingualText (utf8 (spanish), utf8 (english));
}

juce::String bilingualText (const TextPair& text) { return bilingualText (text.es, text.en); }

juce::String pickBilingualHalf (const juce::String& bilingual, bool english)
{
    // The first separator splits the text: Spanish "AB", separator, English "CD" gives "CD" for
    // English and "AB" for Spanish, and any later separator stays in the English half.
    const auto separator = bilingual.indexOfChar (bilingualSeparator);

    if (separator < 0)
        return bilingual;

    return english ? bilingual.substring (separator + 1) : bilingual.substring (0, separator);
}

juce::String pickText (const juce::String& spanish, const juce::String& english)
{
    return isEnglish() ? english : spanish;
}

juce::String pickText (const char* spanish, const char* english) { return utf8 (isEnglish() ? english : spanish); }

juce::String pickText (const TextPair& text) { return pickText (text.es, text.en); }
} // namespace velmora
