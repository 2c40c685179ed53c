#include "AppFolder.h"

namespace vel::ui
{

namespace
{
juce::File& chosenFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::File getExecutableFile()
{
    // The framework derives currentExecutableFile from how the program was named when it was
    // started, which is wrong for a start through PATH; the process's own executable is not.
    const auto running = juce::File::getSpecialLocation (juce::File::hostApplicationPath);
    if (running.existsAsFile())
        return running;

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

juce::File getAppFolder()
{
    if (chosenFolder() != juce::File())
        return chosenFolder();

    return getExecutableFile().getParentDirectory();
}

void useAppFolder (const juce::File& folder)
{
    chosenFolder() = folder;
}

juce::File getAppFile (const juce::String& relativePath)
{
    return getAppFolder().getChildFile (relativePath);
}

juce::Image loadAppImage (const juce::String& relativePath)
{
    const auto file = getAppFile (relativePath);
    if (!file.existsAsFile())
        return {};

    return juce::ImageFileFormat::loadFrom (file);
}

} // namespace vel::ui
