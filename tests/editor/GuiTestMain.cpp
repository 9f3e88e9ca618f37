/*
 * Runs the GUI tests. Gtest parses its flags first, then, unless only listing, a virtual X display
 * is started, every test runs inside a JUCE GUI session, and the display is stopped.
 */
#include "VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests (CTest's discovery) needs neither JUCE nor a display.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const pid_t server = velmora::test::startVirtualDisplay();
    if (server <= 0)
        std::fprintf (stderr, "No virtual X server (Xvfb) could be started; using DISPLAY as it is.\n");

    velmora::test::ignoreXErrors();

    int result = 0;
    {
        // Scoped so JUCE shuts down before the display it drew on is stopped.
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    velmora::test::stopVirtualDisplay (server);
    return result;
}
