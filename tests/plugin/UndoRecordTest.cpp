#include "StateHelpers.h"

#include <gtest/gtest.h>

#include <thread>

namespace juce
{
// JUCE's own message pump (runDispatchLoopUntil needs modal loops, which the library leaves off).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace velmora;
using namespace velmora::test;

namespace
{
// What the message loop does right after the event that made a change: the messages that are
// already waiting, and no timer.
void afterTheEvent()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace

// The parameter state records changes on a timer that slows to half a second when idle; an edit
// followed quickly by the next press must still be its own step.
TEST (UndoRecording, AMessageThreadChangeJoinsTheStepOfItsEvent)
{
    VelmoraAudioProcessor p;
    afterTheEvent();

    p.beginUndoTransaction();
    setPlain (p, ID::umbral, -30.0f);
    afterTheEvent();
    EXPECT_TRUE (p.canUndo());

    p.beginUndoTransaction();
    setPlain (p, ID::reduccion, -60.0f);
    afterTheEvent();

    ASSERT_TRUE (p.undo());
    EXPECT_FLOAT_EQ (plain (p, ID::reduccion), -40.0f);
    EXPECT_FLOAT_EQ (plain (p, ID::umbral), -30.0f);
    ASSERT_TRUE (p.undo());
    EXPECT_FLOAT_EQ (plain (p, ID::umbral), -40.0f);
    ASSERT_TRUE (p.redo());
    EXPECT_FLOAT_EQ (plain (p, ID::umbral), -30.0f);
    EXPECT_FLOAT_EQ (plain (p, ID::reduccion), -40.0f);
}

// A change from another thread (host automation) posts nothing: it is left to the state's timer.
TEST (UndoRecording, OtherThreadsPostNothing)
{
    VelmoraAudioProcessor p;
    afterTheEvent();
    p.beginUndoTransaction();
    std::thread host ([&] { setPlain (p, ID::umbral, -30.0f); });
    host.join();
    afterTheEvent();
    EXPECT_FALSE (p.canUndo());
}
