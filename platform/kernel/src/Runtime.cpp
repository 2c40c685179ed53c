// Run-time library: counted strings, safe string formatting, probing of user buffers, debug output.
#include "../include/ntddk.h"
#include "../../common/TextConversion.h"
#include "../include/vel/KernelHost.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

// Points the counted string at the caller's text without copying, so that text must outlive it.
// Length leaves out the terminator and MaximumLength counts it: "abc" gives Length 6 and
// MaximumLength 8.
void RtlInitUnicodeString (PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    if (SourceString == nullptr)
    {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        DestinationString->Buffer = nullptr;
        return;
    }
    const auto bytes = std::wcslen (SourceString) * sizeof (WCHAR);
    DestinationString->Length = (USHORT) bytes;
    DestinationString->MaximumLength = (USHORT) (bytes + sizeof (WCHAR));
    DestinationString->Buffer = const_cast<PWSTR> (SourceString);
}

// Gives the buffer back with ExFreePool, so use it only on strings whose buffer came from the
// pool, never on one set up by RtlInitUnicodeString. The string is left empty either way.
void RtlFreeUnicodeString (PUNICODE_STRING UnicodeString)
{
    if (UnicodeString->Buffer != nullptr)
        ExFreePool (UnicodeString->Buffer);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

// Compares code units up to each Length, not up to a terminator, so the buffers need no trailing
// zero. When one string is a prefix of the other, the shorter sorts first: "ab" against "abc"
// gives -1.
LONG RtlCompareUnicodeString (PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    const auto n1 = String1->Length / sizeof (WCHAR);
    const auto n2 = String2->Length / sizeof (WCHAR);
    for (std::size_t i = 0; i < n1 && i < n2; ++i)
    {
        auto a = String1->Buffer[i];
        auto b = String2->Buffer[i];
        if (CaseInSensitive)
        {
            a = vel::platform::toUpperCase (a);
            b = vel::platform::toUpperCase (b);
        }
        if (a != b)
            return a < b ? -1 : 1;
    }
    return n1 == n2 ? 0 : (n1 < n2 ? -1 : 1);
}

NTSTATUS RtlStringCchPrintfW (PWSTR Destination, SIZE_T cchDest, PCWSTR Format, ...)
{
    // A zero count leaves no room even for the terminator, and counts above 0x7FFFFFFF are refused
    // before anything is written.
    if (Destination == nullptr || cchDest == 0 || cchDest > 0x7FFFFFFF)
        return STATUS_INVALID_PARAMETER;

    va_list args;
    va_start (args, Format);
    const int written = std::vswprintf (Destination, cchDest, Format, args);
    va_end (args);

    // vswprintf returns a negative value when the text would not fit. The last slot is then zeroed
    // so the caller still gets a terminated, cut-off string.
    if (written < 0)
    {
        Destination[cchDest - 1] = 0;
        return STATUS_BUFFER_OVERFLOW;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlStringCchCopyW (PWSTR Destination, SIZE_T cchDest, PCWSTR Source)
{
    if (Destination == nullptr || cchDest == 0)
        return STATUS_INVALID_PARAMETER;
    SIZE_T i = 0;
    // Copies at most cchDest - 1 characters and keeps the last slot for the terminator. With
    // cchDest 4 and "hello", it writes "hel" and stops at Source[3] == 'l', so the result is
    // STATUS_BUFFER_OVERFLOW.
    for (; i + 1 < cchDest && Source[i] != 0; ++i)
        Destination[i] = Source[i];
    Destination[i] = 0;
    return Source[i] == 0 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS RtlStringCbLengthW (PCWSTR String, SIZE_T cbMax, SIZE_T* pcbLength)
{
    if (String == nullptr)
        return STATUS_INVALID_PARAMETER;
    // A terminator must turn up within cbMax bytes. With cbMax 10 (5 characters), "abcd" gives 8
    // bytes, while "abcde" reaches n == 5 and is rejected.
    const auto maxChars = cbMax / sizeof (WCHAR);
    SIZE_T n = 0;
    while (n < maxChars && String[n] != 0)
        ++n;
    if (n == maxChars)
        return STATUS_INVALID_PARAMETER;
    if (pcbLength != nullptr)
        *pcbLength = n * sizeof (WCHAR);
    return STATUS_SUCCESS;
}

//==============================================================================
void ExRaiseStatus (NTSTATUS Status) { throw KernelException { Status }; }

namespace
{
void probe (const volatile void* Address, SIZE_T Length, ULONG Alignment)
{
    // A zero-length range passes at any address, null included.
    if (Length == 0)
        return;
    const auto start = reinterpret_cast<std::uintptr_t> (Address);
    // Alignment is tested before the range, so a misaligned buffer in the null page raises the
    // misalignment status. For example, start 0x10002 with Alignment 4 is misaligned.
    if (Alignment != 0 && (start % Alignment) != 0)
        ExRaiseStatus (STATUS_DATATYPE_MISALIGNMENT);
    // User addresses end well below the top of the address space; a range that wraps or starts at
    // the null page is an access violation, as it is for a user buffer on Windows.
    if (start < 0x10000 || start + Length < start)
        ExRaiseStatus (STATUS_ACCESS_VIOLATION);
}
} // namespace

// Only checks the address arithmetic and never touches the memory, so a bad pointer above these
// limits still passes.
void ProbeForRead (const volatile void* Address, SIZE_T Length, ULONG Alignment) { probe (Address, Length, Alignment); }
// Runs the same checks as ProbeForRead, and nothing here tests whether the range is writable.
void ProbeForWrite (volatile void* Address, SIZE_T Length, ULONG Alignment) { probe (Address, Length, Alignment); }

namespace
{
// Guards debugSink both when it is replaced and when DbgPrint calls it.
std::mutex debugSinkLock;
vel::kernel::DebugOutputSink debugSink;
} // namespace

// Because DbgPrint calls the sink under the same lock, a replacement never happens while the old
// sink is running.
void vel::kernel::setDebugOutputSink (DebugOutputSink sink)
{
    std::lock_guard guard (debugSinkLock);
    debugSink = std::move (sink);
}

ULONG DbgPrint (PCSTR Format, ...)
{
    // Reads the environment only on the first call, so setting VEL_DEBUG later has no effect.
    static const bool enabled = std::getenv ("VEL_DEBUG") != nullptr;
    char text[1024];
    va_list args;
    va_start (args, Format);
    // Longer output is cut to 1023 characters plus the terminator.
    std::vsnprintf (text, sizeof (text), Format, args);
    va_end (args);

    if (enabled)
        std::fputs (text, stderr);
    // The sink runs with the lock held, so it must not call DbgPrint or setDebugOutputSink itself.
    std::lock_guard guard (debugSinkLock);
    if (debugSink)
        debugSink (text);
    return 0;
}
