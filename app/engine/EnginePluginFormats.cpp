/*
 * Fills a format manager with the framework's default hosting formats and the built-in "Internal"
 * format, which the manager then owns.
 */
#include "EnginePluginFormats.h"

#include "InternalPluginFormat.h"

namespace vel::engine
{

void addEnginePluginFormats (juce::AudioPluginFormatManager& formats)
{
    formats.addDefaultFormats();
    formats.addFormat (new InternalPluginFormat());
}

} // namespace vel::engine
