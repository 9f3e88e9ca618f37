// The built Velmora.lv2 read and run through lilv, the library LV2 hosts use, and through lilv's
// own lv2info tool. No JUCE in this program: the plug-in's copy is the only one.
#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>

#include <sys/wait.h>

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

//==============================================================================
TEST (Lv2Bundle, FoundUnderItsUriWithNameAndAuthor)
{
    auto& w = world();
    ASSERT_NE (w.plugin, nullptr) << "not found in " << bundleParent();
    EXPECT_TRUE (lilv_plugin_verify (w.plugin));

    LilvNode* name = lilv_plugin_get_name (w.plugin);
    ASSERT_NE (name, nullptr);
    EXPECT_STREQ (lilv_node_as_string (name), "Velmora");
    lilv_node_free (name);

    LilvNode* author = lilv_plugin_get_author_name (w.plugin);
    ASSERT_NE (author, nullptr);
    EXPECT_STREQ (lilv_node_as_string (author), "Corvenal");
    lilv_node_free (author);

    LilvNode* homepage = lilv_plugin_get_author_homepage (w.plugin);
    ASSERT_NE (homepage, nullptr);
    EXPECT_STREQ (lilv_node_as_string (homepage), "https://corvenal.audio");
    lilv_node_free (homepage);

    // Filed with the dynamics processors, as the VST3 category says.
    const LilvPluginClass* pluginClass = lilv_plugin_get_class (w.plugin);
    ASSERT_NE (pluginClass, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)), LV2_CORE__DynamicsPlugin);
}

TEST (Lv2Bundle, ReportsLatencyThroughADesignatedPort)
{
    auto& w = world();
    ASSERT_NE (w.plugin, nullptr);
    ASSERT_TRUE (lilv_plugin_has_latency (w.plugin));
    const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, lilv_plugin_get_latency_port_index (w.plugin));
    ASSERT_NE (port, nullptr);
    EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (w.plugin, port)), "latency");
    LilvNode* output = w.uri (LV2_CORE__OutputPort);
    LilvNode* control = w.uri (LV2_CORE__ControlPort);
    EXPECT_TRUE (lilv_port_is_a (w.plugin, port, output));
    EXPECT_TRUE (lilv_port_is_a (w.plugin, port, control));
    lilv_node_free (control);
    lilv_node_free (output);
}

TEST (Lv2Bundle, AudioPortsAreMainStereoPairAndSidechainPair)
{
    auto& w = world();
    ASSERT_NE (w.plugin, nullptr);
    LilvNode* audio = w.uri (LV2_CORE__AudioPort);
    LilvNode* input = w.uri (LV2_CORE__InputPort);
    LilvNode* output = w.uri (LV2_CORE__OutputPort);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (w.plugin, audio, input, nullptr), 4u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (w.plugin, audio, output, nullptr), 2u);
    lilv_node_free (output);
    lilv_node_free (input);
    lilv_node_free (audio);
}

