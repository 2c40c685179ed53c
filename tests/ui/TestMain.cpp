// The panel's tests run against an X server: the one in DISPLAY, or an Xvfb of their own. Every run
// gets a home folder of its own, so the settings file, the autostart folder and the single-instance
// lock never touch the user's.
#include "PelmorApplication.h"
#include "PrivateDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

juce::JUCEApplicationBase* makeApplication()
{
    return new vel::ui::pelmorApplication();
}

int main (int argc, char** argv)
{
    // Run as the panel does: the framework prepares X for threads and installs its error handlers
    // only in a standalone application, which it recognises by this factory.
    juce::JUCEApplicationBase::createInstance = &makeApplication;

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
    // No headset unless a test starts a host of its own.
    ::setenv ("VEL_SYSTEM_DIR", home.getChildFile ("no-host").getFullPathName().toRawUTF8(), 1);

    std::string whyNot;
    if (!vel::testsupport::ensureDisplay (whyNot, nullptr))
    {
        std::fprintf (stderr, "ui tests: %s\n", whyNot.c_str());
        return 1;
    }

    const int result = RUN_ALL_TESTS();
    vel::testsupport::stopPrivateDisplay();
    home.deleteRecursively();
    return result;
}
