// The text forms of the hive file: UTF-8, quoted strings with escapes, key names compared without
// regard to letter case, and one value per line in the style of a regedit export.
#pragma once

#include "Hive.h"

#include <optional>
#include <string>
#include <string_view>

namespace vel::kernel::hivetext
{

// Letter case folding for key and value names. Windows folds with its own upper-case table; this
// covers the scripts a device or service name is written in.
std::wstring fold (std::wstring_view text);

// Code points that cannot stand in the file as they are (surrogates, values past U+10FFFF, which a
// 32-bit wchar_t can hold) become U+FFFD here; only messages and validated key names use it.
std::string toUtf8 (std::wstring_view text);

// Strict: overlong forms, surrogates and truncated sequences are refused, so a damaged byte is
// noticed instead of being silently replaced.
std::optional<std::wstring> fromUtf8 (std::string_view text);

// "text" with \\, \", \n, \r, \t and \uXXXX / \UXXXXXXXX for anything not printable, so every
// wchar_t sequence, including zeros and invalid code points, survives the trip through the file.
std::string quote (std::wstring_view text);

// Reads a quoted string starting at text[pos] (which must be '"'); pos moves past the closing quote.
std::optional<std::wstring> unquote (std::string_view text, std::size_t& pos);

// One value as it stands in the file, e.g. "rate"=dword:0000bb80. Long binary data continues on
// further lines ending in a backslash, as regedit writes it.
std::string formatValue (const HiveValue& value);

// The reverse, for a value line with its continuation lines already joined.
std::optional<HiveValue> parseValue (std::string_view line);

// Whether a value line ends in the continuation mark of binary data.
bool continuesOnNextLine (std::string_view line);

} // namespace vel::kernel::hivetext
