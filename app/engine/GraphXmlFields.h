// Reading the numbers and state blocks of a "FILTERGRAPH" document. Effect files come from
// anywhere, so a field is taken only when it is what the writer puts there: a node id is a decimal
// 32-bit number other than 0, a channel a decimal int, a state block a byte count that its base-64
// text can actually hold. The framework's own readers take any text (a count of -5 becomes a
// request for most of the address space), so they are not used on file contents.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vel::engine::GraphXmlFields
{

// A decimal number of at most the given value, optionally with a leading '-' when `allowNegative`.
std::optional<juce::int64> parseDecimal (const juce::String& text, juce::int64 maxMagnitude, bool allowNegative);

// A node id: 1 .. 2^32-1.
std::optional<juce::uint32> parseNodeId (const juce::String& text);

// A whole number within an int, either sign (window positions and flags).
std::optional<int> parseInt (const juce::String& text);

// A channel index: 0 .. 2^31-1.
std::optional<int> parseChannel (const juce::String& text);

// A memory block's base-64 form ("<byte count>.<6-bit text>") whose count fits its text.
std::optional<juce::MemoryBlock> parseState (const juce::String& text);

} // namespace vel::engine::GraphXmlFields
