// The text forms of the hive file: quoted strings with escapes and one value per line in the style of
// a regedit export. UTF-8 and letter case come from common/TextConversion.h.
#pragma once

#include "Hive.h"

#include <optional>
#include <string>
#include <string_view>

namespace vel::kernel::hivetext
{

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
