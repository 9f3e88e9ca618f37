// Mends faults of the LV2 description JUCE 7.0.5's wrapper generates:
// - each choice's scale points carry normalised fractions while the parameter takes plain
//   indices: rdf:value becomes minimum + position;
// - the parameters have no lv2:symbol, so hosts derive one from the URI ("velmora_umbral") and
//   a user cannot name them as the other formats do: each gets its ID;
// - the sidechain's audio ports are marked optional, but the wrapper reads every input port
//   without a null check: the optional mark goes, so hosts connect them;
// - the maker's address is written as a relative IRI: it becomes a mailto: IRI;
// - every effect is a plain lv2:Plugin: this one is classed as a dynamics processor, as its
//   VST3 category says, so hosts file it there; and, as the maker and release it carries are
//   properties of a doap:Project, it is one;
// - the sidechain's ports are plain inputs, so hosts offer no sidechain to connect: each input group
//   besides the main one is marked as its sidechain, and its ports as sidechain ports; groups of a
//   left and a right port are stereo groups;
// - the state key of the wrapper's default preset is defined nowhere: the description defines it;
// - the editor's description lists a feature among its extension data and an extension among its
//   optional features: both entries go.
// Usage: velmora_lv2_ttl_fix FILE.ttl (dsp.ttl, ui.ttl)
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// A C identifier, as lv2:symbol requires: anything else becomes '_'.
std::string symbolFor (std::string id)
{
    for (auto& c : id)
        if (! (std::isalnum ((unsigned char) c) || c == '_'))
            c = '_';
    if (id.empty() || std::isdigit ((unsigned char) id[0]))
        id.insert (0, "_");
    return id;
}

bool startsWith (const std::string& s, const std::string& prefix) { return s.rfind (prefix, 0) == 0; }

/** The object of a "<indent>predicate object ;" line. */
std::string objectOf (const std::string& line, const std::string& prefix)
{
    auto value = line.substr (prefix.size());
    if (const auto end = value.find (" ;"); end != std::string::npos)
        value.erase (end);
    return value;
}

const std::string pgNs = "http://lv2plug.in/ns/ext/port-groups#";
const std::string inputGroup = "\ta pg:InputGroup";
const std::string outputGroup = "\ta pg:OutputGroup";
const std::string sideChainPort = "\t\tlv2:portProperty lv2:isSideChain ;";

/** What the port groups are, read from the whole description: which groups are sidechains, and
    which hold a left and a right port. */
struct Groups
{
    std::string mainInput;
    std::set<std::string> sidechains, stereo;
};

