// The host's components need the message thread and, for the keyboard and editing area, an X server:
// the one in DISPLAY or an Xvfb of the binary's own.
#include "PrivateDisplay.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (GTEST_FLAG_GET (list_tests))
        return RUN_ALL_TESTS();

    std::string whyNot;
    if (!vel::testsupport::ensureDisplay (whyNot, nullptr))
    {
        std::fprintf (stderr, "effect host tests: %s\n", whyNot.c_str());
        return 1;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    vel::testsupport::stopPrivateDisplay();
    return result;
}
