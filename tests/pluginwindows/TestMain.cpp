// The plug-in windows are desktop windows: the tests run with the framework's message manager and
// an X server, the one in DISPLAY or an Xvfb of their own.
#include "PrivateDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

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

    if (std::string whyNot; !vel::testsupport::ensureDisplay (whyNot))
    {
        std::fprintf (stderr, "plug-in window tests: %s\n", whyNot.c_str());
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
