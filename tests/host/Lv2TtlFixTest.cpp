// The build step that mends the generated LV2 description, run on small
// descriptions laid out as JUCE 7.0.5's LV2 wrapper writes them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct Point
{
    const char* label;
    const char* value;
};

/** One parameter block in the wrapper's layout; no points for a continuous parameter. The fixed
    layout adds the parameter's symbol. */
std::string block (bool fixed, const std::string& id, const std::string& min, const std::string& max,
                   const std::vector<Point>& points, bool toggled)
{
    // Builds the Turtle text by plain concatenation; with fixed set, an lv2:symbol equal to the id
    // follows the type line. The default is written as the minimum, so the two always match. The
    // lv2:maximum value is left open: a continuous block is closed at once with " .", so block
    // (false, "umbral", "-80", "0", {}, false) ends "lv2:maximum 0 .\n\n".
    std::string s = "plug:" + id + "\n\ta lv2:Parameter ;\n"
                    + (fixed ? "\tlv2:symbol \"" + id + "\" ;\n" : std::string()) + "\trdfs:label \"" + id
                    + "\" ;\n"
                      "\trdfs:range atom:Float ;\n\tlv2:default "
                    + min + " ;\n\tlv2:minimum " + min
                    + " ;\n"
                      "\tlv2:maximum "
                    + max;
    // Only parameters with scale points get port properties; toggled adds lv2:toggled after
    // lv2:enumeration. The odd "\t ;" spacing is copied as it is, because the tests compare whole
    // files byte for byte.
    if (! points.empty())
    {
        s += "\t ;\n\tlv2:portProperty lv2:enumeration " + std::string (toggled ? ", lv2:toggled " : "")
             + ";\n\tlv2:scalePoint ";
        // The scale points form one comma-separated object list of bracketed blank nodes, each
        // holding a label and a value.
        for (size_t i = 0; i < points.size(); ++i)
            s += std::string (i != 0 ? ", " : "") + "[\n\t\trdfs:label \"" + points[i].label + "\" ;\n"
                 + "\t\trdf:value " + points[i].value + " ;\n\t]";
    }
    // Every block ends with " ." and a blank line, so blocks can be appended one after another.
    return s + " .\n\n";
}

// The layout the tool is given.
std::string parameterBlock (const std::string& id, const std::string& min, const std::string& max,
                            const std::vector<Point>& points, bool toggled = false)
{
    return block (false, id, min, max, points, toggled);
}

// The layout the tool must produce from the matching parameterBlock.
std::string fixedBlock (const std::string& id, const std::string& min, const std::string& max,
                        const std::vector<Point>& points, bool toggled = false)
{
    return block (true, id, min, max, points, toggled);
}

// Only three prefixes are declared. The cases also use plug:, pg:, doap: and others, so the texts
// are compared here as strings and never parsed.
const std::string header = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n\n";

// A port block with a 0.0 minimum after the parameters, as the wrapper writes the plug-in's ports.
const std::string ports = "<urn:plugin>\n\tlv2:port [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                          "\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum 1.0 ;\n\t\tlv2:index 9 ;\n\t] .\n";

// Port groups and audio ports in the wrapper's layout; the fixed layout marks what it adds.
std::string group (const std::string& name, const std::string& kind, const std::string& added = {})
{
    // kind is written after "a pg:", so "InputGroup , pg:StereoGroup" gives the group a second
    // type. The added lines go between the type and lv2:name. The name serves as the local name,
    // the lv2:name and the lv2:symbol.
    return "plug:" + name + "\n\ta pg:" + kind + " ;\n" + added + "\tlv2:name \"" + name + "\" ;\n\tlv2:symbol \""
           + name + "\" .\n\n";
}

// rfind ("output", 0) == 0 is a starts-with test: "output_group_1" gives an OutputPort and every
// other group name an InputPort. The entry has no brackets of its own; portList supplies them.
std::string audioPort (int index, const std::string& groupName, const std::string& designation, bool sidechain = false)
{
    return std::string ("\t\ta lv2:") + (groupName.rfind ("output", 0) == 0 ? "OutputPort" : "InputPort")
           + " , lv2:AudioPort ;\n\t\tlv2:index " + std::to_string (index) + " ;\n\t\tpg:group plug:" + groupName
           + " ;\n" + (sidechain ? "\t\tlv2:portProperty lv2:isSideChain ;\n" : "")
           + "\t\tlv2:designation <http://lv2plug.in/ns/ext/port-groups#" + designation + "> ;\n";
}

