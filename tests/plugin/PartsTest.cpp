// The processor's parts on their own, without the processor around them.
#include "processor/AbUndoHistory.h"
#include "processor/EditorFeed.h"
#include "processor/ParameterSnapshot.h"
#include "processor/StateCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace velmora;

namespace
{
// The least an AudioProcessor must be to hold a parameter state.
struct BareHost : juce::AudioProcessor
{
    const juce::String getName() const override { return "bare"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // Reports no editor, so nothing here ever builds a user interface.
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// Member order matters: host and history must exist before state, which takes the host and
// history's undo manager, and codec takes the finished state.
struct BareState
{
    BareHost host;
    AbUndoHistory history;
    // Built from the same createParameterLayout and StateKey::type as the plug-in, so the parts
    // see the real parameter set.
    juce::AudioProcessorValueTreeState state { host, &history.getUndoManager(), StateKey::type,
                                               createParameterLayout() };
    StateCodec codec { state };

    // Reads the plain value straight from the state's raw atomic.
    float plain (Param p) { return state.getRawParameterValue (parameterId (p))->load(); }
    void set (Param p, float plain)
    {
        auto* parameter = state.getParameter (parameterId (p));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
};

// Fills each Param's slot, found by indexOf, with the table default, giving the snapshot an
// untouched plug-in would produce.
ParameterSnapshot defaultSnapshot()
{
    ParameterSnapshot s;
    for (const auto& row : parameterTable)
        s.values[indexOf (row.param)] = row.defaultValue;
    return s;
}
} // namespace

TEST (ParameterSnapshotToConfig, EachSlotReachesItsField)
{
    using Check = std::function<bool (const EngineConfig&)>;
    struct Case
    {
        const char* what;
        std::function<void (ParameterSnapshot&)> change;
        Check check;
    };
    // Builds a change that writes one plain value into the slot for p.
    auto set = [] (Param p, float v) { return [p, v] (ParameterSnapshot& s) { s.values[indexOf (p)] = v; }; };
    auto flag = [] (ParameterSnapshot::Flag f) { return [f] (ParameterSnapshot& s) { s.setFlag (f, true); }; };
    // Each case starts from the default snapshot, applies one change and checks the field
    // buildEngineConfig derives from it.
    const Case cases[] = {
        { "defaults", [] (ParameterSnapshot&) {},
          [] (const EngineConfig& c)
          {
              const EngineConfig d;
              return c.thresholdDb == d.thresholdDb && c.lengthMs == d.lengthMs && c.mode == d.mode
                     && c.lookaheadMs == d.lookaheadMs && c.mix == d.mix && c.eq.bell2Hz == d.eq.bell2Hz && ! c.bypass;
          } },
        { "threshold", set (Param::threshold, -33.0f), [] (const EngineConfig& c) { return c.thresholdDb == -33.0; } },
        { "knee", set (Param::knee, 6.0f), [] (const EngineConfig& c) { return c.kneeDb == 6.0; } },
        { "mode clamps", set (Param::mode, 7.0f), [] (const EngineConfig& c) { return c.mode == modeGeneral; } },
        { "lookahead", set (Param::lookahead, 3.0f), [] (const EngineConfig& c) { return c.lookaheadMs == 100; } },
        { "mix in percent", set (Param::mix, 70.0f), [] (const EngineConfig& c) { return c.mix == 70.0 / 100.0; } },
        { "bleed in percent", set (Param::bleed, 40.0f), [] (const EngineConfig& c) { return c.bleed == 0.4; } },
        { "ratio at least 1", set (Param::boostRatio, 0.5f),
          [] (const EngineConfig& c) { return c.boostRatio == 1.0; } },
        { "wet phase", set (Param::wetInvert, 1.0f), [] (const EngineConfig& c) { return c.wetInvert; } },
        { "bell 2 Q", set (Param::eqBell2Q, 4.0f), [] (const EngineConfig& c) { return c.eq.bell2Q == 4.0; } },
        { "listen", flag (ParameterSnapshot::listen), [] (const EngineConfig& c) { return c.listen; } },
        { "host bypass", flag (ParameterSnapshot::hostDisabled), [] (const EngineConfig& c) { return c.bypass; } },
        { "mono main routes all",
          [] (ParameterSnapshot& s)
          {
              s.values[indexOf (Param::detectRouting)] = routeSide;
              s.values[indexOf (Param::processRouting)] = routeMid;
              // With a mono main input, both routings fall back to all, even when they asked for
              // side and mid.
              s.setFlag (ParameterSnapshot::mainMono, true);
          },
          [] (const EngineConfig& c) { return c.detectRouting == routeAll && c.processRouting == routeAll; } },
        { "mono key has no side",
          [] (ParameterSnapshot& s)
          {
              s.values[indexOf (Param::detectRouting)] = routeSide;
              // A mono key has no side signal, so side detection falls back to all.
              s.setFlag (ParameterSnapshot::sidechainMono, true);
          },
          [] (const EngineConfig& c) { return c.detectRouting == routeAll; } },
        { "mono key keeps mid",
          [] (ParameterSnapshot& s)
          {
              s.values[indexOf (Param::detectRouting)] = routeMid;
              // Mid detection survives a mono key unchanged.
              s.setFlag (ParameterSnapshot::sidechainMono, true);
          },
          [] (const EngineConfig& c) { return c.detectRouting == routeMid; } },
    };
    for (const auto& c : cases)
    {
        auto s = defaultSnapshot();
        c.change (s);
        EXPECT_TRUE (c.check (buildEngineConfig (s))) << c.what;
    }
}

TEST (EditorFeedAlone, FramesCarryTheMetersAndEndAtThePeriod)
{
    EditorFeed feed;
    feed.prepare (44100.0);
    // 44100 × 0.0025 = 110.25, which gives a period of 110 samples.
    ASSERT_EQ (feed.getFramePeriodSamples(), 110);
    EngineMeters meters;
    meters.gainDb = -6.0;
    meters.detectorLevelDb = -20.0;
    meters.bandGainsDb = { -1.0, -2.0, -3.0, -4.0 };

    std::vector<double> left (300, 0.25), right (300, -0.5);
    int fed = 0;
    while (fed < 300)
    {
        // Each step takes no more than the room left in the current frame, so no gather call
        // crosses a frame end. 300 samples split as 110, 110 and 80.
        const int n = feed.roomInFrame (300 - fed);
        feed.gatherInput (left.data() + fed, right.data() + fed, n);
        // gatherOutput also receives the meters, and each completed frame copies the meter values
        // into its gain, detector and band fields.
        feed.gatherOutput (left.data() + fed, right.data() + fed, n, meters);
        fed += n;
    }
    DisplayFrame frames[EditorFeed::maxFramesPerPop];
    ASSERT_EQ (feed.popFrames (frames), 2); // 300 samples: two whole frames of 110
    for (int f = 0; f < 2; ++f)
    {
        EXPECT_EQ (frames[f].inMax, 0.25f);
        EXPECT_EQ (frames[f].outMin, -0.5f);
        EXPECT_EQ (frames[f].gainDb, -6.0f);
        EXPECT_EQ (frames[f].detectorDb, -20.0f);
        EXPECT_EQ (frames[f].bandDb[3], -4.0f);
    }
    // The last 80 samples sit in an unfinished frame, so 30 samples of room remain until it
    // closes.
    EXPECT_EQ (feed.roomInFrame (1000), 110 - 80);
    feed.reset();
    EXPECT_EQ (feed.roomInFrame (1000), 110);
}

TEST (EditorFeedAlone, SilentKeyWarnsAtTwoSecondsAndClearsWithSound)
{
    EditorFeed feed;
    // At 1000 Hz, 2 s equals 2000 samples. 1999 silent samples leave the warning off, and one more
    // turns it on.
    feed.prepare (1000.0);
    const EngineMeters meters;
    feed.countKeySilence (1999);
    feed.publishBlockEnd (false, meters);
    EXPECT_FALSE (feed.isSidechainWarningOn());
    feed.countKeySilence (1);
    feed.publishBlockEnd (false, meters);
    EXPECT_TRUE (feed.isSidechainWarningOn());
    feed.clearKeySilence();
    feed.publishBlockEnd (false, meters);
    EXPECT_FALSE (feed.isSidechainWarningOn());
    EXPECT_EQ (feed.currentGainDb.load(), 0.0f); // published only while an editor is open
}

TEST (StateCodecAlone, BlockRoundTripAndEditorProperties)
{
    BareState a;
    a.set (Param::threshold, -21.5f);
    a.set (Param::mode, 1.0f);
    juce::MemoryBlock block;
    // Editor properties are written as given, with a UI scale of 9. The reader clamps it to 3.
    StateCodec::writeBlock (a.codec.copyLiveState(), { true, 9.0f }, block);

    BareState b;
    const auto tree = b.codec.readBlock (block.getData(), (int) block.getSize());
    ASSERT_TRUE (tree.isValid());
    b.codec.installState (tree);
    EXPECT_EQ (b.plain (Param::threshold), -21.5f);
    EXPECT_EQ (b.plain (Param::mode), 1.0f);
    const auto editor = StateCodec::readEditorProperties (tree);
    EXPECT_TRUE (editor.advancedOpen);
    EXPECT_EQ (editor.uiScale, 3.0f); // written as given, clamped when read
    // Only the first 8 bytes of a good block are passed, and they must give an invalid tree, not a
    // partial state.
    EXPECT_FALSE (b.codec.readBlock (block.getData(), 8).isValid());
}

TEST (AbUndoHistoryAlone, SlotsAndUndoOnABareState)
{
    BareState s;
    s.set (Param::threshold, -10.0f);
    // Switching to slot 1 stores the current state in slot 0 and leaves nothing to undo.
    s.history.switchSlot (1, s.codec);
    EXPECT_EQ (s.history.currentSlot().load(), 1);
    EXPECT_TRUE (s.history.getSlot (0).isValid());
    EXPECT_FALSE (s.history.canUndo());

    // Starts a new undo step before the two changes. Undo reverts the threshold to -10, and redo
    // reapplies the step.
    s.history.beginTransaction();
    s.set (Param::threshold, -30.0f);
    s.set (Param::bypass, 1.0f);
    EXPECT_TRUE (s.history.undo (s.codec));
    EXPECT_EQ (s.plain (Param::threshold), -10.0f);
    EXPECT_TRUE (s.history.redo (s.codec));

    // Loading slot 0 brings the threshold back to -10 but keeps bypass at 1, because slot loads
    // leave bypass alone.
    s.history.switchSlot (0, s.codec);
    EXPECT_EQ (s.plain (Param::threshold), -10.0f);
    EXPECT_EQ (s.plain (Param::bypass), 1.0f); // kept by loads
    // clear empties both slots and returns the current slot to 0.
    s.history.clear();
    EXPECT_FALSE (s.history.getSlot (1).isValid());
    EXPECT_EQ (s.history.currentSlot().load(), 0);
}
