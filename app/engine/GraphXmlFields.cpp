/*
 * Strict parsers for the numeric and state fields of a graph document, all built on parseDecimal.
 * Each returns an empty optional whenever the text is not exactly a bounded decimal, or a base-64
 * block whose stated size its text can hold.
 */
#include "GraphXmlFields.h"

namespace vel::engine::GraphXmlFields
{

std::optional<juce::int64> parseDecimal (const juce::String& text, juce::int64 maxMagnitude, bool allowNegative)
{
    auto digits = text.trim();
    const bool negative = allowNegative && digits.startsWithChar ('-');
    if (negative)
        digits = digits.substring (1);
    // At most 19 digits keeps the running value below 2^64 (19 nines is under 1.85e19), so the
    // loop cannot wrap before the bound check.
    if (digits.isEmpty() || digits.length() > 19 || !digits.containsOnly ("0123456789"))
        return std::nullopt;

    juce::uint64 value = 0;
    for (auto c : digits)
    {
        value = value * 10 + static_cast<juce::uint64> (c - '0');
        // Checked after every digit, so with a bound of 255 the text "300" is refused at its third
        // digit.
        if (value > static_cast<juce::uint64> (maxMagnitude))
            return std::nullopt;
    }
    return negative ? -static_cast<juce::int64> (value) : static_cast<juce::int64> (value);
}

std::optional<juce::uint32> parseNodeId (const juce::String& text)
{
    const auto value = parseDecimal (text, 0xffffffffLL, false);
    // 0 is refused, so a node id is 1 to 4294967295.
    if (!value || *value == 0)
        return std::nullopt;
    return static_cast<juce::uint32> (*value);
}

std::optional<int> parseInt (const juce::String& text)
{
    const auto value = parseDecimal (text, std::numeric_limits<int>::max(), true);
    if (!value)
        return std::nullopt;
    return static_cast<int> (*value);
}

std::optional<int> parseChannel (const juce::String& text)
{
    // No sign is allowed here, so "-1" fails instead of becoming a negative channel.
    const auto value = parseDecimal (text, std::numeric_limits<int>::max(), false);
    if (!value)
        return std::nullopt;
    return static_cast<int> (*value);
}

std::optional<juce::MemoryBlock> parseState (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto dot = trimmed.indexOfChar ('.');
    if (dot < 0)
        return std::nullopt;

    // Every character after the dot carries 6 bits; a count beyond that is a damaged file, and
    // would have the block allocate what the text never fills.
    const auto encodedChars = static_cast<juce::int64> (trimmed.length() - dot - 1);
    // Example: "5.abcdefgh" has 8 characters after the dot, 48 bits, so at most 6 bytes; a count
    // of 5 passes and a count of 7 fails.
    const auto count = parseDecimal (trimmed.substring (0, dot), (encodedChars * 6) / 8, false);
    if (!count)
        return std::nullopt;

    juce::MemoryBlock block;
    if (!block.fromBase64Encoding (trimmed))
        return std::nullopt;
    jassert (static_cast<juce::int64> (block.getSize()) == *count);
    return block;
}

} // namespace vel::engine::GraphXmlFields
