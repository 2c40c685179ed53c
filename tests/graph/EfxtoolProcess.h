// Runs the built efxtool as its user does and collects what it says and how it ends.
#pragma once

#include <juce_core/juce_core.h>

namespace vel::graphtest
{

struct EfxtoolRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

EfxtoolRun runEfxtool (const juce::StringArray& arguments);

} // namespace vel::graphtest
