/*
 * Makes zero-filled non-paged allocations. detectPoolZeroing runs once and picks the method: the
 * self-zeroing pool call when the system reports pool zeroing, otherwise a tagged allocation
 * cleared by hand.
 */
#include "PoolTags.h"

namespace veldrv
{
namespace
{
// Stays false unless the query both succeeds and reports support, so the explicit clear is the
// default.
bool systemZeroesPool = false;
}

void detectPoolZeroing()
{
    // Looked up by name so the driver still loads on systems that lack the query.
    UNICODE_STRING name;
    RtlInitUnicodeString (&name, L"ZwQuerySystemInformation");
    auto query = reinterpret_cast<PFN_ZW_QUERY_SYSTEM_INFORMATION> (MmGetSystemRoutineAddress (&name));
    if (query == nullptr)
        return;

    SYSTEM_POOL_ZEROING_INFORMATION info {};
    ULONG length = 0;
    if (NT_SUCCESS (query (SystemPoolZeroingInformation, &info, sizeof (info), &length)))
        systemZeroesPool = info.PoolZeroingSupportPresent != FALSE;
}

PVOID allocateZeroed (SIZE_T bytes, ULONG tag)
{
    if (systemZeroesPool)
        return ExAllocatePool2 (POOL_FLAG_NON_PAGED, bytes, tag);

    auto* memory = ExAllocatePoolWithTag (NonPagedPoolNx, bytes, tag);
    if (memory != nullptr)
        RtlZeroMemory (memory, bytes);
    return memory;
}

} // namespace veldrv
