// The calling thread's last error, shared by every part of the stand-in.
#pragma once

#include "windows.h"

namespace vel::win32
{

// Sets the last error and returns the value a failing function gives back, for one-line failures:
// return fail (ERROR_INVALID_HANDLE, FALSE);
template <typename Result> Result fail (DWORD error, Result result)
{
    SetLastError (error);
    return result;
}

} // namespace vel::win32
