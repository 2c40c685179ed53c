// Names the driver shows to Windows are kept scrambled in the image (each unit stored as a key minus
// the character) and unscrambled into a caller's buffer when used.
#pragma once

#include <ntddk.h>

#include <array>
#include <cstddef>

namespace veldrv
{

template <std::size_t N>
struct ScrambledText
{
    std::array<WCHAR, N> units {};
    WCHAR key = 0;

    // Writes the clear text with its terminator; the destination holds at least N units.
    void reveal (PWSTR destination) const
    {
        for (std::size_t i = 0; i < N; ++i)
            destination[i] = (WCHAR) (key - units[i]);
        destination[N - 1] = 0;
    }

    static constexpr std::size_t length = N;
};

template <WCHAR Key, std::size_t N>
constexpr ScrambledText<N> scramble (const WCHAR (&text)[N])
{
    ScrambledText<N> result;
    result.key = Key;
    for (std::size_t i = 0; i < N; ++i)
        result.units[i] = (WCHAR) (Key - text[i]);
    return result;
}

} // namespace veldrv
