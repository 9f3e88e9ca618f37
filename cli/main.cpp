#include "cli/Render.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

int main (int argc, char* argv[])
{
    // Past a file size limit a write fails with EFBIG, reported and cleaned up like any other
    // failed write, instead of the signal ending the program with its temporary files left behind.
    std::signal (SIGXFSZ, SIG_IGN);

    // The processor owns a juce::Timer, which needs the message manager to exist.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return velmora::cli::runCommandLine (args, std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
}
