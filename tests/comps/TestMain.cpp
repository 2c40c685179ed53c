// Plug-in hosting needs JUCE's message manager on the thread that runs the tests.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>

int main (int argc, char** argv)
{
    // The message queue and the display connection are sockets; a peer that has gone away must
    // fail a write, not end the test run.
    std::signal (SIGPIPE, SIG_IGN);

    // With no DISPLAY the framework still tries ":0.0", which may be another test's Xvfb that
    // vanishes mid-run; so the display is a placeholder that leads nowhere, and the editor tests
    // start an Xvfb of their own (PrivateDisplay).
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
    {
        ::setenv ("DISPLAY", ":65535", 1);
        ::setenv ("VEL_TEST_NO_DISPLAY", "1", 1);
    }
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
