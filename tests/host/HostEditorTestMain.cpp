#include "../editor/VirtualDisplay.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <filesystem>

// The hosted editor needs a display, the host's JUCE and the plug-in host for the whole run; the
// run gets a home of its own, so the language the tests choose never reaches the user's settings.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const auto home = std::filesystem::temp_directory_path() / ("velmora-editor-home-" + std::to_string (::getpid()));
    std::filesystem::create_directories (home);
    ::setenv ("HOME", home.c_str(), 1);

    const velmora::test::ScopedVirtualDisplay display;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        velmora::test::PluginHost host;
        result = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all (home);
    return result;
}
