// The product's pictures, drawn in code so that one palette and one set of shapes make up the whole
// look. The picture generator writes them into imgs/ at build time; the application draws its
// window icon with the same code, so the icon travels inside the executable.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace vel::ui::artwork
{

namespace colours
{
const juce::Colour window{0xff26282b};
const juce::Colour deep{0xff1b1d20};
const juce::Colour accent{0xff54c3f1};
const juce::Colour navy{0xff002640};
const juce::Colour page{0xffeef2f6};
const juce::Colour sideBar{0xffdfe6ed};
const juce::Colour muted{0xff80868d};
} // namespace colours

enum class PageIcon
{
    volume,
    equaliser,
    microphone
};

enum class ButtonState
{
    normal,
    over,
    down
};

juce::Image makeAppIcon (int size);
juce::Image makeLogoMask (bool enabled);
juce::Image makeTopBar();
juce::Image makeWindowBackground();
juce::Image makeLeftButton (PageIcon icon, ButtonState state);
juce::Image makeSettingsButton();
juce::Image makeHelpButton();
juce::Image makeSettingsBackground();
juce::Image makeSettingsIcon();
juce::Image makeSplash();
juce::Image makeChoiceButton (int width, int height, bool on);
juce::Image makeDevicePicture();
juce::Image makeSwitch (bool on);

// Every picture of the installation with its path under the application folder.
struct Picture
{
    juce::String path;
    juce::Image image;
};
std::vector<Picture> makeAllPictures();

} // namespace vel::ui::artwork