Groups readGroups (const std::vector<std::string>& lines)
{
    std::string mainInput, group;
    std::set<std::string> inputs;
    std::map<std::string, std::set<std::string>> designations;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (startsWith (line, "\tpg:mainInput "))
            mainInput = objectOf (line, "\tpg:mainInput ");
        else if (startsWith (line, inputGroup) && i > 0)
            inputs.insert (lines[i - 1]);
        else if (startsWith (line, "\t\tpg:group "))
            group = objectOf (line, "\t\tpg:group ");
        else if (startsWith (line, "\t\tlv2:designation ") && ! group.empty())
            designations[group].insert (objectOf (line, "\t\tlv2:designation "));
        else if (startsWith (line, "\t]"))
            group.clear();
    }
    Groups groups;
    // Without a main input no group is known to be the sidechain.
    if (! mainInput.empty())
        for (const auto& name : inputs)
            if (name != mainInput)
                groups.sidechains.insert (name);
    const std::set<std::string> leftRight { "<" + pgNs + "left>", "<" + pgNs + "right>" };
    for (const auto& [name, set] : designations)
        if (set == leftRight)
            groups.stereo.insert (name);
    groups.mainInput = mainInput;
    return groups;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: velmora_lv2_ttl_fix FILE.ttl\n";
        return 2;
    }
    std::ifstream in (argv[1]);
    if (! in)
    {
        std::cerr << "velmora_lv2_ttl_fix: cannot read " << argv[1] << "\n";
        return 1;
    }

    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    in.close();

    const auto groups = readGroups (lines);
    const auto next = [&lines] (size_t index) { return index + 1 < lines.size() ? lines[index + 1] : std::string(); };
    const auto isPluginClass = [] (const std::string& line)
    { return line == "\ta lv2:Plugin ;" || line == "\ta lv2:Plugin , lv2:DynamicsPlugin ;"; };
    const bool describesPlugin = std::any_of (lines.begin(), lines.end(), isPluginClass);
    const bool definesProgram = std::find (lines.begin(), lines.end(), "plug:Program") != lines.end();

    long minimum = 0;
    long position = 0;
    int changed = 0;
    std::string predicate;
    std::vector<std::string> kept;
    for (size_t index = 0; index < lines.size(); ++index)
    {
        auto& line = lines[index];
        if (startsWith (line, "\tlv2:"))
            predicate = line;
        if ((predicate == "\tlv2:extensionData" && startsWith (line, "\t\tui:noUserResize "))
            || (predicate == "\tlv2:optionalFeature" && startsWith (line, "\t\topts:interface ")))
        {
            // The last entry of a list ends it: the one before it takes over the end.
            if (line.back() != ',' && ! kept.empty() && ! kept.back().empty() && kept.back().back() == ',')
                kept.back().back() = line.back();
            continue;
        }
        if (startsWith (line, inputGroup) || startsWith (line, outputGroup))
        {
            const std::string group = kept.empty() ? std::string() : kept.back();
            const auto kind = startsWith (line, inputGroup) ? inputGroup : outputGroup;
            if (line == kind + " ;" && groups.stereo.count (group) != 0)
                line = kind + " , pg:StereoGroup ;";
            kept.push_back (line);
            const auto sideChainOf = "\tpg:sideChainOf " + groups.mainInput + " ;";
            if (groups.sidechains.count (group) != 0 && next (index) != sideChainOf)
                kept.push_back (sideChainOf);
            continue;
        }
        if (startsWith (line, "\t\tpg:group ") && groups.sidechains.count (objectOf (line, "\t\tpg:group ")) != 0)
        {
            kept.push_back (line);
            if (next (index) != sideChainPort)
                kept.push_back (sideChainPort);
            continue;
        }
        if (line == "\ta lv2:Parameter ;" && ! kept.empty() && kept.back().rfind ("plug:", 0) == 0)
        {
            kept.push_back (line);
            const bool hasSymbol = index + 1 < lines.size() && lines[index + 1].rfind ("\tlv2:symbol ", 0) == 0;
            if (! hasSymbol)
                kept.push_back ("\tlv2:symbol \"" + symbolFor (kept[kept.size() - 2].substr (5)) + "\" ;");
            continue;
        }
        if (line == "\t\tlv2:portProperty lv2:connectionOptional ;")
            continue;
        if (isPluginClass (line))
            line = "\ta lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;";
        if (auto at = line.find ("foaf:mbox <"); at != std::string::npos && line.compare (at + 11, 7, "mailto:") != 0)
            line.insert (at + 11, "mailto:");

        if (auto at = line.find ("lv2:minimum "); at != std::string::npos)
            minimum = std::lround (std::stod (line.substr (at + 12)));
        if (line.find ("lv2:scalePoint") != std::string::npos)
            position = 0;
        if (auto at = line.find ("rdf:value "); at != std::string::npos)
        {
            const auto end = line.find (" ;", at);
            line = line.substr (0, at + 10) + std::to_string (minimum + position++)
                   + (end == std::string::npos ? std::string() : line.substr (end));
            ++changed;
        }
        kept.push_back (line);
    }
    lines.swap (kept);
    if (describesPlugin && ! definesProgram)
        for (const char* definition :
             { "", "plug:Program", "\ta rdf:Property ;", "\trdfs:label \"Program\" ;", "\trdfs:range xsd:int ." })
            lines.push_back (definition);

    const std::string temp = std::string (argv[1]) + ".tmp";
    {
        std::ofstream out (temp, std::ios::trunc);
        for (const auto& line : lines)
            out << line << '\n';
        if (! out)
        {
            std::cerr << "velmora_lv2_ttl_fix: cannot write " << temp << "\n";
            return 1;
        }
    }
    if (std::rename (temp.c_str(), argv[1]) != 0)
    {
        std::cerr << "velmora_lv2_ttl_fix: cannot replace " << argv[1] << "\n";
        return 1;
    }
    std::cout << "velmora_lv2_ttl_fix: " << changed << " scale points in " << argv[1] << "\n";
    return 0;
}
