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
    int x = 0; // place on the screen
    int y = 0;
};

// The top-level windows on the display in DISPLAY; empty when it cannot be opened.
std::vector<XWindowInfo> listTopLevelWindows();

// Presses and releases the left mouse button at (x, y) of the screen, as the user's mouse does
// (through the X server's test extension); false when that cannot be done.
bool clickOnScreen (int x, int y);

// The whole screen, row by row, each pixel as 0xRRGGBB; false when the display cannot be read.
bool grabScreen (int& width, int& height, std::vector<unsigned int>& pixels);

} // namespace vel::uitest
