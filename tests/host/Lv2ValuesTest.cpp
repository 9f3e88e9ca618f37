// The parameter values an LV2 host learns from the built bundle, hosted through lilv: a host
// shows a patch:writable property at the last value the plug-in sent for it, so every value must
// arrive after instantiation, after a state restore and on a patch:Get.
#include "Lv2TestHost.h"
#include "../plugin/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace lv2test;
using Values = std::map<std::string, float>; // property URI -> plain value

Values defaults()
{
    Values v;
    for (const auto& row : parameterRows())
        v[parameterUri (row.id)] = row.defaultValue;
    return v;
}

/** Defaults with some parameters changed, by ID. */
Values defaultsWith (const std::map<std::string, float>& changes)
{
    auto v = defaults();
    for (const auto& [id, value] : changes)
        v[parameterUri (id)] = value;
    return v;
}

// Values a host could set, each away from its default and exactly representable after JUCE's
// round trip through the normalised range.
const std::map<std::string, float> firstChanges { { "modo", 1 },    { "umbral", -25 }, { "largo", 1000 },
                                                  { "funcion", 2 }, { "eqC2Q", 4.5f }, { "salida", -6 },
                                                  { "eqOn", 1 },    { "lookahead", 0 } };
const std::map<std::string, float> secondChanges { { "modo", 2 },    { "umbral", -60 }, { "largo", 50 },
                                                   { "rodilla", 6 }, { "eqOn", 0 },     { "mezcla", 40 } };

void set (Lv2Runner& runner, const std::map<std::string, float>& changes)
{
    for (const auto& [id, value] : changes)
        runner.setParameter (id, value);
}

/** Compares what a run sent with what it should have; prints every difference to stderr (the
    tests run in child processes and see only the exit code and that output). */
bool sentExactly (const Values& sent, const Values& expected, const char* what)
{
    bool same = sent.size() == expected.size();
    for (const auto& [uri, value] : expected)
    {
        const auto it = sent.find (uri);
        if (it == sent.end())
            std::fprintf (stderr, "%s: %s not sent\n", what, uri.c_str());
        else if (! (std::abs (it->second - value) <= 1e-4f * std::max (1.0f, std::abs (value))))
            std::fprintf (stderr, "%s: %s sent as %g, expected %g\n", what, uri.c_str(), (double) it->second,
                          (double) value);
        else
            continue;
        same = false;
    }
    for (const auto& [uri, value] : sent)
        if (expected.count (uri) == 0)
            std::fprintf (stderr, "%s: %s sent unasked (%g)\n", what, uri.c_str(), (double) value);
    return same;
}

// Each case runs in a child process: the plug-in brings its own threads, and a crash must fail
// one test rather than end the whole program.
#define EXPECT_CHILD_SUCCEEDS(body) EXPECT_EXIT (std::_Exit (body), ::testing::ExitedWithCode (0), "")

//==============================================================================
int runFirstBlocks()
{
    Lv2Runner runner (48000.0, 256, true);
    if (! runner.loaded())
        return 2;
    runner.setParameter ("umbral", -25.0f); // a host's own setting in the very first block
    runner.run();
    if (! sentExactly (runner.valuesSent(), defaultsWith ({ { "umbral", -25.0f } }), "first run"))
        return 3;
    runner.run();
    return runner.patchSetsSent() == 0 ? 0 : 4;
}

// Told once: a host that starts showing the values need not ask, and a quiet run stays quiet.
TEST (Lv2Values, FirstRunAnnouncesEveryParameterOnce)
{
    ASSERT_NE (world().plugin, nullptr);
    EXPECT_CHILD_SUCCEEDS (runFirstBlocks());
}

//==============================================================================
struct GetCase
{
    const char* label;
    bool toPlugin; // patch:subject absent (the plug-in) or another resource
    std::string property; // patch:property, none when empty
    Values expected; // what the answer carries
};

void PrintTo (const GetCase& c, std::ostream* os) { *os << c.label; }

std::vector<GetCase> getCases()
{
    const auto current = defaultsWith (firstChanges);
    return {
        { "EveryProperty", true, "", current },
        { "OneProperty", true, parameterUri ("umbral"), { { parameterUri ("umbral"), -25.0f } } },
        { "AChoice", true, parameterUri ("modo"), { { parameterUri ("modo"), 1.0f } } },
        { "AnUntouchedProperty", true, parameterUri ("eqC1Hz"), { { parameterUri ("eqC1Hz"), 500.0f } } },
        { "UnknownProperty", true, parameterUri ("nothing"), {} },
        { "AnotherSubject", false, "", {} },
    };
}

