// Host threads save and restore while audio runs and the message thread loads presets, switches
// slots and undoes. Built on its own so it can run under ThreadSanitizer (scripts/tsan.sh).
#include "StateHelpers.h"

#include "processor/Presets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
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
void pumpPendingMessages()
{
    // The true argument makes the call return false instead of blocking when the queue is empty,
    // so this drains only what is already pending.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// A block any host could hand back: the current layout and a legal value for every parameter.
bool isCompleteState (VelmoraAudioProcessor& p, const juce::MemoryBlock& block)
{
    auto xml = readStateBlock (block.getData(), (int) block.getSize());
    // Any block whose root is not VELMORA with stateVersion 2 is rejected.
    if (xml == nullptr || xml->getTagName() != "VELMORA" || xml->getIntAttribute ("stateVersion") != 2)
        return false;
    for (int i = 0; i < p.getParameters().size(); ++i)
    {
        const auto& param = parameterAt (p, i);
        // Each parameter needs a child whose id attribute matches its paramID and that carries a
        // value.
        auto* child = xml->getChildByAttribute ("id", param.paramID);
        if (child == nullptr || ! child->hasAttribute ("value"))
            return false;
        const double v = child->getDoubleAttribute ("value");
        const auto& range = param.getNormalisableRange();
        // The value is checked against the range's plain start and end, not 0 to 1, and NaN or
        // infinity is rejected.
        if (! std::isfinite (v) || v < range.start || v > range.end)
            return false;
    }
    return true;
}
} // namespace

TEST (StateConcurrency, HostThreadsAudioAndMessageThreadTogether)
{
    TempFolder temp;
    // User presets go to a temporary folder; the empty File at the end resets this.
    setDocumentsFolderForTesting (temp.folder);
    const auto presetFile = VelmoraAudioProcessor::getUserPresetFolder().getChildFile ("Mine.vpreset");

    std::vector<juce::MemoryBlock> hostBlocks;
    for (int i = 0; i < 8; ++i)
    {
        VelmoraAudioProcessor source;
        source.loadFactoryPreset (i, i % 2 == 0);
        // Each block differs in preset, flag and UI scale: 1.0, 1.25, up to 2.75 for i = 7.
        source.uiScale = 1.0f + 0.25f * (float) i;
        hostBlocks.push_back (saveState (source));
    }

    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    // The file must exist before the message-thread step that loads it.
    ASSERT_TRUE (p.saveUserPreset (presetFile));

    std::atomic<bool> stop { false };
    // The worker threads increment these counters while the main loop reads them, so they are
    // atomic.
    std::atomic<int> audioBlocks { 0 }, restores { 0 }, saves { 0 }, incompleteSaves { 0 }, nonFiniteAudio { 0 };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            std::mt19937 rng (7);
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
            while (! stop)
            {
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < buffer.getNumSamples(); ++n)
                        buffer.setSample (c, n, noise (rng));
                p.processBlock (buffer, midi);
                // Every output sample is checked after each block; any NaN or infinity is counted.
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < buffer.getNumSamples(); ++n)
                        if (! std::isfinite (buffer.getSample (c, n)))
                            ++nonFiniteAudio;
                ++audioBlocks;
            }
        });
    std::thread restorer (
        [&]
        {
            for (size_t i = 0; ! stop; ++i)
            {
                // Cycles through the eight blocks by index modulo their count.
                restoreState (p, hostBlocks[i % hostBlocks.size()]);
                ++restores;
            }
        });
    std::thread saver (
        [&]
        {
            while (! stop)
            {
                // Every save made while restores, audio and edits run must parse as a complete
                // state.
                if (! isCompleteState (p, saveState (p)))
                    ++incompleteSaves;
                ++saves;
            }
        });

    auto messageThreadStep = [&] (int i)
    {
        // The step number chooses one of seven actions. For example, step 10 gives case 3 and
        // saves the preset, and step 13 falls to the default and sets umbral to -10 - 13 = -23.
        switch (i % 7)
        {
            case 0: p.loadFactoryPreset (i % 8, i % 2 == 0); break;
            case 1: p.loadInitPreset(); break;
            case 2: EXPECT_TRUE (p.loadUserPreset (presetFile)); break;
            case 3: EXPECT_TRUE (p.saveUserPreset (presetFile)); break;
            case 4: p.switchAbSlot (i % 2); break;
            case 5:
                p.undo();
                p.redo();
                break;
            default:
                p.beginUndoTransaction();
                setPlain (p, ID::umbral, -10.0f - (float) (i % 50));
                break;
        }
        (void) p.getCurrentPresetName();
        (void) p.canUndo();
        // This thread acts as the message thread, so messages posted during the step are
        // dispatched here.
        pumpPendingMessages();
    };

    int steps = 0;
    // The first 300 steps always run, whatever the other threads have reached.
    for (; steps < 300; ++steps)
        messageThreadStep (steps);
    // Counted, not timed: go on until every other thread has done its share alongside.
    while (audioBlocks < 50 || restores < 50 || saves < 50)
        messageThreadStep (steps++);

    // All three workers must be stopped and joined before the counters and the final state are
    // read.
    stop = true;
    audio.join();
    restorer.join();
    saver.join();
    // Drains messages posted by the workers before they stopped.
    pumpPendingMessages();
    setDocumentsFolderForTesting ({});

    EXPECT_EQ (incompleteSaves.load(), 0);
    EXPECT_EQ (nonFiniteAudio.load(), 0);
    // The final state must be complete and must restore into a fresh instance with the same values
    // for the four parameters checked.
    const auto finalBlock = saveState (p);
    EXPECT_TRUE (isCompleteState (p, finalBlock));
    VelmoraAudioProcessor again;
    restoreState (again, finalBlock);
    for (const char* id : { ID::umbral, ID::modo, ID::funcion, ID::largo })
        EXPECT_EQ (plain (again, id), plain (p, id)) << id;
}
