// A second process for the language tests: prints the language it finds in the given settings
// file ("es" or "en"), as a plug-in starting in another host would.
#include "processor/Settings.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    velmora::setSettingsFileForTesting (juce::File (juce::String::fromUTF8 (argv[1])));
    std::puts (velmora::isEnglish() ? "en" : "es");
    return 0;
}
