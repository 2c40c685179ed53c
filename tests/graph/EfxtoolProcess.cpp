/*
 * Starts the efxtool in VEL_BIN_DIR with the given arguments, reads all of its output, waits up to
 * 60 seconds, and returns that output with the exit code; if the process cannot start, the result
 * keeps exit code -1 and empty output.
 */
#include "EfxtoolProcess.h"

namespace vel::graphtest
{

EfxtoolRun runEfxtool (const juce::StringArray& arguments)
{
    juce::StringArray command{juce::File (VEL_BIN_DIR).getChildFile ("efxtool").getFullPathName()};
    command.addArray (arguments);
    juce::ChildProcess process;
    if (!process.start (command))
        return {};
    EfxtoolRun run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

} // namespace vel::graphtest
