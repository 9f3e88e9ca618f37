#include "VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

using namespace velmora::test;

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests (CTest's discovery) needs neither JUCE nor a display.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const ScopedVirtualDisplay display;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return result;
}
