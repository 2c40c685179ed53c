// The cipher of effect files: Blowfish in ECB mode under the 12-byte document key. Each 8-byte block
// is two 32-bit words read little-endian (bytes 0-3 the left half, 4-7 the right), so files are the
// same whatever machine wrote them. The plain text is padded with N bytes of value N (1 to 8), a
// whole block of eights when its length is already a multiple of 8.
//
// Reading checks every one of the N padding bytes, not only the last: a file deciphered with the
// wrong key or cut and patched would otherwise pass one time in 32 and hand garbage to the XML
// reader.
#pragma once

#include <juce_cryptography/juce_cryptography.h>

#include <array>
#include <cstdint>

namespace vel::engine
{

using EfxKey = std::array<std::uint8_t, 12>;

class EfxCipher
{
public:
    explicit EfxCipher (const EfxKey& key);

    static constexpr size_t blockSize = 8;

    // Pads the plain text and enciphers it; the result is a whole number of blocks.
    juce::MemoryBlock encipher (const void* plainText, size_t size) const;

    // Deciphers in place and returns the length of the plain text, or -1 when the length is not a
    // whole number of blocks or the padding is wrong (the data is then garbage, never plain text).
    int64_t decipher (void* data, size_t size) const noexcept;

private:
    juce::BlowFish blowfish;
};

} // namespace vel::engine
