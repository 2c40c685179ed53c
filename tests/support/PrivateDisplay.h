// An X server for tests that open windows: the one in DISPLAY when there is one, else an Xvfb of
// the test's own, started on a free display and stopped when the process ends (also when it is
// killed).
#pragma once

#include <string>

namespace vel::testsupport
{

// Makes DISPLAY name a working X server, starting Xvfb once per process when needed. False with
// the reason when none can be had. noDisplay: the variable that says the DISPLAY set is only a
// placeholder that leads nowhere (the plug-in tests set one so the framework stays off ":0").
bool ensureDisplay (std::string& whyNot, const char* noDisplay = "VEL_TEST_NO_DISPLAY");

// Stops the Xvfb started here, if any.
void stopPrivateDisplay();

} // namespace vel::testsupport
