#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace velmora::cli
{
/** A failure the user can act on; its text is the whole message, without the program name. */
class CliError : public std::runtime_error
{
public:
    explicit CliError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

/** A path as messages show it. */
inline juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }
} // namespace velmora::cli
