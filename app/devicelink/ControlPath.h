// The control path: the headset's audio interface path with its last component replaced by the
// reference string of the driver's control filter.
#pragma once

#include <windows.h>

namespace vel::devicelink
{

// UTF-16 code units of the buffer the control path is built in, terminator included.
constexpr SIZE_T controlPathUnits = 1024;

// Writes the control path for interfacePath into buffer (bufferUnits long). Returns false, leaving
// no partial path behind, when the interface path has no backslash or the result would not fit.
bool buildControlPath (LPCWSTR interfacePath, WCHAR* buffer, SIZE_T bufferUnits);

} // namespace vel::devicelink
