#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE is started once for every test: the processor runs a message-thread timer.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
