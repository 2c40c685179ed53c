// Plug-in hosting needs JUCE's message manager on the thread that runs the tests.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>

int main (int argc, char** argv)
{
    // The message queue and the display connection are sockets; a peer that has gone away must
    // fail a write, not end the test run.
    std::signal (SIGPIPE, SIG_IGN);
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
