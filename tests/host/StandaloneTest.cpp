// The standalone application as a user meets it: started on the virtual display, one click that
// changes what it shows, and closed from its window.
#include "HostedEditor.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
    bool isLilac (juce::Colour c)
    {
        const juce::Colour lilac (0xffc6b2f2);
        return std::abs (c.getRed() - lilac.getRed()) <= 12 && std::abs (c.getGreen() - lilac.getGreen()) <= 12
               && std::abs (c.getBlue() - lilac.getBlue()) <= 12;
    }
} // namespace

TEST (Standalone, StartsTakesAClickAndClosesCleanly)
{
    XSession x;
    ASSERT_TRUE (x.isOpen());
    const auto before = x.shownWindows();

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { VELMORA_STANDALONE }, 0)) << VELMORA_STANDALONE;

    // Its window: the one that was not there before, once the editor has drawn its mode buttons.
    // The editor (900 x 540) fills the window's bottom; above it the application's own bar.
    unsigned long window = 0;
    juce::Rectangle<int> area;
    juce::Point<int> origin;
    const auto kick = [&] { return origin + layout::modeButton (0) - juce::Point<int> (34, 0); };
    const auto general = [&] { return origin + layout::modeButton (3) - juce::Point<int> (34, 0); };
    const bool shown = pumpMessagesUntil (
        [&]
        {
            for (const auto& [id, a] : x.shownWindows())
                if (before.count (id) == 0 && a.getWidth() >= 900 && a.getHeight() >= 540)
                {
                    window = id;
                    area = a;
                }
            if (window == 0)
                return false;
            origin = { area.getX() + (area.getWidth() - 900) / 2, area.getBottom() - 540 };
            const auto shot = x.capture (area);
            const auto g = general() - area.getPosition();
            return isLilac (shot.getPixelAt (g.x, g.y));
        },
        20000);
    ASSERT_TRUE (shown) << "no window with the editor in it: " << area.toString();

    // A click on KICK lights it and puts GENERAL out.
    x.click (kick() + juce::Point<int> (34, 0));
    EXPECT_TRUE (pumpMessagesUntil (
        [&]
        {
            const auto shot = x.capture (area);
            const auto k = kick() - area.getPosition(), g = general() - area.getPosition();
            return isLilac (shot.getPixelAt (k.x, k.y)) && ! isLilac (shot.getPixelAt (g.x, g.y));
        },
        5000));

    // Closed with its title bar's close button: the red cross at the bar's right end.
    const auto bar = x.capture (area.withHeight (32));
    juce::Point<int> sum;
    int red = 0;
    for (int y = 0; y < bar.getHeight(); ++y)
        for (int col = bar.getWidth() - 60; col < bar.getWidth(); ++col)
            if (const auto c = bar.getPixelAt (col, y); c.getRed() > 150 && c.getGreen() < 100 && c.getBlue() < 100)
            {
                sum += { col, y };
                ++red;
            }
    ASSERT_GT (red, 4) << "no close button";
    x.click (area.getPosition() + sum / red);
    EXPECT_TRUE (app.waitForProcessToFinish (10000)) << "still running after its window was closed";
    if (app.isRunning())
        app.kill();
    EXPECT_EQ (app.getExitCode(), 0u);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return x.shownWindows().count (window) == 0; }, 3000));
}
} // namespace velmora::test
