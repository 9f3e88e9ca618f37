/*
 * Tests A/B slot switching and the undo history of VelmoraAudioProcessor. editAsUser records each
 * change as a single undo step. The tests check that the first switch carries the current settings
 * into the new slot, that switches and host restores clear undo and redo, and that bypass and
 * delta keep their latest values instead of being recalled per slot.
 */
#include "StateHelpers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velmora;
using namespace velmora::test;

namespace
{
// A change recorded as its own undo step, as an edit from the editor would be.
void editAsUser (VelmoraAudioProcessor& p, const char* id, float value)
{
    // Opening a transaction first keeps this edit separate from the step before it.
    p.beginUndoTransaction();
    setPlain (p, id, value);
    saveState (p); // the parameter state records pending changes when it is copied
}
} // namespace

TEST (AbSlots, FirstSwitchKeepsEverything)
{
    VelmoraAudioProcessor p;
    setAllAwayFromDefaults (p);
    p.loadFactoryPreset (4, true);
    editAsUser (p, ID::umbral, -17.0f);
    const auto before = allPlain (p);
    ASSERT_TRUE (p.canUndo());

    // The first switch copies A into B: the values and preset name stay, the slot becomes 1 and
    // the history is emptied.
    p.switchAbSlot (1);
    EXPECT_EQ (allPlain (p), before);
    // The same preset index gives a different name here than in the next test, where its second
    // argument is false.
    EXPECT_EQ (p.getCurrentPresetName(), "Dry kick");
    EXPECT_EQ (p.currentAbSlot.load(), 1);
    EXPECT_FALSE (p.canUndo());
}

TEST (AbSlots, SlotsRecallTheirSettingsButNotBypassAndDelta)
{
    VelmoraAudioProcessor p;
    p.loadFactoryPreset (4, false);
    setPlain (p, ID::umbral, -20.0f);
    // B later sets bypass to 0 and delta to 1; when A is recalled, both keep those values instead
    // of A's bypass of 1.
    setPlain (p, ID::bypass, 1.0f);
    const auto a = allPlain (p);

    p.switchAbSlot (1);
    p.loadFactoryPreset (7, false);
    setPlain (p, ID::umbral, -50.0f);
    setPlain (p, ID::bypass, 0.0f);
    setPlain (p, ID::delta, 1.0f);
    const auto b = allPlain (p);

    p.switchAbSlot (0);
    EXPECT_EQ (plain (p, ID::umbral), -20.0f);
    EXPECT_EQ (p.getCurrentPresetName(), "Bombo seco");
    EXPECT_EQ (plain (p, ID::bypass), 0.0f);
    EXPECT_EQ (plain (p, ID::delta), 1.0f);
    // Compares every other parameter, by index, against A's snapshot.
    for (int i = 0; i < p.getParameters().size(); ++i)
    {
        const auto id = parameterAt (p, i).paramID;
        if (id != ID::bypass && id != ID::delta)
        {
            EXPECT_EQ (allPlain (p)[(size_t) i], a[(size_t) i]) << id;
        }
    }

    setPlain (p, ID::delta, 0.0f);
    p.switchAbSlot (1);
    EXPECT_EQ (plain (p, ID::umbral), -50.0f);
    EXPECT_EQ (p.getCurrentPresetName(), "Toms");
    EXPECT_EQ (plain (p, ID::delta), 0.0f);
    auto expected = b;
    // B's snapshot, except that delta has the 0 written just before the switch.
    expected[(size_t) p.parameterState.getParameter (ID::delta)->getParameterIndex()] = 0.0f;
    EXPECT_EQ (allPlain (p), expected);
}

TEST (AbSlots, PressingTheActiveSlotChangesNothing)
{
    for (const int press : { 0, -5 })
    {
        VelmoraAudioProcessor p;
        editAsUser (p, ID::umbral, -17.0f);
        const auto block = saveState (p);
        p.switchAbSlot (press);
        EXPECT_EQ (saveState (p), block) << press;
        EXPECT_TRUE (p.canUndo()) << press;
        EXPECT_FALSE (p.getAbSlot (0).isValid()) << press;
        EXPECT_EQ (p.currentAbSlot.load(), 0) << press;
    }

    VelmoraAudioProcessor p;
    p.switchAbSlot (9); // clamped to B
    EXPECT_EQ (p.currentAbSlot.load(), 1);
    editAsUser (p, ID::umbral, -17.0f);
    // Switching to the slot that is already active keeps the history.
    p.switchAbSlot (1);
    EXPECT_TRUE (p.canUndo());
}

TEST (AbSlots, SwitchesAndRestoresClearTheHistory)
{
    VelmoraAudioProcessor source;
    const auto block = saveState (source);

    // Each action runs on a fresh processor that holds one undone edit, so both undo and redo are
    // available beforehand.
    const std::pair<const char*, std::function<void (VelmoraAudioProcessor&)>> actions[] = {
        { "first switch to B", [] (VelmoraAudioProcessor& p) { p.switchAbSlot (1); } },
        { "back to A",
          [] (VelmoraAudioProcessor& p)
          {
              p.switchAbSlot (1);
              editAsUser (p, ID::ratio, 10.0f);
              p.switchAbSlot (0);
          } },
        { "host restore", [&block] (VelmoraAudioProcessor& p) { restoreState (p, block); } },
    };
    for (const auto& [what, action] : actions)
    {
        VelmoraAudioProcessor p;
        editAsUser (p, ID::umbral, -17.0f);
        editAsUser (p, ID::umbral, -18.0f);
        ASSERT_TRUE (p.undo());
        ASSERT_TRUE (p.canRedo());
        action (p);
        EXPECT_FALSE (p.canUndo()) << what;
        EXPECT_FALSE (p.canRedo()) << what;
    }
}

TEST (UndoHistory, UndoAndRedoFollowEdits)
{
    VelmoraAudioProcessor p;
    editAsUser (p, ID::umbral, -17.0f);
    editAsUser (p, ID::umbral, -18.0f);
    EXPECT_TRUE (p.undo());
    EXPECT_EQ (plain (p, ID::umbral), -17.0f);
    EXPECT_TRUE (p.undo());
    // -40 is umbral's value in a fresh processor, reached once both edits are undone.
    EXPECT_EQ (plain (p, ID::umbral), -40.0f);
    EXPECT_FALSE (p.canUndo());
    EXPECT_TRUE (p.redo());
    EXPECT_EQ (plain (p, ID::umbral), -17.0f);

    // An edit not yet written into the tree still counts as the latest step.
    p.beginUndoTransaction();
    setPlain (p, ID::umbral, -30.0f);
    // The edit to -30 was never copied with saveState, yet undo still reverts it to -17 and redo
    // brings it back.
    EXPECT_TRUE (p.undo());
    EXPECT_EQ (plain (p, ID::umbral), -17.0f);
    EXPECT_TRUE (p.redo());
    EXPECT_EQ (plain (p, ID::umbral), -30.0f);
}