// A host offers the third and fourth inputs as the sidechain: each is marked as one and belongs to
// a stereo group declared the main input's sidechain, left and right as designated.
TEST (Lv2Bundle, SidechainPortsAreMarkedAndGroupedAsTheMainInputsSidechain)
{
    auto& w = world();
    ASSERT_NE (w.plugin, nullptr);
    LilvNode* subject = w.uri (pluginUri);
    LilvNode* mainInputPredicate = w.uri (LV2_PORT_GROUPS__mainInput);
    LilvNode* mainInput = lilv_world_get (w.world, subject, mainInputPredicate, nullptr);
    lilv_node_free (mainInputPredicate);
    ASSERT_NE (mainInput, nullptr);
    LilvNode* isSideChain = w.uri (LV2_CORE_PREFIX "isSideChain");
    LilvNode* groupPredicate = w.uri (LV2_PORT_GROUPS__group);
    LilvNode* designationPredicate = w.uri (LV2_CORE__designation);

    struct Row
    {
        uint32_t index;
        bool sidechain;
        const char* designation;
    };
    std::string sidechainGroup;
    for (const auto& row : { Row { 0, false, LV2_PORT_GROUPS__left }, Row { 1, false, LV2_PORT_GROUPS__right },
                             Row { 2, true, LV2_PORT_GROUPS__left }, Row { 3, true, LV2_PORT_GROUPS__right } })
    {
        SCOPED_TRACE (row.index);
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, row.index);
        ASSERT_NE (port, nullptr);
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, isSideChain), row.sidechain);
        LilvNode* designation = lilv_port_get (w.plugin, port, designationPredicate);
        ASSERT_NE (designation, nullptr);
        EXPECT_STREQ (lilv_node_as_uri (designation), row.designation);
        lilv_node_free (designation);

        LilvNode* group = lilv_port_get (w.plugin, port, groupPredicate);
        ASSERT_NE (group, nullptr);
        EXPECT_EQ (lilv_node_equals (group, mainInput), ! row.sidechain);
        EXPECT_TRUE (w.ask (group, std::string (rdfNs) + "type", LV2_PORT_GROUPS__StereoGroup));
        if (row.sidechain)
        {
            EXPECT_TRUE (w.ask (group, LV2_PORT_GROUPS__sideChainOf, lilv_node_as_uri (mainInput)));
            EXPECT_TRUE (sidechainGroup.empty() || sidechainGroup == lilv_node_as_uri (group)) << "one group for both";
            sidechainGroup = lilv_node_as_uri (group);
        }
        lilv_node_free (group);
    }
    // The outputs are no sidechain.
    for (uint32_t index : { 4u, 5u })
        EXPECT_FALSE (lilv_port_has_property (w.plugin, lilv_plugin_get_port_by_index (w.plugin, index), isSideChain));

    lilv_node_free (designationPredicate);
    lilv_node_free (groupPredicate);
    lilv_node_free (isSideChain);
    lilv_node_free (mainInput);
    lilv_node_free (subject);
}

//==============================================================================
// RDF keeps no order, so the writable set is compared as a set; the host order is the VST3 tests' job.
TEST (Lv2Parameters, WritableSetIsTheFortyParameters)
{
    auto& w = world();
    ASSERT_NE (w.plugin, nullptr);
    LilvNode* subject = w.uri (pluginUri);
    LilvNode* writable = w.uri (LV2_PATCH__writable);
    LilvNodes* nodes = lilv_world_find_nodes (w.world, subject, writable, nullptr);
    std::vector<std::string> found;
    LILV_FOREACH (nodes, i, nodes)
    found.push_back (lilv_node_as_uri (lilv_nodes_get (nodes, i)));
    lilv_nodes_free (nodes);
    lilv_node_free (writable);
    lilv_node_free (subject);

    std::vector<std::string> expected;
    for (const auto& row : parameterRows())
        expected.push_back (parameterUri (row.id));
    std::sort (found.begin(), found.end());
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (found, expected);
}

TEST (Lv2Parameters, LabelsRangesDefaultsAndScalePoints)
{
    auto& w = world();
    for (const auto& row : parameterRows())
    {
        SCOPED_TRACE (row.id);
        LilvNode* p = w.uri (parameterUri (row.id));
        EXPECT_TRUE (w.ask (p, std::string (rdfNs) + "type", LV2_CORE_PREFIX "Parameter"));
        EXPECT_EQ (w.get (p, std::string (rdfsNs) + "label"), row.label);
        EXPECT_EQ (w.get (p, LV2_CORE__symbol), row.id); // what a host names it by, as in the other formats
        EXPECT_FLOAT_EQ (w.getFloat (p, LV2_CORE__default), row.defaultValue);
        EXPECT_FLOAT_EQ (w.getFloat (p, LV2_CORE__minimum), row.minimum);
        EXPECT_FLOAT_EQ (w.getFloat (p, LV2_CORE__maximum), row.maximum);

        // A host sends the scale point's value as the parameter's plain value, which for a choice
        // is its index; the plug-in reads it back the same way.
        std::map<std::string, float> expectedPoints;
        for (size_t i = 0; i < row.choices.size(); ++i)
            expectedPoints[row.choices[i]] = (float) i;
        EXPECT_EQ (w.scalePoints (p), expectedPoints);
        EXPECT_EQ (w.ask (p, LV2_CORE__portProperty, LV2_CORE__enumeration), ! row.choices.empty());
        EXPECT_EQ (w.ask (p, LV2_CORE__portProperty, LV2_CORE__toggled),
                   row.choices.size() == 2 && std::string (row.choices[0]) == "Off");
        lilv_node_free (p);
    }
}

