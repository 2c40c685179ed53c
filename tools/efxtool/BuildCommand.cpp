/*
 * Builds each effect source under a folder into an effect file and carries on past failures.
 * Sources are found recursively and sorted, each is parsed and then given to one shared
 * EffectBuilder; a parse or build failure prints one line and sets exitBadFile, and each success
 * prints its node and connection counts.
 */
#include "BuildCommand.h"

#include "EffectBuilder.h"
#include "EfxtoolArguments.h"

namespace vel::efxtool
{

int buildCommand (const juce::File& sourceFolder, const juce::File& outFolder, juce::AudioPluginFormatManager& formats,
                  const juce::File& appFolder, const engine::EfxKey& key, std::ostream& out, std::ostream& err)
{
    if (!sourceFolder.isDirectory())
    {
        err << "efxtool: " << sourceFolder.getFullPathName().toRawUTF8() << ": no such folder\n";
        return exitBadFile;
    }

    auto sources = sourceFolder.findChildFiles (juce::File::findFiles, true, "*.json");
    // Sorting keeps build order and output lines the same from run to run.
    sources.sort();
    if (sources.isEmpty())
    {
        err << "efxtool: " << sourceFolder.getFullPathName().toRawUTF8() << ": holds no effect source (*.json)\n";
        return exitBadFile;
    }

    const EffectBuilder builder (formats, appFolder, key);
    int exitCode = exitDone;
    for (const auto& sourceFile : sources)
    {
        const auto relative = sourceFile.getRelativePathFrom (sourceFolder);
        // For example SRC/reverb/hall.json becomes OUT/reverb/hall.efx.
        const auto outFile = outFolder.getChildFile (relative).withFileExtension (".efx");

        EffectSource source;
        auto result = parseEffectSource (sourceFile.loadFileAsString(), source);
        // Only a parsed source is built; both kinds of failure reach the same message.
        if (result.wasOk())
            result = builder.build (source, outFile);

        if (result.failed())
        {
            err << "efxtool: " << sourceFile.getFullPathName().toRawUTF8() << ": "
                << result.getErrorMessage().toRawUTF8() << "\n";
            exitCode = exitBadFile;
            continue;
        }
        out << "built " << outFile.getFullPathName().toRawUTF8() << " (" << source.nodes.size() << " nodes, "
            << source.connections.size() << " connections)\n";
    }
    return exitCode;
}

} // namespace vel::efxtool
