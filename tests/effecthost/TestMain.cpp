// The host's components need the message thread and, for the keyboard, the editing area and the
// plug-in windows an effect opens, an X server: the one in DISPLAY or an Xvfb of the binary's own.
#include "PrivateDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace
{
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    // The framework prepares X for threads and installs its X error handlers only in a standalone
    // application, which it recognises by this factory being set; windows need both.
    juce::JUCEApplicationBase::createInstance = &noApplication;
    std::signal (SIGPIPE, SIG_IGN);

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
