// What the X server shows: the top-level windows of other processes, seen as a user would.
#pragma once

#include <string>
#include <vector>

namespace vel::uitest
{

struct XWindowInfo
{
    std::string title; // _NET_WM_NAME, else WM_NAME
    int width = 0;
    int height = 0;
    bool viewable = false;
};

// The top-level windows on the display in DISPLAY; empty when it cannot be opened.
std::vector<XWindowInfo> listTopLevelWindows();

} // namespace vel::uitest
