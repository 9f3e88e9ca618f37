/*
 * Checks the look-and-feel: the framework colours it sets, fonts and their sizes, tooltip
 * placement and size, and how buttons and tooltips are painted. The painting tests draw onto
 * images and compare sampled pixels with palette colours within a tolerance. Some of them save
 * what they drew.
 */
#include "EditorTestHelpers.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
TEST (LookAndFeel, RecoloursTheFrameworksParts)
{
    VelmoraLookAndFeel laf;
    // Each id is looked up on the look-and-feel and must come back as exactly the palette colour
    // beside it.
    const struct
    {
        int id;
        juce::Colour colour;
    } cases[] = {
        { juce::TextButton::textColourOffId, Palette::textDim },
        { juce::PopupMenu::backgroundColourId, Palette::surface },
        { juce::PopupMenu::textColourId, Palette::text },
        { juce::PopupMenu::highlightedBackgroundColourId, Palette::lilac },
        { juce::PopupMenu::highlightedTextColourId, Palette::onLilac },
        { juce::PopupMenu::headerTextColourId, Palette::textDim },
        { juce::TextEditor::backgroundColourId, Palette::surface },
        { juce::TextEditor::textColourId, Palette::text },
        { juce::TextEditor::outlineColourId, Palette::surface },
        { juce::TextEditor::focusedOutlineColourId, Palette::lilac },
        { juce::CaretComponent::caretColourId, Palette::text },
        { juce::AlertWindow::backgroundColourId, Palette::panel },
        { juce::AlertWindow::textColourId, Palette::text },
        { juce::AlertWindow::outlineColourId, Palette::surface },
    };

    for (const auto& c : cases)
        EXPECT_EQ (laf.findColour (c.id), c.colour) << std::hex << c.id;
}

TEST (LookAndFeel, FontsAreTheInstalledDejaVuFaces)
{
    // The build machine's fonts decide what every text looks like: the scripts install these.
    EXPECT_EQ (boldFont (11.0f).getTypefacePtr()->getName(), "DejaVu Sans");
    EXPECT_TRUE (boldFont (11.0f).isBold());
    EXPECT_EQ (monoFont (12.0f).getTypefacePtr()->getName(), "DejaVu Sans Mono");
    EXPECT_FALSE (monoFont (12.0f).isBold());
    EXPECT_FLOAT_EQ (monoFont (12.0f).getHeight(), 12.0f);
    // A height of zero comes back as 0.1, the smallest height a JUCE font takes.
    EXPECT_FLOAT_EQ (boldFont (0.0f).getHeight(), 0.1f);
    EXPECT_FLOAT_EQ (tooltipFont().getHeight(), 13.0f);
    VelmoraLookAndFeel laf;
    EXPECT_TRUE (laf.getPopupMenuFont().isBold());
    EXPECT_FLOAT_EQ (laf.getPopupMenuFont().getHeight(), 13.0f);

    // Monospaced: every digit is as wide as any other; whitespace counts.
    const auto mono = monoFont (12.0f);
    EXPECT_FLOAT_EQ (textWidth (mono, "1111"), textWidth (mono, "8888"));
    EXPECT_GT (textWidth (mono, "88 "), textWidth (mono, "88"));
    EXPECT_EQ (textWidth (mono, ""), 0.0f);
}

TEST (LookAndFeel, ButtonFontFollowsTextAndSmallProperty)
{
    VelmoraLookAndFeel laf;
    const struct
    {
        const char* text;
        bool small;
        float height;
    } cases[] = {
        { "A", false, 11.0f }, { "B", false, 11.0f }, { "↶", false, 16.0f },
        { "↷", false, 16.0f }, { "Ø", false, 11.0f }, { "DELTA", false, 11.0f },
        { "0", false, 16.0f }, { "↶", true, 9.5f },   { "GATE", true, 9.5f },
    };

    // Arrows and the digit 0 get 16 unless marked small, and other text gets 11. The chico
    // property gives 9.5 whatever the text, and every case is bold.
    for (const auto& c : cases)
    {
        juce::TextButton button (juce::String::fromUTF8 (c.text));
        if (c.small)
            button.getProperties().set ("chico", true);
        const auto font = laf.getTextButtonFont (button, 22);
        EXPECT_FLOAT_EQ (font.getHeight(), c.height) << c.text;
        EXPECT_TRUE (font.isBold()) << c.text;
    }
}

TEST (LookAndFeel, TooltipBoundsGrowALineForEvery340Pixels)
{
    VelmoraLookAndFeel laf;
    const juce::Rectangle<int> screen (0, 0, 1280, 1024);

    const auto shortTip = laf.getTooltipBounds ("Final gain.", { 100, 100 }, screen);
    const auto shortWidth = (int) textWidth (tooltipFont(), "Final gain.");
    // A one-line tip sits 12 right of and 18 below the point, 18 wider than its text and 27 high.
    EXPECT_EQ (shortTip, juce::Rectangle<int> (112, 118, shortWidth + 18, 27));

    juce::String longTip;
    while (textWidth (tooltipFont(), longTip) < 690.0f)
        longTip << "word ";
    // Text between 690 and 1020 pixels wide takes three lines of 340. 61 = 27 + 2 × 17, so each
    // added line adds 17 in height, while the width is 360.
    ASSERT_LT (textWidth (tooltipFont(), longTip), 1020.0f);
    EXPECT_EQ (laf.getTooltipBounds (longTip, { 100, 100 }, screen), juce::Rectangle<int> (112, 118, 360, 61));

    // Near the corner of the parent area it is moved back inside.
    const auto corner = laf.getTooltipBounds (longTip, { 1270, 1010 }, screen);
    EXPECT_TRUE (screen.contains (corner)) << corner.toString();
    // Moved back inside, it ends flush with the screen's bottom-right corner.
    EXPECT_EQ (corner.getBottomRight(), screen.getBottomRight());
}

