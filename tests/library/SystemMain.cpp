// velpanel runs against an X server (the one in DISPLAY, or an Xvfb of the test's own) with a home
// folder of the run's own, so its settings file and single-instance lock never touch the user's.
// The hosts the tests start print the driver's debug lines into their logs.
#include "PrivateDisplay.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (GTEST_FLAG_GET (list_tests))
        return RUN_ALL_TESTS();

    const auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velpanel-home", {});
    home.createDirectory();
    home.getChildFile ("run").createDirectory();
    ::chmod (home.getChildFile ("run").getFullPathName().toRawUTF8(), 0700);
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_RUNTIME_DIR", home.getChildFile ("run").getFullPathName().toRawUTF8(), 1);
    // The hosts print the driver's debug lines, among them how many link blocks came late.
    ::setenv ("VEL_DEBUG", "1", 1);

    std::string whyNot;
    if (!vel::testsupport::ensureDisplay (whyNot, nullptr))
    {
        std::fprintf (stderr, "effect library system tests: %s\n", whyNot.c_str());
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    vel::testsupport::stopPrivateDisplay();
    home.deleteRecursively();
    return result;
}
