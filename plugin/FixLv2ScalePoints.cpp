// Rewrites the scale points of a generated LV2 description so that each choice's rdf:value is
// the plain index its port takes (minimum + position), not a normalised fraction.
// Usage: velmora_lv2_ttl_fix dsp.ttl
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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
    for (auto& line : lines)
    {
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
    }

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
