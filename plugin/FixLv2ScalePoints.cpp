// Mends faults of the LV2 description JUCE 7.0.5's wrapper generates:
// - each choice's scale points carry normalised fractions while the parameter takes plain
//   indices: rdf:value becomes minimum + position;
// - the parameters have no lv2:symbol, so hosts derive one from the URI ("velmora_umbral") and
//   a user cannot name them as the other formats do: each gets its ID;
// - the sidechain's audio ports are marked optional, but the wrapper reads every input port
//   without a null check: the optional mark goes, so hosts connect them;
// - the maker's address is written as a relative IRI: it becomes a mailto: IRI;
// - every effect is a plain lv2:Plugin: this one is classed as a dynamics processor, as its
//   VST3 category says, so hosts file it there.
// Usage: velmora_lv2_ttl_fix dsp.ttl
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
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

    long minimum = 0;
    long position = 0;
    int changed = 0;
    std::vector<std::string> kept;
    for (size_t index = 0; index < lines.size(); ++index)
    {
        auto& line = lines[index];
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
        if (line == "\ta lv2:Plugin ;")
            line = "\ta lv2:Plugin , lv2:DynamicsPlugin ;";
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
