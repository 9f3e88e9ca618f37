#include "../editor/VirtualDisplay.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <filesystem>

// The host tests that open the plug-in's editor: a virtual X server of their own, large enough for
// the editor at twice its size, and the same home of their own as the other host tests.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const auto home = std::filesystem::temp_directory_path() / ("velmora-host-home-" + std::to_string (::getpid()));
    std::filesystem::create_directories (home);
    ::setenv ("HOME", home.c_str(), 1);

    const pid_t server = velmora::test::startVirtualDisplay ("2560x1800x24");
    if (server <= 0)
        std::fprintf (stderr, "No virtual X server (Xvfb) could be started; using DISPLAY as it is.\n");
    velmora::test::ignoreXErrors();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        velmora::test::PluginHost host;
        result = RUN_ALL_TESTS();
    }

    velmora::test::stopVirtualDisplay (server);
    std::filesystem::remove_all (home);
    return result;
}
