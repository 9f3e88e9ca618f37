#include "cli/Render.h"

#include <iostream>
#include <unistd.h>

int main (int argc, char* argv[])
{
    // The processor owns a juce::Timer, which needs the message manager to exist.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return velmora::cli::runCommandLine (args, std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
}
