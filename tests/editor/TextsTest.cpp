/*
 * Tests the bilingual text helpers and the tooltip window that uses them. A bilingual string holds
 * a Spanish and an English half joined by the 0x1f control character; pickBilingualHalf splits at
 * the first one, and pickText and LangTooltipWindow choose a half by the current language set with
 * setEnglish. ScopedSettingsFile keeps that language choice out of the user's own settings.
 */
#include "EditorTestHelpers.h"

#include "editor/LangTooltipWindow.h"
#include "editor/Texts.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
TEST (BilingualText, EachLanguageGetsItsHalf)
{
    // Character 0x1f is the separator bilingualText places between the two halves; the last case
    // builds one by hand to show that only the first one splits.
    const juce::String separator = juce::String::charToString (0x1f);
    const struct
    {
        juce::String text;
        juce::String spanish;
        juce::String english;
    } cases[] = {
        { bilingualText ("Ganancia final.", "Final gain."), "Ganancia final.", "Final gain." },
        { bilingualText ("", "Only English"), "", "Only English" },
        { bilingualText ("Solo español", ""), juce::String::fromUTF8 ("Solo español"), "" },
        { "No separator", "No separator", "No separator" },
        { "a" + separator + "b" + separator + "c", "a", "b" + separator + "c" }, // the first one splits
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (pickBilingualHalf (c.text, false), c.spanish);
        EXPECT_EQ (pickBilingualHalf (c.text, true), c.english);
    }
}

TEST (BilingualText, VocabularyKeepsItsAccents)
{
    ScopedSettingsFile settings;
    setEnglish (false);
    // The Ó is a single character here: length counts characters, not the ten UTF-8 bytes the word
    // takes.
    EXPECT_EQ (pickText (texts::reduction), juce::String::fromUTF8 ("REDUCCIÓN"));
    EXPECT_EQ (pickText (texts::reduction).length(), 9);
    EXPECT_EQ (pickText (texts::noSignal).length(), 14);
    setEnglish (true);
    EXPECT_EQ (pickText (texts::reduction), "REDUCTION");
    // The two-argument form takes the halves directly, with no separator involved.
    EXPECT_EQ (pickText (juce::String ("uno"), juce::String ("one")), "one");
}

TEST (LangTooltipWindow, ShowsTheHalfOfTheCurrentLanguage)
{
    ScopedSettingsFile settings;
    juce::TextButton button ("EQ");
    button.setTooltip (bilingualText (tips::eq));
    juce::Label plain ({}, "no tooltip client");
    juce::TextButton unsplit ("X");
    unsplit.setTooltip ("Same in both");

    juce::Component holder;
    holder.addAndMakeVisible (button);
    holder.addAndMakeVisible (unsplit);
    TestWindow window (holder, { 0, 0, 200, 100 });
    ASSERT_TRUE (window.activate());
    LangTooltipWindow tooltips (&window);
    // getTipFor also looks at the held mouse buttons, so they are cleared first to make the
    // results depend on the language alone.
    juce::ModifierKeys::currentModifiers = {};

    setEnglish (true);
    EXPECT_EQ (tooltips.getTipFor (button), "Turns the sidechain EQ on.");
    EXPECT_EQ (tooltips.getTipFor (unsplit), "Same in both");
    setEnglish (false);
    EXPECT_EQ (tooltips.getTipFor (button), "Enciende el EQ del sidechain.");
    EXPECT_EQ (tooltips.getTipFor (unsplit), "Same in both");
    // A Label is not a tooltip client, so the window has no tip for it.
    EXPECT_EQ (tooltips.getTipFor (plain), "");

    // Nothing while a mouse button is held.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (tooltips.getTipFor (button), "");
    // Put back so the held button does not suppress tooltips in the tests that follow.
    juce::ModifierKeys::currentModifiers = {};
}
} // namespace