std::string portList (const std::vector<std::string>& entries)
{
    // Entries are wrapped as one list. With two entries the result is "\tlv2:port [\n" + e0 + "\t]
    // , [\n" + e1 + "\t] .\n". An empty vector leaves the bracket open.
    std::string s = "\tlv2:port [\n";
    for (size_t i = 0; i < entries.size(); ++i)
        s += entries[i] + (i + 1 < entries.size() ? "\t] , [\n" : "\t] .\n");
    return s;
}

// The statement that names input_group_1 as the main input.
const std::string mainInput = "<urn:plugin>\n\tpg:mainInput plug:input_group_1 ;\n";
const std::string stereo = "\ta pg:InputGroup , pg:StereoGroup ;\n";
// The line the tool adds to a group it makes the main input's sidechain.
const std::string sideChainOf = "\tpg:sideChainOf plug:input_group_1 ;\n";

// The property the tool appends after the plug-in's statement; its xsd: prefix is not declared in
// the header either.
const std::string programDefinition = "\nplug:Program\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n"
                                      "\trdfs:range xsd:int .\n";

// One parameterised case. label names the generated test, before is the file handed to the tool,
// and after is the exact content expected afterwards.
struct FixCase
{
    const char* label;
    std::string before, after;
};

// Google Test calls this overload to print a parameter. It prints only the label, so failure
// messages show the case name rather than whole descriptions.
void PrintTo (const FixCase& c, std::ostream* os) { *os << c.label; }

