/*
 * Builds effect paths under the application's folder: the effect folder, and in it the effect's
 * name with ".efx" appended.
 */
#include "EffectFolders.h"

#include "AppFolder.h"

namespace vel::host
{

juce::File getEffectFolder()
{
    return ui::getAppFolder().getChildFile ("effect");
}

juce::File getEffectFile (const juce::String& effectName)
{
    return getEffectFolder().getChildFile (effectName + ".efx");
}

} // namespace vel::host