class Lv2ValuesGet : public ::testing::TestWithParam<GetCase>
{
};

int runGetCase (const GetCase& c)
{
    Lv2Runner runner (48000.0, 256, true);
    if (! runner.loaded())
        return 2;
    runner.run();
    set (runner, firstChanges);
    runner.run();
    if (runner.patchSetsSent() != 0) // a host's own settings are not echoed
        return 3;
    if (c.toPlugin)
        runner.requestValues (c.property);
    else
        runner.requestValuesOf ("urn:velmora:elsewhere");
    runner.run();
    if (! sentExactly (runner.valuesSent(), c.expected, c.label))
        return 4;
    runner.run();
    return runner.patchSetsSent() == 0 ? 0 : 5;
}

TEST_P (Lv2ValuesGet, AnswersWithTheCurrentValues)
{
    ASSERT_NE (world().plugin, nullptr);
    EXPECT_CHILD_SUCCEEDS (runGetCase (GetCase (GetParam())));
}

INSTANTIATE_TEST_SUITE_P (PatchGet, Lv2ValuesGet, ::testing::ValuesIn (getCases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.label); });

//==============================================================================
// A saved state restored into the instance that saved it, after its settings moved on, and into a
// new instance before its first run, as a host reopens a project.
int runRestoreIntoSameInstance()
{
    Lv2Runner runner (48000.0, 256, true);
    if (! runner.loaded())
        return 2;
    runner.run();
    set (runner, firstChanges);
    runner.run();
    const auto saved = runner.saveState();
    if (saved.empty())
        return 3;
    set (runner, secondChanges);
    runner.run();
    if (! runner.restoreState (saved))
        return 4;
    runner.run();
    if (! sentExactly (runner.valuesSent(), defaultsWith (firstChanges), "after restore"))
        return 5;
    runner.run();
    return runner.patchSetsSent() == 0 ? 0 : 6;
}

int runRestoreIntoNewInstance()
{
    std::string saved;
    {
        Lv2Runner first (48000.0, 256, true);
        if (! first.loaded())
            return 2;
        set (first, firstChanges);
        first.run();
        saved = first.saveState();
    }
    if (saved.empty())
        return 3;
    Lv2Runner second (48000.0, 256, true);
    if (! second.loaded() || ! second.restoreState (saved))
        return 4;
    second.run();
    return sentExactly (second.valuesSent(), defaultsWith (firstChanges), "new instance") ? 0 : 5;
}

TEST (Lv2Values, RestoreIntoTheSameInstanceAnnouncesTheSavedValues)
{
    ASSERT_NE (world().plugin, nullptr);
    EXPECT_CHILD_SUCCEEDS (runRestoreIntoSameInstance());
}

TEST (Lv2Values, RestoreIntoANewInstanceAnnouncesTheSavedValues)
{
    ASSERT_NE (world().plugin, nullptr);
    EXPECT_CHILD_SUCCEEDS (runRestoreIntoNewInstance());
}

//==============================================================================
// Every announcement path runs on the audio thread: no allocation, no system call, and no lock
// beyond the one JUCE's run takes around the processor.
using velmora::test::RealtimeCounts;
using velmora::test::ScopedRealtimeGuard;

/** Runs one block with the plug-in's part under the guard; false, with the reason on stderr,
    when it did more than a quiet run does. */
bool guardedRun (Lv2Runner& runner, const RealtimeCounts& quiet, const char* what)
{
    runner.prepareBlock (0.5f);
    RealtimeCounts c;
    {
        ScopedRealtimeGuard guard;
        runner.process();
        c = guard.counts();
    }
    if (c.allocations == 0 && c.systemCalls == 0 && c.locks <= quiet.locks)
        return true;
    std::fprintf (stderr, "%s: %ld allocations, %ld locks (a quiet run: %ld), %ld system calls\n", what, c.allocations,
                  c.locks, quiet.locks, c.systemCalls);
    return false;
}

/** A quiet run's counts, once the first announcement is out. */
RealtimeCounts quietRun (Lv2Runner& runner)
{
    for (int i = 0; i < 4; ++i)
        runner.run (0.5f);
    runner.prepareBlock (0.5f);
    ScopedRealtimeGuard guard;
    runner.process();
    return guard.counts();
}

