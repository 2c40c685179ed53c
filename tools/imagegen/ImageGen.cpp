// velimagegen <folder>: draws every picture of the installation into <folder> (imgs/...), PNG or
// JPEG by the file name. The build runs it so that build/bin always holds the current artwork.
#include "Artwork.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
bool writePicture (const juce::File& file, const juce::Image& image)
{
    if (!file.getParentDirectory().createDirectory())
        return false;

    std::unique_ptr<juce::ImageFileFormat> format;
    if (file.hasFileExtension ("jpg;jpeg"))
    {
        auto jpeg = std::make_unique<juce::JPEGImageFormat>();
        jpeg->setQuality (0.92f);
        format = std::move (jpeg);
    }
    else
    {
        format = std::make_unique<juce::PNGImageFormat>();
    }

    const auto temporary = file.getSiblingFile (file.getFileName() + ".part");
    {
        juce::FileOutputStream out (temporary);
        if (!out.openedOk() || !out.setPosition (0) || !out.truncate().wasOk())
            return false;
        if (!format->writeImageToStream (image, out))
            return false;
    }

    return temporary.moveFileTo (file);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: velimagegen <application folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    for (const auto& picture : vel::ui::artwork::makeAllPictures())
    {
        const auto file = folder.getChildFile (picture.path);
        if (!writePicture (file, picture.image))
        {
            std::cerr << "velimagegen: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }

    return 0;
}
