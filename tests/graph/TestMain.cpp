// The graph document creates plug-ins and posts to the message thread, which needs the framework's
// message manager on the thread that runs the tests.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    // No test here opens a window; with no DISPLAY the framework must not find another test's
    // display that vanishes mid-run.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        ::setenv ("DISPLAY", ":65535", 1);
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
