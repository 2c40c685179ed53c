// Damage done to effect files for the fuzz tests: to the document text before it is enciphered
// (numbers out of range, state blocks claiming too much, deep nesting, cut text, stray markup, a
// renamed root, elements repeated many times) and to the enciphered bytes (cut, bit flips, extra
// bytes, swapped or garbage blocks). Runs last VEL_FUZZ_SECONDS (default 3) from VEL_FUZZ_SEED
// (default the clock, printed so a failure can be replayed).
#pragma once

#include "EfxCipher.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <random>

namespace vel::graphtest
{

double fuzzSeconds();
std::uint64_t fuzzSeed();

class DamageMaker
{
public:
    explicit DamageMaker (std::uint64_t seed) : random (seed) {}

    size_t below (size_t bound) { return std::uniform_int_distribution<size_t> (0, bound - 1) (random); }
    bool chance (int percent) { return (int) below (100) < percent; }

    juce::String hugeNumber()
    {
        const char* numbers[] = {"4294967296",
                                 "-1",
                                 "-2147483648",
                                 "2147483648",
                                 "99999999999999999999999",
                                 "18446744073709551616",
                                 "0",
                                 "4096",
                                 "-0",
                                 "1e9",
                                 " 7",
                                 "0x10",
                                 ""};
        return numbers[below (std::size (numbers))];
    }

    // Damage done to the text before it is enciphered, so that it passes the cipher.
    juce::String damageText (juce::String text)
    {
        switch (below (7))
        {
            case 0: // a number attribute made huge, negative or not a number
            {
                const char* fields[] = {"uid=\"",       "srcChannel=\"",     "dstFilter=\"", "index=\"",
                                        "numInputs=\"", "uiLastX_Normal=\"", "x=\""};
                const juce::String field = fields[below (std::size (fields))];
                const auto at = text.indexOf (field);
                if (at < 0)
                    return text;
                const auto end = text.indexOfChar (at + field.length(), '"');
                return text.substring (0, at + field.length()) + hugeNumber() + text.substring (end);
            }
            case 1: // a state block whose count claims more than its text holds
            {
                const auto at = text.indexOf ("<STATE>");
                if (at < 0)
                    return text;
                const auto dot = text.indexOfChar (at, '.');
                return text.substring (0, at + 7) + hugeNumber() + text.substring (dot);
            }
            case 2: // deep nesting inside the graph
            {
                const auto depth = 50 + below (2000);
                juce::String open, close;
                for (size_t i = 0; i < depth; ++i)
                {
                    open << (chance (50) ? "<FILTER>" : "<a x=\"/>\">");
                    close << "</a>";
                }
                const auto at = text.indexOf ("<FILTER");
                return text.substring (0, at) + open + close + text.substring (at);
            }
            case 3: // text cut anywhere
                return text.substring (0, (int) below ((size_t) text.length() + 1));
            case 4: // a character replaced by markup
            {
                const char* pieces[] = {"<", ">", "\"", "&", "&#0;", "<!--", "]]>", "<![CDATA[", "/>", "</"};
                const auto at = (int) below ((size_t) text.length());
                return text.substring (0, at) + pieces[below (std::size (pieces))] + text.substring (at + 1);
            }
            case 5: // the root renamed
                return text.replace ("FILTERGRAPH", chance (50) ? "GRAPH" : "filtergraph");
            default: // an element duplicated many times
            {
                const auto at = text.indexOf ("<CONNECTION");
                const auto end = text.indexOf (at, "/>") + 2;
                if (at < 0 || end < 2)
                    return text;
                juce::String many;
                const auto copies = below (300);
                for (size_t i = 0; i < copies; ++i)
                    many << text.substring (at, end);
                return text.substring (0, at) + many + text.substring (at);
            }
        }
    }

    // Damage done to the enciphered bytes.
    void damageBytes (juce::MemoryBlock& bytes)
    {
        switch (below (5))
        {
            case 0:
                bytes.setSize (below (bytes.getSize() + 1));
                break;
            case 1:
                for (size_t flips = 1 + below (8); flips > 0 && bytes.getSize() > 0; --flips)
                    bytes[(int) below (bytes.getSize())] ^= (char) (1 << below (8));
                break;
            case 2:
            {
                const auto extra = below (24);
                for (size_t i = 0; i < extra; ++i)
                {
                    const auto byte = (char) below (256);
                    bytes.append (&byte, 1);
                }
                break;
            }
            case 3: // a block swapped with another
                if (bytes.getSize() >= 16)
                {
                    const auto blocks = bytes.getSize() / 8;
                    auto a = below (blocks) * 8, b = below (blocks) * 8;
                    for (int i = 0; i < 8; ++i)
                        std::swap (bytes[(int) (a + i)], bytes[(int) (b + i)]);
                }
                break;
            default: // the last block replaced by garbage
                if (bytes.getSize() >= 8)
                    for (size_t i = bytes.getSize() - 8; i < bytes.getSize(); ++i)
                        bytes[(int) i] = (char) below (256);
                break;
        }
    }

private:
    std::mt19937_64 random;
};

// The text with its zero byte, padded and enciphered under the key.
juce::MemoryBlock encipherText (const juce::String& text, const engine::EfxKey& key);

} // namespace vel::graphtest
