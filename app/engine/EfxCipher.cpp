/*
 * Implements the effect-file cipher by splitting data into 8-byte blocks, each read as two
 * little-endian words. Encryption pads the data and enciphers every block. Decryption deciphers
 * every block in place and then checks each padding byte.
 */
#include "EfxCipher.h"

#include <cstring>

namespace vel::engine
{

namespace
{
struct Block
{
    juce::uint32 left, right;
};

Block readBlock (const std::uint8_t* bytes) noexcept
{
    return {juce::ByteOrder::littleEndianInt (bytes), juce::ByteOrder::littleEndianInt (bytes + 4)};
}

void writeWord (std::uint8_t* bytes, juce::uint32 word) noexcept
{
    // The lowest byte is written first, mirroring readBlock, so a block read and then written back
    // is unchanged on any machine.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t> (word >> (8 * i));
}

void writeBlock (std::uint8_t* bytes, Block block) noexcept
{
    writeWord (bytes, block.left);
    writeWord (bytes + 4, block.right);
}
} // namespace

EfxCipher::EfxCipher (const EfxKey& key) : blowfish (key.data(), static_cast<int> (key.size())) {}

juce::MemoryBlock EfxCipher::encipher (const void* plainText, size_t size) const
{
    // Example: 13 bytes gives 13 % 8 = 5, so 3 padding bytes and 16 bytes in all. 16 bytes gives a
    // padding of 8 and 24 in all. 0 bytes gives one block of eights.
    const auto padding = static_cast<std::uint8_t> (blockSize - size % blockSize);
    juce::MemoryBlock out (size + padding, false);
    auto* bytes = static_cast<std::uint8_t*> (out.getData());
    // With an empty input there is nothing to copy, and only the padding is written.
    if (size > 0)
        std::memcpy (bytes, plainText, size);
    std::memset (bytes + size, padding, padding);

    for (size_t offset = 0; offset < out.getSize(); offset += blockSize)
    {
        auto block = readBlock (bytes + offset);
        blowfish.encrypt (block.left, block.right);
        writeBlock (bytes + offset, block);
    }
    return out;
}

int64_t EfxCipher::decipher (void* data, size_t size) const noexcept
{
    // Checked before any byte is touched, so a rejected length leaves the data unchanged.
    if (size == 0 || size % blockSize != 0)
        return -1;

    auto* bytes = static_cast<std::uint8_t*> (data);
    for (size_t offset = 0; offset < size; offset += blockSize)
    {
        auto block = readBlock (bytes + offset);
        blowfish.decrypt (block.left, block.right);
        writeBlock (bytes + offset, block);
    }

    // The last deciphered byte gives the padding count. A count of 0, or more than one block,
    // cannot have been written by encipher.
    const auto padding = bytes[size - 1];
    if (padding == 0 || padding > blockSize)
        return -1;
    for (size_t i = size - padding; i < size; ++i)
        if (bytes[i] != padding)
            return -1;

    // Example: 24 bytes ending in eight bytes of value 8 give a plain-text length of 16.
    return static_cast<int64_t> (size - padding);
}

} // namespace vel::engine
