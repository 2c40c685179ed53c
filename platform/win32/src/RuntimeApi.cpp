// Last error, local heap, string comparison, time and debug output.
#include "../../common/TextConversion.h"
#include "windows.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
// thread_local gives each thread its own last error, as on Windows.
thread_local DWORD lastError = ERROR_SUCCESS;
} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError (DWORD dwErrCode)
{
    lastError = dwErrCode;
}

HLOCAL LocalAlloc (UINT uFlags, SIZE_T uBytes)
{
    // A zero-byte block is still a distinct, freeable block, as on Windows.
    const auto size = uBytes == 0 ? 1 : uBytes;
    // LMEM_ZEROINIT selects calloc; every other flag is ignored, and the pointer itself serves as
    // the HLOCAL that LocalFree hands to free.
    void* block = (uFlags & LMEM_ZEROINIT) != 0 ? std::calloc (1, size) : std::malloc (size);
    if (block == nullptr)
        SetLastError (ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL LocalFree (HLOCAL hMem)
{
    // free accepts null, and the null return reports success.
    std::free (hMem);
    return nullptr;
}

int CompareStringW (LCID, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2)
{
    if (lpString1 == nullptr || lpString2 == nullptr || cchCount1 < -1 || cchCount2 < -1)
    {
        SetLastError (ERROR_INVALID_PARAMETER);
        return 0;
    }

    // A count of -1 means the string runs to its terminator; other negative counts were rejected
    // above.
    const std::size_t length1 = cchCount1 < 0 ? std::wcslen (lpString1) : (std::size_t) cchCount1;
    const std::size_t length2 = cchCount2 < 0 ? std::wcslen (lpString2) : (std::size_t) cchCount2;
    const bool ignoreCase = (dwCmpFlags & NORM_IGNORECASE) != 0;

    // Compares code unit by code unit, lowering both first when case is ignored: "abc" against
    // "abd" is less at the third unit.
    for (std::size_t i = 0; i < length1 && i < length2; ++i)
    {
        auto a = (wint_t) lpString1[i], b = (wint_t) lpString2[i];
        if (ignoreCase)
        {
            a = (wint_t) vel::platform::toLowerCase ((wchar_t) a);
            b = (wint_t) vel::platform::toLowerCase ((wchar_t) b);
        }
        if (a != b)
            return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    // When one string is a prefix of the other, the shorter sorts first: "ab" against "abc" is
    // less.
    return length1 == length2 ? CSTR_EQUAL : (length1 < length2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN);
}

DWORD timeGetTime()
{
    // The start is taken on the first call, which therefore returns 0; the DWORD wraps after 2^32
    // ms, about 49.7 days.
    static const auto start = std::chrono::steady_clock::now();
    return (DWORD) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start)
        .count();
}

void Sleep (DWORD dwMilliseconds)
{
    // Zero gives up the rest of the time slice instead of sleeping.
    if (dwMilliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for (std::chrono::milliseconds (dwMilliseconds));
}

void OutputDebugStringW (LPCWSTR lpOutputString)
{
    // The variable is read once, on the first call; text goes out as given, with no newline added.
    static const bool enabled = std::getenv ("VEL_DEBUG") != nullptr;
    if (!enabled || lpOutputString == nullptr)
        return;
    const auto text = vel::platform::toUtf8 (lpOutputString);
    std::fwrite (text.data(), 1, text.size(), stderr);
    std::fflush (stderr);
}
