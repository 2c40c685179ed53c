// efxtool's command line: a command, its operands and the options that may stand anywhere.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vel::efxtool
{

// Exit codes, the same for every command.
enum ExitCode
{
    exitDone = 0,
    exitBadFile = 1, // a file could not be read, written, built or did not pass
    exitUsage = 2,   // the command line is wrong
    exitKey = 3      // no usable key
};

struct Invocation
{
    juce::String command; // decipher, encipher, inspect, validate, build, help
    juce::StringArray operands;
    std::optional<juce::File> keyFile; // --key FILE
};

struct ParsedCommandLine
{
    std::optional<Invocation> invocation;
    juce::String error;
};

ParsedCommandLine parseCommandLine (const juce::StringArray& arguments);

juce::String usageText();

} // namespace vel::efxtool
