// efxtool: reads, writes, checks and builds the control panel's effect files.
#include "AppFolder.h"
#include "BuildCommand.h"
#include "EfxKeyFile.h"
#include "EfxtoolArguments.h"
#include "EfxtoolCommands.h"
#include "EnginePluginFormats.h"

#include <iostream>

namespace
{
// Operands are taken relative to the current folder, as the user typed them.
juce::File operandFile (const juce::String& operand)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (operand);
}
} // namespace

int main (int argc, char** argv)
{
    using namespace vel::efxtool;

    juce::StringArray arguments;
    // argv[0] is skipped, and each argument is read as UTF-8.
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    const auto parsed = parseCommandLine (arguments);
    // A bad command line prints the reason, a blank line and the usage on stderr, then exits with
    // 2.
    if (!parsed.invocation)
    {
        std::cerr << "efxtool: " << parsed.error.toRawUTF8() << "\n\n" << usageText().toRawUTF8();
        return exitUsage;
    }
    const auto& invocation = *parsed.invocation;
    // help is answered before any key is read, so it works without a key file.
    if (invocation.command == "help")
    {
        std::cout << usageText().toRawUTF8();
        return exitDone;
    }

    // efxtool sits in the installation beside the control panel and uses its folders.
    const auto appFolder = vel::ui::getAppFolder();
    const auto keyFile = invocation.keyFile.value_or (vel::engine::getEfxKeyFile (appFolder));
    vel::engine::EfxKey key{};
    // Every command below needs the key, so without one nothing else runs and the exit code is 3.
    if (const auto result = vel::engine::readEfxKey (keyFile, key); result.failed())
    {
        std::cerr << "efxtool: " << result.getErrorMessage().toRawUTF8() << "\n";
        return exitKey;
    }
    const vel::engine::EfxCipher cipher (key);
    const auto& operands = invocation.operands;

    // parseCommandLine has already checked each command's operand count, so operands[0] and
    // operands[1] exist wherever they are used here.
    if (invocation.command == "decipher")
        return decipherCommand (operandFile (operands[0]), cipher, std::cout, std::cerr);
    if (invocation.command == "encipher")
        return encipherCommand (operandFile (operands[0]), operandFile (operands[1]), cipher, std::cout, std::cerr);
    if (invocation.command == "inspect")
        return inspectCommand (operandFile (operands[0]), cipher, std::cout, std::cerr);
    if (invocation.command == "validate")
    {
        juce::Array<juce::File> files;
        for (const auto& operand : operands)
            files.add (operandFile (operand));
        return validateCommand (files, cipher, std::cout, std::cerr);
    }

    // Building creates plug-ins, which want the framework's message thread.
    juce::ScopedJuceInitialiser_GUI framework;
    // Only build reaches this point: the parser accepts no other command, and the four above all
    // return.
    juce::AudioPluginFormatManager formats;
    vel::engine::addEnginePluginFormats (formats);
    return buildCommand (operandFile (operands[0]), operandFile (operands[1]), formats, appFolder, key, std::cout,
                         std::cerr);
}