std::vector<FixCase> fixCases()
{
    // Both sides of a case are built with the same helpers, so they differ only in what the tool
    // changes. Normalised scale values become the minimum plus the point's position: "modo" (0 to
    // 3) turns 0, 0.333333, 0.666667, 1 into 0, 1, 2, 3, and "steps" (minimum -2) gets -2, -1, 0,
    // 1.
    const std::vector<Point> onOff { { "Off", "0" }, { "On", "1" } };
    // The symbol case shows that an id which cannot serve as a symbol is rewritten: "2x%2Dy" is
    // expected to become "_2x_2Dy". The group that already has a symbol is left untouched. Cases
    // whose before and after are equal check that the tool leaves such input alone.
    return {
        { "FourChoicesBecomeIndices",
          header
              + parameterBlock (
                  "modo", "0", "3",
                  { { "KICK", "0" }, { "SNARE", "0.333333" }, { "TOMS", "0.666667" }, { "GENERAL", "1" } }),
          header
              + fixedBlock ("modo", "0", "3",
                            { { "KICK", "0" }, { "SNARE", "1" }, { "TOMS", "2" }, { "GENERAL", "3" } }) },
        { "FiveChoicesBecomeIndices",
          header
              + parameterBlock (
                  "procesar", "0", "4",
                  { { "ALL", "0" }, { "L", "0.25" }, { "R", "0.5" }, { "MID", "0.75" }, { "SIDE", "1" } }),
          header
              + fixedBlock ("procesar", "0", "4",
                            { { "ALL", "0" }, { "L", "1" }, { "R", "2" }, { "MID", "3" }, { "SIDE", "4" } }) },
        { "SwitchesAndContinuousParametersKeepTheirValues",
          header + parameterBlock ("bypass", "0", "1", onOff, true) + parameterBlock ("umbral", "-80", "0", {}) + ports,
          header + fixedBlock ("bypass", "0", "1", onOff, true) + fixedBlock ("umbral", "-80", "0", {}) + ports },
        // Counting restarts at each parameter and follows its own minimum.
        { "EachParameterCountsFromItsMinimum",
          header + parameterBlock ("funcion", "0", "2", { { "GATE", "0" }, { "DUCK", "0.5" }, { "BOOST", "1" } })
              + parameterBlock ("umbral", "-80", "0", {})
              + parameterBlock ("steps", "-2", "1",
                                { { "a", "0" }, { "b", "0.333333" }, { "c", "0.666667" }, { "d", "1" } })
              + parameterBlock ("suaves", "0", "1", onOff, true) + ports,
          header + fixedBlock ("funcion", "0", "2", { { "GATE", "0" }, { "DUCK", "1" }, { "BOOST", "2" } })
              + fixedBlock ("umbral", "-80", "0", {})
              + fixedBlock ("steps", "-2", "1", { { "a", "-2" }, { "b", "-1" }, { "c", "0" }, { "d", "1" } })
              + fixedBlock ("suaves", "0", "1", onOff, true) + ports },
        // Hosts name a parameter by its symbol; port groups are no parameters and get none.
        { "ParametersGetTheirIdAsSymbol",
          header + parameterBlock ("eqC1Hz", "20", "20000", {}) + parameterBlock ("mantener", "0", "1", onOff, true)
              + "plug:input_group_1\n\ta pg:InputGroup ;\n\tlv2:symbol \"input_group_1\" .\n\n"
              + "plug:2x%2Dy\n\ta lv2:Parameter ;\n\trdfs:label \"odd\" .\n\n",
          header + fixedBlock ("eqC1Hz", "20", "20000", {}) + fixedBlock ("mantener", "0", "1", onOff, true)
              + "plug:input_group_1\n\ta pg:InputGroup ;\n\tlv2:symbol \"input_group_1\" .\n\n"
              + "plug:2x%2Dy\n\ta lv2:Parameter ;\n\tlv2:symbol \"_2x_2Dy\" ;\n\trdfs:label \"odd\" .\n\n" },
        // The wrapper reads the sidechain's ports without a null check: hosts must connect them.
        { "SidechainPortsAreNoLongerOptional",
          header
              + "\t[\n\t\ta lv2:InputPort , lv2:AudioPort ;\n\t\tlv2:index 2 ;\n"
                "\t\tlv2:portProperty lv2:connectionOptional ;\n\t] , [\n"
                "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n\t] .\n",
          header
              + "\t[\n\t\ta lv2:InputPort , lv2:AudioPort ;\n\t\tlv2:index 2 ;\n\t] , [\n"
                "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n\t] .\n" },
        // The wrapper's default preset stores the program under a key the description now defines.
        { "PluginIsFiledAsDynamicsAndAsAProject",
          header + "<urn:plugin>\n\ta lv2:Plugin ;\n\tdoap:name \"Velmora\" .\n",
          header + "<urn:plugin>\n\ta lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;\n\tdoap:name \"Velmora\" .\n"
              + programDefinition },
        // Groups are written before the plug-in names its main input.
        { "SecondInputGroupIsTheMainInputsSidechain",
          header + group ("input_group_1", "InputGroup") + group ("input_group_2", "InputGroup")
              + group ("output_group_1", "OutputGroup") + mainInput
              + portList ({ audioPort (0, "input_group_1", "left"), audioPort (1, "input_group_1", "right"),
                            audioPort (2, "input_group_2", "left"), audioPort (3, "input_group_2", "right"),
                            audioPort (4, "output_group_1", "left"), audioPort (5, "output_group_1", "right") }),
          header + group ("input_group_1", "InputGroup , pg:StereoGroup")
              + group ("input_group_2", "InputGroup , pg:StereoGroup", sideChainOf)
              + group ("output_group_1", "OutputGroup , pg:StereoGroup") + mainInput
              + portList ({ audioPort (0, "input_group_1", "left"), audioPort (1, "input_group_1", "right"),
                            audioPort (2, "input_group_2", "left", true), audioPort (3, "input_group_2", "right", true),
                            audioPort (4, "output_group_1", "left"), audioPort (5, "output_group_1", "right") }) },
        // Only a left and a right port make a stereo group.
        { "MonoSidechainIsMarkedButNoStereoGroup",
          header + group ("input_group_1", "InputGroup") + group ("input_group_2", "InputGroup") + mainInput
              + portList ({ audioPort (0, "input_group_1", "left"), audioPort (1, "input_group_1", "right"),
                            audioPort (2, "input_group_2", "center") }),
          header + group ("input_group_1", "InputGroup , pg:StereoGroup")
              + group ("input_group_2", "InputGroup", sideChainOf) + mainInput
              + portList ({ audioPort (0, "input_group_1", "left"), audioPort (1, "input_group_1", "right"),
                            audioPort (2, "input_group_2", "center", true) }) },
        { "WithoutAMainInputNoGroupIsASidechain",
          header + group ("input_group_1", "InputGroup") + group ("input_group_2", "InputGroup")
              + portList ({ audioPort (0, "input_group_1", "center"), audioPort (1, "input_group_2", "center") }),
          header + group ("input_group_1", "InputGroup") + group ("input_group_2", "InputGroup")
              + portList ({ audioPort (0, "input_group_1", "center"), audioPort (1, "input_group_2", "center") }) },
        // A feature listed as extension data and an extension listed as a feature, in the middle or at
        // the end of their lists.
        { "EditorLosesMisfiledFeatureAndExtension",
          header
              + "<urn:ui>\n\tlv2:extensionData\n\t\tui:idleInterface ,\n\t\topts:interface ,\n"
                "\t\tui:noUserResize ,\n\t\tui:resize ;\n\n\tlv2:optionalFeature\n\t\tui:resize ,\n"
                "\t\topts:interface ,\n\t\topts:options ;\n\n\tlv2:requiredFeature\n\t\turid:map ,\n"
                "\t\topts:interface ;\n\n\tlv2:optionalFeature\n\t\topts:options ,\n\t\topts:interface ;\n"
                "\tlv2:extensionData\n\t\tui:resize ,\n\t\tui:noUserResize .\n",
          header
              + "<urn:ui>\n\tlv2:extensionData\n\t\tui:idleInterface ,\n\t\topts:interface ,\n"
                "\t\tui:resize ;\n\n\tlv2:optionalFeature\n\t\tui:resize ,\n"
                "\t\topts:options ;\n\n\tlv2:requiredFeature\n\t\turid:map ,\n"
                "\t\topts:interface ;\n\n\tlv2:optionalFeature\n\t\topts:options ;\n"
                "\tlv2:extensionData\n\t\tui:resize .\n" },
        { "MakerAddressBecomesAMailtoIri",
          header + "\tdoap:maintainer [\n\t\tfoaf:mbox <support@corvenal.audio> ;\n\t] .\n",
          header + "\tdoap:maintainer [\n\t\tfoaf:mbox <mailto:support@corvenal.audio> ;\n\t] .\n" },
    };
}

