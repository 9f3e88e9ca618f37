#include "HostedPlugin.h"

#include <gtest/gtest.h>

// JUCE and the plug-in host start once: hosted plug-ins report through the message thread, and the
// formats keep their modules and LV2 world for the whole run.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    velmora::test::PluginHost host;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