int runAnswerRealtimeCase()
{
    Lv2Runner runner (48000.0, 256, true);
    if (! runner.loaded())
        return 2;
    const auto quiet = quietRun (runner);
    std::fprintf (stderr, "a quiet run: %ld allocations, %ld locks, %ld system calls\n", quiet.allocations, quiet.locks,
                  quiet.systemCalls);
    // The guard must see into the plug-in: JUCE's run locks the processor's callback lock.
    if (ScopedRealtimeGuard::interceptsLocksAndSystemCalls() && quiet.locks == 0)
        return 6;
    if (quiet.allocations != 0 || quiet.systemCalls != 0)
        return 7;
    runner.requestValues();
    if (! guardedRun (runner, quiet, "answering"))
        return 4;
    return runner.patchSetsSent() == (int) parameterRows().size() ? 0 : 3;
}

TEST (Lv2Values, AnsweringAllocatesAndLocksNothingMore)
{
    ASSERT_NE (world().plugin, nullptr);
    ScopedRealtimeGuard::noteBlindSpots();
    EXPECT_CHILD_SUCCEEDS (runAnswerRealtimeCase());
}

// A host whose output buffer holds only a few messages gets the rest on the following runs, each
// as clean as the first; after a restore as after a patch:Get.
struct SpreadCase
{
    const char* label;
    bool afterRestore; // a restore asks for the values, else a patch:Get
    int perRun; // patch:Set messages the host's output buffer holds
};

void PrintTo (const SpreadCase& c, std::ostream* os) { *os << c.label; }

const SpreadCase spreadCases[] {
    { "GetIntoAFullBuffer", false, 1000 },    { "GetIntoRoomForThree", false, 3 },    { "GetIntoRoomForOne", false, 1 },
    { "RestoreIntoAFullBuffer", true, 1000 }, { "RestoreIntoRoomForThree", true, 3 },
};

class Lv2ValuesSpread : public ::testing::TestWithParam<SpreadCase>
{
};

int runSpreadCase (const SpreadCase& c)
{
    constexpr uint32_t patchSetBytes = 72; // the event header, the object and its two properties
    Lv2Runner runner (48000.0, 256, true);
    if (! runner.loaded())
        return 2;
    set (runner, firstChanges);
    const auto quiet = quietRun (runner);
    const auto expected = defaultsWith (firstChanges);
    if (c.afterRestore)
    {
        const auto saved = runner.saveState();
        set (runner, secondChanges);
        runner.run();
        if (saved.empty() || ! runner.restoreState (saved))
            return 3;
    }
    else
        runner.requestValues();

    // Room for the sequence's own body and perRun messages, with less than one more to spare.
    const uint32_t capacity = (uint32_t) sizeof (LV2_Atom_Sequence_Body) + 8
                              + std::min<uint32_t> ((uint32_t) c.perRun * patchSetBytes, 16000);
    runner.setOutputCapacity (capacity);
    Values arrived;
    for (int k = 0; arrived.size() < expected.size() && k < 100; ++k)
    {
        if (! guardedRun (runner, quiet, c.label))
            return 4;
        const int sent = runner.patchSetsSent();
        if (sent < 1 || sent > c.perRun || runner.outputBytesWritten() > capacity)
        {
            std::fprintf (stderr, "%s: run %d sent %d in %u bytes of %u\n", c.label, k, sent,
                          runner.outputBytesWritten(), capacity);
            return 5;
        }
        for (const auto& [uri, value] : runner.valuesSent())
            arrived[uri] = value;
    }
    if (! sentExactly (arrived, expected, c.label))
        return 6;
    if (! guardedRun (runner, quiet, c.label))
        return 4;
    return runner.patchSetsSent() == 0 ? 0 : 7;
}

TEST_P (Lv2ValuesSpread, EveryValueArrivesOverCleanRuns)
{
    ASSERT_NE (world().plugin, nullptr);
    ScopedRealtimeGuard::noteBlindSpots();
    EXPECT_CHILD_SUCCEEDS (runSpreadCase (GetParam()));
}

INSTANTIATE_TEST_SUITE_P (Announcements, Lv2ValuesSpread, ::testing::ValuesIn (spreadCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.label); });
} // namespace
