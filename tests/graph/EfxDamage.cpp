/*
 * Reads the fuzz run's length and seed from the environment, and enciphers document text for the
 * fuzz tests.
 */
#include "EfxDamage.h"

#include <chrono>
#include <cstdlib>

namespace vel::graphtest
{

double fuzzSeconds()
{
    // A value that does not parse to a positive number falls back to 3 seconds.
    if (const char* text = std::getenv ("VEL_FUZZ_SECONDS"))
        if (const auto seconds = std::atof (text); seconds > 0)
            return seconds;
    return 3.0;
}

std::uint64_t fuzzSeed()
{
    if (const char* text = std::getenv ("VEL_FUZZ_SEED"))
        return std::strtoull (text, nullptr, 0);
    return (std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
}

juce::MemoryBlock encipherText (const juce::String& text, const engine::EfxKey& withKey)
{
    juce::MemoryBlock plain (text.toRawUTF8(), text.getNumBytesAsUTF8());
    plain.append ("", 1);
    return engine::EfxCipher (withKey).encipher (plain.getData(), plain.getSize());
}

} // namespace vel::graphtest
