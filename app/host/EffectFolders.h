// Where an effect named "category/name" is kept: "effect/<category>/<name>.efx" under the
// application's folder. The name is taken as it is; its slashes separate folder levels.
#pragma once

#include <juce_core/juce_core.h>

namespace vel::host
{

juce::File getEffectFolder();
juce::File getEffectFile (const juce::String& effectName);

} // namespace vel::host
