#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

// JUCE and the plug-in host start once: hosted plug-ins report through the message thread, and the
// formats keep their modules and LV2 world for the whole run.
int main (int argc, char** argv)
{
    // JUCE's LV2 host always searches ~/.lv2: an installed copy of the plug-in must not stand in
    // for the build under test, so the run gets a home of its own.
    const auto home = std::filesystem::temp_directory_path() / ("velmora-host-home-" + std::to_string (::getpid()));
    std::filesystem::create_directories (home);
    ::setenv ("HOME", home.c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        velmora::test::PluginHost host;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all (home);
    return result;
}
