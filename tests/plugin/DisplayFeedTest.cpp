/*
 * Tests the display feed the processor fills while its editorOpen flag is set, and its sidechain
 * warning. run splits a signal into host blocks of random length and feeds them to processBlock.
 * drain then empties the frame queue through popFrames. Each test calls prepareToPlay first, then
 * sets editorOpen, and only then processes audio. The frames it drains must each cover one 2.5 ms
 * period, hold that period's input and output extremes and meters, and stop arriving once the
 * queue is full until it is drained.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace velmora;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// Goes through the parameter's own range, so a plain value such as -10 dB lands on the normalised
// value the host would send.
void setPlain (VelmoraAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameterState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

std::vector<DisplayFrame> drain (VelmoraAudioProcessor& p)
{
    std::vector<DisplayFrame> out;
    DisplayFrame chunk[VelmoraAudioProcessor::maxFramesPerPop];
    // Each popFrames call writes at most maxFramesPerPop frames into chunk. The loop repeats until
    // a call returns 0, so queues longer than one chunk are fully emptied.
    for (int n; (n = p.popFrames (chunk)) > 0;)
        out.insert (out.end(), chunk, chunk + n);
    return out;
}

// Processes `total` samples of a signal in host blocks of random sizes.
void run (VelmoraAudioProcessor& p, int total, float (*signal) (int), unsigned seed = 1)
{
    // A fixed seed makes the block sizes repeat from run to run. Sizes from 1 to 700 give blocks
    // both shorter and longer than a frame period, so frames must be stitched across block edges.
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> size (1, 700);
    juce::MidiBuffer midi;
    for (int done = 0; done < total;)
    {
        // The last block is trimmed to the samples left, so exactly total samples are processed.
        const int n = std::min (size (rng), total - done);
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < n; ++i)
            b.setSample (0, i, signal (done + i)), b.setSample (1, i, -0.5f * signal (done + i));
        p.processBlock (b, midi);
        done += n;
    }
}

float loudSine (int i) { return 0.5f * std::sin (0.05f * (float) i); }
float silence (int) { return 0.0f; }
} // namespace

TEST (DisplayFeed, OneFramePerTwoAndAHalfMsAcrossAnyHostBlocks)
{
    struct Case
    {
        double rate;
        int period;
    };
    // Each period is 2.5 ms at its rate: 48000 × 0.0025 = 120 and 96000 × 0.0025 = 240. At 44100
    // the result is 110.25, expected as 110.
    for (auto c : { Case { 48000.0, 120 }, Case { 44100.0, 110 }, Case { 96000.0, 240 } })
    {
        VelmoraAudioProcessor p;
        p.prepareToPlay (c.rate, 512);
        p.editorOpen = true;
        // Half a period is fed beyond 50 whole frames, and the partial frame must not be
        // published. The count therefore stays at 50.
        const int total = 50 * c.period + c.period / 2;
        run (p, total, loudSine);
        const auto frames = drain (p);
        EXPECT_EQ ((int) frames.size(), 50) << c.rate;
        // Each frame covers exactly its period: its input extremes are those of its samples.
        for (size_t f = 0; f < frames.size(); f += 7)
        {
            float hi = 0, lo = 0;
            for (int i = 0; i < c.period; ++i)
            {
                // Frame f covers samples f × period up to f × period + period − 1 of the signal.
                const float x = loudSine ((int) f * c.period + i);
                hi = std::max ({ hi, x, -0.5f * x });
                lo = std::min ({ lo, x, -0.5f * x });
            }
            EXPECT_FLOAT_EQ (frames[f].inMax, hi) << f;
            EXPECT_FLOAT_EQ (frames[f].inMin, lo) << f;
        }
    }
}

TEST (DisplayFeed, GeneralFramesCarryTheGainAsEveryBand)
{
    VelmoraAudioProcessor p;
    setPlain (p, ID::umbral, -10.0f);
    p.prepareToPlay (48000.0, 256);
    p.editorOpen = true;
    // The signal alternates every 6000 samples (125 ms). It starts with a steady 0.01, which lies
    // below the -10 dB threshold, then switches to a 0.5 sine, so some frames must show deep gain
    // reduction.
    run (p, 48000, [] (int i) { return (i / 6000) % 2 ? 0.5f * std::sin (0.05f * (float) i) : 0.01f; });
    const auto frames = drain (p);
    // 48000 samples / 120 per frame = 400 frames.
    ASSERT_EQ (frames.size(), 400u);
    bool sawReduction = false;
    for (const auto& f : frames)
    {
        for (float band : f.bandDb)
            ASSERT_EQ (band, f.gainDb);
        sawReduction = sawReduction || f.gainDb < -20.0f;
        EXPECT_GE (f.outMax, 0.0f);
        EXPECT_LE (f.outMin, 0.0f);
    }
    EXPECT_TRUE (sawReduction);
    EXPECT_EQ (p.currentGainDb.load(), (float) p.getEngine().getMeters().gainDb);
}

TEST (DisplayFeed, SilenceGivesZeroExtremesAndTheLevelFloor)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.editorOpen = true;
    // 1200 samples make exactly 10 frames of 120, and -120 dB is the detector floor expected for
    // digital silence.
    run (p, 1200, silence);
    const auto frames = drain (p);
    ASSERT_EQ (frames.size(), 10u);
    for (const auto& f : frames)
    {
        EXPECT_EQ (f.inMax, 0.0f);
        EXPECT_EQ (f.inMin, 0.0f);
        EXPECT_EQ (f.outMax, 0.0f);
        EXPECT_EQ (f.outMin, 0.0f);
        EXPECT_EQ (f.detectorDb, -120.0f);
    }
}

TEST (DisplayFeed, NoFramesWhileTheEditorIsClosed)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    run (p, 4800, loudSine);
    EXPECT_TRUE (drain (p).empty());
}

TEST (DisplayFeed, AFullFifoDropsNewFramesAndKeepsTheOldest)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.editorOpen = true;
    // Frame k carries input peak (k + 1) / 8192 while k < 4095; later frames are louder.
    run (p, 4200 * 120, [] (int i) { return (float) (i / 120 + 1) / 8192.0f; });
    const auto frames = drain (p);
    ASSERT_EQ (frames.size(), 4095u);
    for (size_t k = 0; k < frames.size(); k += 512)
        EXPECT_FLOAT_EQ (frames[k].inMax, (float) (k + 1) / 8192.0f);
    EXPECT_FLOAT_EQ (frames.back().inMax, 4095.0f / 8192.0f);

    // Room again: new frames flow.
    run (p, 240, loudSine);
    // The previous run ended on a frame boundary (4200 × 120), so 240 new samples make exactly two
    // frames.
    EXPECT_EQ (drain (p).size(), 2u);
}

//==============================================================================
namespace
{
Layout stereoWithSidechain (bool sidechain)
{
    Layout l;
    l.inputBuses.add (juce::AudioChannelSet::stereo());
    l.inputBuses.add (sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    l.outputBuses.add (juce::AudioChannelSet::stereo());
    return l;
}

void processSeconds (VelmoraAudioProcessor& p, double seconds, float main, float key)
{
    juce::MidiBuffer midi;
    const int block = 480;
    for (int done = 0; done < (int) (seconds * 48000.0); done += block)
    {
        // The buffer is sized to every input channel, so the key channels exist when the sidechain
        // bus is enabled. Clearing it keeps them silent unless a key sample is written.
        juce::AudioBuffer<float> b (p.getTotalNumInputChannels(), block);
        b.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                b.setSample (c, i, main * std::sin (0.07f * (float) (done + i)));
        if (p.getTotalNumInputChannels() > 2 && key != 0.0f)
            b.setSample (2, block / 2, key);
        p.processBlock (b, midi);
    }
}
} // namespace

TEST (SidechainWarning, MissingBusWarnsAtOnceEvenWithTheEditorClosed)
{
    VelmoraAudioProcessor p;
    ASSERT_TRUE (p.setBusesLayout (stereoWithSidechain (false)));
    setPlain (p, ID::externo, 1.0f);
    p.prepareToPlay (48000.0, 512);
    processSeconds (p, 0.01, 0.5f, 0.0f);
    EXPECT_TRUE (p.isSidechainWarningOn());
    setPlain (p, ID::externo, 0.0f);
    processSeconds (p, 0.01, 0.5f, 0.0f);
    EXPECT_FALSE (p.isSidechainWarningOn());
}

TEST (SidechainWarning, SilentKeyWarnsAfterTwoSecondsOfMainSignal)
{
    VelmoraAudioProcessor p;
    ASSERT_TRUE (p.setBusesLayout (stereoWithSidechain (true)));
    setPlain (p, ID::externo, 1.0f);
    p.prepareToPlay (48000.0, 512);

    // 1.9 s with main signal, then 3 s with both silent, then 0.11 s more, gives 2.01 s of counted
    // time. The warning must stay off until that last step.
    processSeconds (p, 1.9, 0.5f, 0.0f);
    EXPECT_FALSE (p.isSidechainWarningOn());
    processSeconds (p, 3.0, 0.0f, 0.0f); // the count pauses while the main input is silent too
    EXPECT_FALSE (p.isSidechainWarningOn());
    processSeconds (p, 0.11, 0.5f, 0.0f);
    EXPECT_TRUE (p.isSidechainWarningOn());
    processSeconds (p, 0.01, 0.5f, 1e-3f); // one non-zero key sample clears it
    EXPECT_FALSE (p.isSidechainWarningOn());
}
