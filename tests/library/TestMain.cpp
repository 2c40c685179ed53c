// The graph document creates plug-ins and posts to the message thread, which needs the framework's
// message manager on the thread that runs the tests.
#include "LibraryVoices.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // No test here opens a window.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        ::setenv ("DISPLAY", ":65535", 1);
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    // The graph and its plug-ins go while the message manager they post to is still there.
    vel::librarytest::releasePlayer();
    return result;
}