//==============================================================================
struct CommandResult
{
    int exitCode = -1;
    std::string output;
};

CommandResult runWithLv2Path (const std::string& command)
{
    const std::string full = "LV2_PATH='" + bundleParent() + "' " + command + " 2>&1";
    CommandResult r;
    FILE* pipe = popen (full.c_str(), "r");
    if (pipe == nullptr)
        return r;
    char buffer[4096];
    for (size_t n; (n = fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
        r.output.append (buffer, n);
    const int status = pclose (pipe);
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return r;
}

// What a host's own tool reads from the bundle: the plug-in's contract with a host, without a
// single warning about its description.
TEST (Lv2Info, DescribesThePluginsContractWithoutWarnings)
{
    const auto r = runWithLv2Path (std::string ("'") + VELMORA_LV2INFO + "' " + pluginUri);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    for (const char* word : { "warning", "Warning", "error", "Error" })
        EXPECT_EQ (r.output.find (word), std::string::npos) << word << " in " << r.output;

    for (const char* line :
         { "Name:              Velmora\n", "Author:            Corvenal\n", "Has latency:       yes, reported by port ",
           // Exactly the three features the minimal host in these tests provides.
           "Required Features: http://lv2plug.in/ns/ext/buf-size#boundedBlockLength\n"
           "\t                   http://lv2plug.in/ns/ext/urid#map\n"
           "\t                   http://lv2plug.in/ns/ext/options#options\n",
           "Optional Features: http://lv2plug.in/ns/lv2core#hardRTCapable\n",
           "Extension Data:    http://lv2plug.in/ns/ext/state#interface\n",
           "Class:  http://lv2plug.in/ns/extensions/ui#X11UI\n" })
        EXPECT_NE (r.output.find (line), std::string::npos) << line << " not in " << r.output;
}

TEST (Lv2Info, FindsThePluginOnlyUnderItsOwnUri)
{
    const auto r = runWithLv2Path (std::string ("'") + VELMORA_LV2INFO + "' " + pluginUri + "-missing");
    EXPECT_NE (r.exitCode, 0) << r.output;

    // The folder holds this one plug-in and nothing else a host would list.
    auto& w = world();
    EXPECT_EQ (lilv_plugins_size (lilv_world_get_all_plugins (w.world)), 1u);
}

//==============================================================================
// Each run happens in a child process: the plug-in brings its own threads, and a crash must fail
// one test rather than end the whole program.
// DUCK keyed by the sidechain: the output drops by the reduction only while the sidechain is
// loud. Exit codes: 10 ducked, 11 passed at unity, anything else a failure.
int runDuckedBySidechain (bool connectSidechain, float sidechainAmplitude)
{
    Lv2Runner runner (48000.0, 256, connectSidechain);
    if (! runner.loaded())
        return 2;
    runner.setParameter ("funcion", 1.0f);
    runner.setParameter ("externo", 1.0f);
    runner.setSidechainAmplitude (sidechainAmplitude);
    float peak = 0.0f;
    for (int i = 0; i < 150; ++i) // 0.8 s: past the lookahead, the fades and the attack
    {
        runner.run (0.25f);
        if (! runner.outputsFinite())
            return 3;
        if (i >= 120)
            peak = std::max (peak, runner.outputPeak());
    }
    // Unity gives the input's 0.25; the default reduction of 40 dB gives 0.0025.
    return peak < 0.025f ? 10 : peak > 0.2f ? 11 : 12;
}

TEST (Lv2Run, TheSidechainKeysTheDetectorAndMayBeLeftUnconnected)
{
    ASSERT_NE (world().plugin, nullptr);
    struct Case
    {
        const char* what;
        bool connected;
        float sidechain;
        int result;
    };
    // The sidechain pair, latency, free-wheeling and enabled ports are all marked optional: left
    // unconnected, the sidechain is silence.
    for (const auto& c : { Case { "unconnected", false, 0.0f, 11 }, Case { "silent", true, 0.0f, 11 },
                           Case { "loud", true, 0.5f, 10 } })
        EXPECT_EXIT (std::_Exit (runDuckedBySidechain (c.connected, c.sidechain)), ::testing::ExitedWithCode (c.result),
                     "")
            << c.what;
}

struct LatencyCase
{
    const char* label; // the scale point whose value a host sends
    int samples; // at 48 kHz
};

void PrintTo (const LatencyCase& c, std::ostream* os) { *os << c.label; }

class Lv2RunLatency : public ::testing::TestWithParam<LatencyCase>
{
};

int runLatencyCase (const LatencyCase& c)
{
    LilvNode* lookahead = world().uri (parameterUri ("lookahead"));
    const auto points = world().scalePoints (lookahead);
    lilv_node_free (lookahead);
    const auto point = points.find (c.label);
    if (point == points.end())
        return 2;
    Lv2Runner runner (48000.0, 256, true);
    if (! runner.loaded())
        return 3;
    // From a different lookahead first, so that the expected value has to arrive.
    const float other = point->second == 3.0f ? 0.0f : 3.0f;
    runner.setParameter ("lookahead", other);
    if (! runner.runUntilLatency (other == 3.0f ? 4800 : 0))
        return 4;
    runner.setParameter ("lookahead", point->second);
    const bool reached = runner.runUntilLatency (c.samples);
    std::fprintf (stderr, "latency %d\n", runner.latency());
    return reached ? 0 : 5;
}

// The value lilv finds on a "Lookahead" scale point, sent as a host sends it, selects that lookahead.
TEST_P (Lv2RunLatency, ScalePointValueSelectsThatLookahead)
{
    ASSERT_NE (world().plugin, nullptr);
    const auto& c = GetParam();
    EXPECT_EXIT (std::_Exit (runLatencyCase (c)), ::testing::ExitedWithCode (0),
                 "latency " + std::to_string (c.samples) + "\n");
}

INSTANTIATE_TEST_SUITE_P (Rate48000, Lv2RunLatency,
                          ::testing::Values (LatencyCase { "0 ms", 0 }, LatencyCase { "5 ms", 240 },
                                             LatencyCase { "10 ms", 480 }, LatencyCase { "100 ms", 4800 }),
                          [] (const auto& testInfo)
                          {
                              std::string s = testInfo.param.label;
                              s.erase (std::remove (s.begin(), s.end(), ' '), s.end());
                              return s;
                          });

// The user's bypass (a patch:Set of "bypass") and the host's (lv2:enabled) each hold on their own
// while the other stays off; with no lookahead either one passes the input through unchanged. A
// run in which nothing changed sends no parameter back to the host.
int runBypassCase()
{
    Lv2Runner runner (48000.0, 256, true);
    if (! runner.loaded())
        return 2;
    const float wet = std::pow (10.0f, -6.0f / 20.0f);
    runner.setParameter ("lookahead", 0.0f);
    runner.setParameter ("umbral", -60.0f); // open: the wet signal is the input at -6 dB
    runner.setParameter ("salida", -6.0f);
    struct Step
    {
        const char* what;
        float bypass;
        bool enabled;
        float gain;
    };
    const Step steps[] = { { "active", 0.0f, true, wet },
                           { "bypass parameter", 1.0f, true, 1.0f },
                           { "active again", 0.0f, true, wet },
                           { "host disabled", 0.0f, false, 1.0f },
                           { "host enabled again", 0.0f, true, wet } };
    for (const auto& step : steps)
    {
        runner.setParameter ("bypass", step.bypass);
        if (! runner.setEnabled (step.enabled))
            return 3;
        for (int i = 0; i < 12; ++i) // well past the 5 ms fade
            runner.run (0.5f);
        const float deviation = runner.largestDeviation (step.gain);
        const int sent = runner.patchSetsSent();
        std::fprintf (stderr, "%s: deviation %g, %d sent\n", step.what, (double) deviation, sent);
        if (deviation > 1e-4f || sent != 0)
            return 4;
    }
    return 0;
}

TEST (Lv2Run, UserBypassAndHostBypassHoldEachOnItsOwn)
{
    ASSERT_NE (world().plugin, nullptr);
    EXPECT_EXIT (std::_Exit (runBypassCase()), ::testing::ExitedWithCode (0), "");
}
} // namespace
