// Pool allocations carry a header with tag and size so that frees can be checked against the tag
// and tests can count what a driver left behind.
#include "../include/vel/KernelHost.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace
{
// alignmentPad gives the header the alignment of max_align_t, so its size is a multiple of that
// alignment and the body at header + 1 stays as aligned as the result of malloc.
struct PoolHeader
{
    ULONG tag;
    ULONG magic;
    SIZE_T size;
    std::max_align_t alignmentPad[1];
};

constexpr ULONG liveMagic = 0x4C4F4F50; // "POOL"
// Non-zeroed allocations are filled with this byte, so a driver that reads memory it never wrote
// sees nonzero data instead of zeros.
constexpr unsigned char unclearedPattern = 0xCD;

std::mutex& accountingLock()
{
    static std::mutex lock;
    return lock;
}

std::map<ULONG, std::size_t>& liveByTag()
{
    static std::map<ULONG, std::size_t> counts;
    return counts;
}

std::atomic<bool> poolZeroingSupported { true };

PVOID allocate (SIZE_T bytes, ULONG tag, bool zeroed)
{
    // A request of zero bytes or of more than 2^31 bytes returns nullptr, the same result as an
    // allocation failure.
    if (bytes == 0 || bytes > (SIZE_T) 1 << 31)
        return nullptr;

    auto* header = static_cast<PoolHeader*> (std::malloc (sizeof (PoolHeader) + bytes));
    if (header == nullptr)
        return nullptr;

    header->tag = tag;
    header->magic = liveMagic;
    header->size = bytes;
    auto* body = reinterpret_cast<unsigned char*> (header + 1);
    std::memset (body, zeroed ? 0 : unclearedPattern, bytes);

    std::lock_guard<std::mutex> lock (accountingLock());
    // Live allocations are counted per tag for outstandingPoolAllocations.
    ++liveByTag()[tag];
    return body;
}

void release (PVOID p, const ULONG* expectedTag)
{
    if (p == nullptr)
        return;

    auto* header = static_cast<PoolHeader*> (p) - 1;
    if (header->magic != liveMagic)
    {
        std::fprintf (stderr, "velkernel: freeing pool that is not live (double free?) at %p\n", p);
        std::abort();
    }
    if (expectedTag != nullptr && *expectedTag != header->tag)
    {
        std::fprintf (stderr, "velkernel: pool freed with tag %08x but allocated with %08x\n", *expectedTag, header->tag);
        std::abort();
    }

    {
        std::lock_guard<std::mutex> lock (accountingLock());
        auto& counts = liveByTag();
        // A tag whose count reaches zero is erased, so the map holds only tags that still have
        // live allocations.
        if (auto it = counts.find (header->tag); it != counts.end() && --it->second == 0)
            counts.erase (it);
    }

    // The magic is cleared before the free, so a second free of the same pointer finds no live
    // magic and aborts, as long as the memory has not been handed out again.
    header->magic = 0;
    std::free (header);
}
} // namespace

PVOID ExAllocatePoolWithTag (POOL_TYPE, SIZE_T NumberOfBytes, ULONG Tag) { return allocate (NumberOfBytes, Tag, false); }
PVOID ExAllocatePoolZero (POOL_TYPE, SIZE_T NumberOfBytes, ULONG Tag) { return allocate (NumberOfBytes, Tag, true); }

PVOID ExAllocatePool2 (POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag)
{
    // Memory is zeroed unless the caller passes POOL_FLAG_UNINITIALIZED.
    return allocate (NumberOfBytes, Tag, (Flags & POOL_FLAG_UNINITIALIZED) == 0);
}

void ExFreePoolWithTag (PVOID P, ULONG Tag) { release (P, &Tag); }
void ExFreePool (PVOID P) { release (P, nullptr); }

NTSTATUS ZwQuerySystemInformation (SYSTEM_INFORMATION_CLASS SystemInformationClass, PVOID SystemInformation,
                                   ULONG SystemInformationLength, PULONG ReturnLength)
{
    if (SystemInformationClass != SystemPoolZeroingInformation)
        return STATUS_NOT_IMPLEMENTED;

    // The needed size is reported before the buffer is checked, so a caller can learn it from a
    // call with no buffer.
    if (ReturnLength != nullptr)
        *ReturnLength = sizeof (SYSTEM_POOL_ZEROING_INFORMATION);
    if (SystemInformation == nullptr || SystemInformationLength < sizeof (SYSTEM_POOL_ZEROING_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;

    static_cast<SYSTEM_POOL_ZEROING_INFORMATION*> (SystemInformation)->PoolZeroingSupportPresent =
        poolZeroingSupported.load() ? TRUE : FALSE;
    return STATUS_SUCCESS;
}

PVOID MmGetSystemRoutineAddress (PUNICODE_STRING SystemRoutineName)
{
    if (SystemRoutineName == nullptr || SystemRoutineName->Buffer == nullptr)
        return nullptr;

    // Length counts bytes, not characters, and the buffer need not end in a null.
    const std::wstring name (SystemRoutineName->Buffer, SystemRoutineName->Length / sizeof (WCHAR));
    if (name == L"ZwQuerySystemInformation")
        return reinterpret_cast<PVOID> (&ZwQuerySystemInformation);
    if (name == L"ExAllocatePool2")
        return reinterpret_cast<PVOID> (&ExAllocatePool2);
    // Only these two routines can be looked up; any other name yields nullptr.
    return nullptr;
}

namespace vel::kernel
{
std::size_t outstandingPoolAllocations (ULONG tag)
{
    std::lock_guard<std::mutex> lock (accountingLock());
    // A tag of 0 asks for the total over all tags; e.g. 2 live allocations under one tag and 3
    // under another give 5.
    if (tag != 0)
    {
        auto it = liveByTag().find (tag);
        return it == liveByTag().end() ? 0 : it->second;
    }

    std::size_t total = 0;
    for (auto& [t, count] : liveByTag())
        total += count;
    return total;
}

// Sets the pool zeroing support that ZwQuerySystemInformation reports.
void setPoolZeroingSupported (bool supported) { poolZeroingSupported = supported; }
} // namespace vel::kernel
