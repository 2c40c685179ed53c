// GUIDs in registry form, "{6994ad04-93ef-11d0-a3cc-00a0c9223196}", both ways.
#pragma once

#include "wintypes.h"

#include <cstdio>
#include <optional>
#include <string>

namespace vel::platform
{

// Prints lower-case, zero-padded hex: Data1 as eight digits, Data2 and Data3 as four, and each
// Data4 byte as two. That makes 38 characters plus the terminator, which fits the 40-character
// buffer.
inline std::wstring guidToString (const GUID& g)
{
    wchar_t text[40];
    std::swprintf (text, 40, L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", (unsigned) g.Data1, (unsigned) g.Data2,
                   (unsigned) g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                   g.Data4[7]);
    return text;
}

inline std::optional<GUID> guidFromString (const std::wstring& text)
{
    unsigned d1, d2, d3, b[8];
    wchar_t end = 0;
    // Anything but exactly 38 characters fails, as does any result where swscanf fills fewer than
    // all twelve fields. Text whose closing character, read by %lc, is not '}' is refused too.
    if (text.size() != 38
        || std::swscanf (text.c_str(), L"{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%lc", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                         &b[4], &b[5], &b[6], &b[7], &end)
               != 12
        || end != L'}')
        return std::nullopt;

    GUID g {};
    g.Data1 = d1;
    g.Data2 = (USHORT) d2;
    g.Data3 = (USHORT) d3;
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = (UCHAR) b[i];
    return g;
}

} // namespace vel::platform
