// Kernel Streaming's private objects: bags, the device, factories, filters and pins.
#pragma once

#include "../include/ksmedia.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vel::kernel::ks
{
struct ObjectBag
{
    std::mutex lock;
    std::vector<std::pair<PVOID, PFNKSFREE>> items;

    void freeAll()
    {
        std::vector<std::pair<PVOID, PFNKSFREE>> taken;
        {
            std::lock_guard<std::mutex> guard (lock);
            taken.swap (items);
        }
        // Newest first, as things added later may depend on earlier ones.
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        {
            if (it->second != nullptr)
                it->second (it->first);
            else
                ExFreePool (it->first);
        }
    }
};

struct KsDeviceImpl;
struct KsPinImpl;

struct KsFactoryImpl
{
    KSFILTERFACTORY factory {};
    KsDeviceImpl* device = nullptr;
    std::wstring referenceString;
    std::vector<UNICODE_STRING> links;
    ObjectBag bag;
    int openFilters = 0;
    bool deleted = false;
};

struct KsFilterImpl
{
    KSFILTER filter {};
    KsFactoryImpl* factory = nullptr;
    ObjectBag bag;
    std::mutex pinsLock;
    std::vector<ULONG> pinInstances; // open pins per pin id
    bool closePending = false;       // its file closed while pins were still open
};

// What a file object opened on a KS device stands for (its FsContext2).
constexpr ULONG_PTR filterFile = 1;
constexpr ULONG_PTR pinFile = 2;

// One queued frame: a stream IRP with its header and the data it carries or receives.
struct KsFrame
{
    PIRP irp;
    PKSSTREAM_HEADER header;
    PUCHAR data;
    ULONG size;
    ULONG used;
};

constexpr ULONG maxQueuedFrames = 128;

struct KsPinImpl
{
    KSPIN pin {};
    KsFilterImpl* filter = nullptr;
    ObjectBag bag;
    std::mutex controlMutex; // state changes, as the pin's control mutex serialises them

    // The frame queue is a fixed ring so that taking frames at DISPATCH_LEVEL allocates nothing.
    KSPIN_LOCK queueLock = 0;
    KsFrame frames[maxQueuedFrames] {};
    ULONG head = 0;
    ULONG count = 0;
    KSSTREAM_POINTER leadingEdge {};
    bool leadingEdgeLocked = false;
};

struct KsDeviceImpl
{
    KSDEVICE device {};
    std::recursive_mutex mutex;
    ObjectBag bag;
    std::mutex factoriesLock;
    std::vector<KsFactoryImpl*> factories;
};

KsPinImpl* pinFromFile (PFILE_OBJECT file);
KsFilterImpl* filterFromFile (PFILE_OBJECT file);

// Closes the filter for good: its dispatch, its bag, and its share of the factory.
void releaseFilter (KsFilterImpl* filter, PIRP irp);

NTSTATUS createPin (KsFilterImpl* filter, PFILE_OBJECT file, PIRP irp);
void closePin (KsPinImpl* pin, PIRP irp);
// Property and stream requests on filter and pin files; completes the IRP unless it pends.
NTSTATUS dispatchStreamingControl (PIRP irp);

} // namespace vel::kernel::ks