//==============================================================================
struct ButtonCase
{
    const char* name;
    const char* text;
    bool toggled, enabled, small;
    const char* accent;
    juce::Colour expectedFill;
};

// Arguments read as top over bottom, the reverse of overlaidWith's order.
juce::Colour over (juce::Colour top, juce::Colour bottom) { return bottom.overlaidWith (top); }

TEST (LookAndFeel, ButtonsDrawTheirStateAndAccent)
{
    // A lit button with the accent property fills with the warning colour. Disabled buttons blend
    // their fill over the panel, and the small marker leaves the fill unchanged.
    const ButtonCase cases[] = {
        { "off", "DELTA", false, true, false, nullptr, Palette::surface },
        { "on", "DELTA", true, true, false, nullptr, Palette::lilac },
        { "on-accent", "SIDECHAIN", true, true, false, "ffe5534b", Palette::warning },
        { "on-small", "GATE", true, true, true, nullptr, Palette::lilac },
        { "off-disabled", "DELTA", false, false, false, nullptr,
          over (Palette::surface.withAlpha ((juce::uint8) 0x80), Palette::panel) },
        { "on-disabled", "DELTA", true, false, false, nullptr,
          over (Palette::lilac.withAlpha ((juce::uint8) 0x59), Palette::panel) },
        { "arrow", "↶", false, true, false, nullptr, Palette::surface },
    };

    juce::Component row;
    VelmoraLookAndFeel laf;
    // laf is declared after row and so destroyed before it; the look-and-feel is removed at the
    // end so row never refers to it once gone.
    row.setLookAndFeel (&laf);
    row.setSize (7 * 110, 30);
    juce::OwnedArray<juce::TextButton> buttons;

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        auto* b = buttons.add (new juce::TextButton (juce::String::fromUTF8 (c.text)));
        b->setToggleState (c.toggled, juce::dontSendNotification);
        b->setEnabled (c.enabled);
        if (c.small)
            b->getProperties().set ("chico", true);
        if (c.accent != nullptr)
            b->getProperties().set ("accent", c.accent);
        // Buttons sit 110 apart, each 100 × 22 at y 4, so the 770-pixel row holds all seven.
        b->setBounds (i * 110 + 4, 4, 100, 22);
        row.addAndMakeVisible (b);
    }

    const auto picture = paintOnPanel (row);
    savePicture (picture, row, "buttons");

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        // Inside the rounded area but left of any text.
        const auto fill = picture.getPixelAt (i * 110 + 4 + 5, 4 + 11);
        EXPECT_TRUE (isNear (fill, cases[i].expectedFill, 3))
            << cases[i].name << ": " << fill.toString() << " expected " << cases[i].expectedFill.toString();
        // The outermost pixel ring is left to the background.
        EXPECT_TRUE (isNear (picture.getPixelAt (i * 110 + 4 + 50, 4), Palette::panel, 3)) << cases[i].name;
    }

    // Text colours: on a lit button dark text, on an unlit one the dim grey.
    const auto textArea = [&] (int i) { return picture.getClippedImage ({ i * 110 + 4 + 20, 8, 60, 14 }); };
    // Button 1 is lit and button 0 unlit. More than 5 pixels within 20 of each text colour counts
    // as text drawn in it.
    EXPECT_GT (countNear (textArea (1), Palette::onLilac, 20), 5);
    EXPECT_GT (countNear (textArea (0), Palette::textDim, 20), 5);
    row.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, HoverBrightensAnUnlitButton)
{
    VelmoraLookAndFeel laf;
    juce::TextButton button ("B");
    button.setSize (24, 22);
    juce::Image image (juce::Image::ARGB, 24, 22, true);
    juce::Graphics g (image);
    // Mouse over, not pressed, on an unlit button: the fill is the surface brightened by 0.15,
    // compared exactly.
    laf.drawButtonBackground (g, button, {}, true, false);
    EXPECT_EQ (image.getPixelAt (12, 11), Palette::surface.brighter (0.15f));
    EXPECT_EQ (Palette::surface.brighter (0.15f), juce::Colour (0xff3f3f44)); // 255 - (255 - c) / 1.15, truncated
}

TEST (LookAndFeel, TooltipDrawsOnSurface)
{
    VelmoraLookAndFeel laf;
    juce::Image image (juce::Image::ARGB, 200, 27, true);
    juce::Graphics g (image);
    // Drawn at the image's full size. A pixel near the top-right corner must show the surface
    // fill, and over 10 pixels near the text colour show the text.
    laf.drawTooltip (g, "Final gain.", 200, 27);
    savePicture (image, "tooltip");
    EXPECT_EQ (image.getPixelAt (190, 2), Palette::surface);
    EXPECT_GT (countNear (image, Palette::text, 30), 10);
}
} // namespace
