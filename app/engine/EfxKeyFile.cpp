/*
 * Locates and reads the effect-file key: parseEfxKey turns text into the 12-byte key, readEfxKey
 * checks the file first and wraps any parse failure with the file's path, and efxKeyToText writes
 * the form parseEfxKey reads back. readEfxKey writes its output key only when every check has
 * passed.
 */
#include "EfxKeyFile.h"

namespace vel::engine
{

juce::File getEfxKeyFile (const juce::File& appFolder)
{
    return appFolder.getChildFile ("setting").getChildFile ("efx.key");
}

juce::Result parseEfxKey (const juce::String& text, EfxKey& key)
{
    juce::String digits;
    // Each line is trimmed before the '#' test, so an indented comment line is skipped too; blanks
    // and tabs inside a line are dropped, so "0a 1b" counts as four digits.
    for (auto line : juce::StringArray::fromLines (text))
    {
        line = line.trim();
        if (line.startsWithChar ('#'))
            continue;
        digits << line.removeCharacters (" \t");
    }

    if (!digits.containsOnly ("0123456789abcdefABCDEF"))
        return juce::Result::fail ("the key holds characters that are not hexadecimal digits");
    // An empty or all-comment text collects no digits and is refused.
    if (digits.length() != static_cast<int> (key.size() * 2))
        return juce::Result::fail ("the key must be " + juce::String (key.size() * 2) +
                                   " hexadecimal digits (12 bytes), not " + juce::String (digits.length()));

    // Pairs of digits fill the key in order: "0A1b..." gives key[0] = 0x0a and key[1] = 0x1b.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t> (
            digits.substring (static_cast<int> (i * 2), static_cast<int> (i * 2 + 2)).getHexValue32());
    return juce::Result::ok();
}

juce::Result readEfxKey (const juce::File& keyFile, EfxKey& key)
{
    if (!keyFile.existsAsFile())
        return juce::Result::fail ("No effect-file key: " + keyFile.getFullPathName() +
                                   " is missing. Install the key file of this installation there.");

    // A key file is a line or two; anything large is not one, and is not read whole.
    if (keyFile.getSize() > 4096)
        return juce::Result::fail ("The effect-file key " + keyFile.getFullPathName() + " is not a key file (" +
                                   juce::String (keyFile.getSize()) + " bytes).");

    juce::String text;
    {
        juce::FileInputStream in (keyFile);
        if (!in.openedOk())
            return juce::Result::fail ("Cannot read the effect-file key " + keyFile.getFullPathName() + ": " +
                                       in.getStatus().getErrorMessage());
        text = in.readEntireStreamAsString();
    }

    // Parsed into a temporary, so a failure leaves the caller's key as it was.
    EfxKey parsed{};
    if (const auto result = parseEfxKey (text, parsed); result.failed())
        return juce::Result::fail ("The effect-file key " + keyFile.getFullPathName() +
                                   " is not usable: " + result.getErrorMessage() + ".");
    key = parsed;
    return juce::Result::ok();
}

juce::String efxKeyToText (const EfxKey& key)
{
    // A group size of 0 puts no separators between the bytes, giving the 24 digits that
    // parseEfxKey reads back.
    return juce::String::toHexString (key.data(), static_cast<int> (key.size()), 0);
}

} // namespace vel::engine
