// Text as Windows names hold it (wide strings) and as files and sockets carry it (UTF-8), and the
// letter-case rules Windows applies to names: one place for both, so every part of the stand-in
// folds and converts the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel::platform
{

// Code points UTF-8 cannot carry (surrogates, values past U+10FFFF, which a 32-bit wchar_t can
// hold) become U+FFFD.
std::string toUtf8 (std::wstring_view text);

// Forgiving: each byte that does not start a valid sequence (bad lead, truncated, overlong,
// surrogate, past U+10FFFF) becomes U+FFFD and decoding goes on with the next byte.
std::wstring fromUtf8 (std::string_view utf8);

// Strict: any invalid sequence refuses the whole text, so a damaged byte is noticed instead of
// being silently replaced.
std::optional<std::wstring> fromUtf8Exactly (std::string_view utf8);

// Windows compares names with its own case table. These cover the scripts a device, service, key
// or file name is written in: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
wchar_t toLowerCase (wchar_t c);
wchar_t toUpperCase (wchar_t c);
std::wstring foldCase (std::wstring_view text); // every letter in lower case
bool equalIgnoringCase (std::wstring_view a, std::wstring_view b);

} // namespace vel::platform