std::string readFile (const fs::path& path)
{
    // A file that cannot be opened yields an empty string, so the comparison fails instead of
    // throwing.
    std::ifstream in (path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int runFix (const std::string& argument)
{
    // VELMORA_TTL_FIX comes from the build as the tool's path and is single-quoted here; callers
    // quote their own argument. All output is discarded, so only the exit status counts.
    const std::string command = std::string ("'") + VELMORA_TTL_FIX + "' " + argument + " > /dev/null 2>&1";
    const int status = std::system (command.c_str());
    // std::system returns a wait status. A run that did not exit normally, such as one killed by a
    // signal, maps to -1, so it never passes as 0.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

class TtlFix : public ::testing::TestWithParam<FixCase>
{
protected:
    void SetUp() override
    {
        // The folder name carries the process id, so separate test processes never share it. Tests
        // within one process reuse it, one after another.
        folder = fs::temp_directory_path() / ("velmora_ttl_fix_" + std::to_string (::getpid()));
        // create_directories does not fail when the folder already exists.
        fs::create_directories (folder);
    }

    // Removes the folder with everything in it, including anything the tool left behind.
    void TearDown() override { fs::remove_all (folder); }

    fs::path folder;
};

TEST_P (TtlFix, RewritesTheDescriptionAndIsIdempotent)
{
    const auto& c = GetParam();
    const auto file = folder / "dsp.ttl";
    // The temporary stream flushes and closes at the end of this statement, before the tool reads
    // the file.
    std::ofstream (file) << c.before;

    // Runs the tool on the file it rewrites.
    ASSERT_EQ (runFix ("'" + file.string() + "'"), 0);
    EXPECT_EQ (readFile (file), c.after);
    // The build runs it after every link; a second pass must change nothing.
    ASSERT_EQ (runFix ("'" + file.string() + "'"), 0);
    EXPECT_EQ (readFile (file), c.after);
    // After both passes, no dsp.ttl.tmp may remain next to the file.
    EXPECT_FALSE (fs::exists (folder / "dsp.ttl.tmp"));
}

// Each label becomes the test's name, so labels must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (WrapperLayout, TtlFix, ::testing::ValuesIn (fixCases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.label); });

TEST (TtlFixFailures, MissingFileOrArgumentFailsAndCreatesNothing)
{
    // The parent folder of this path does not exist, so the tool finds no input, and the test
    // checks that no file appears there either.
    const auto missing = fs::temp_directory_path() / "velmora_ttl_fix_missing" / "dsp.ttl";
    EXPECT_NE (runFix ("'" + missing.string() + "'"), 0);
    EXPECT_FALSE (fs::exists (missing));
    // With an empty argument the tool runs without any operand and must still report failure.
    EXPECT_NE (runFix (""), 0);
}
} // namespace
