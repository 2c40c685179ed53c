/*
 * Splits the command line into whitespace tokens, keeping quoted strings whole, takes the system
 * folder from either form of the option, and joins every other token with single spaces into rest.
 */
#include "PanelCommandLine.h"

namespace vel::ui
{

PanelCommandLine PanelCommandLine::parse (const juce::String& commandLine)
{
    static const juce::String option = "--system-dir";

    PanelCommandLine result;
    const auto words = juce::StringArray::fromTokens (commandLine, true);
    juce::StringArray kept;

    for (int i = 0; i < words.size(); ++i)
    {
        const auto& word = words[i];
        if (word == option)
        {
            // The folder is the next token, consumed by ++i; `--system-dir "C:\a b" hide` gives
            // folder C:\a b and rest "hide".
            if (i + 1 < words.size())
                result.systemFolder = words[++i].unquoted();
            else
                result.missingFolder = true;
        }
        else if (word.startsWith (option + "="))
        {
            result.systemFolder = word.fromFirstOccurrenceOf ("=", false, false).unquoted();
        }
        else
        {
            kept.add (word);
        }
    }

    // Also marks "--system-dir=" with nothing after the sign, which leaves systemFolder empty
    // without setting the flag above.
    result.missingFolder = result.missingFolder || (commandLine.contains (option) && result.systemFolder.isEmpty());
    result.rest = kept.joinIntoString (" ");
    return result;
}

} // namespace vel::ui
