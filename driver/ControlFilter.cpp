/*
 * Publishes a pin-less Kernel Streaming filter in the audio category whose only dispatch routine
 * accepts every create, so a client can open a handle on it. createPublishedFactory makes a filter
 * factory under a reference string, writes the KS proxy CLSID and a friendly name into its device
 * interface key, then enables its interfaces. createControlFilterFactory applies this to the
 * control descriptor, using one channel string for both names.
 */
#include "ControlFilter.h"

#include <vel/channel/Channel.h>

namespace veldrv
{
namespace
{
// The Kernel Streaming proxy, which user-mode audio components load for KS filters.
constexpr PCWSTR ksProxyClsid = L"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";

// Accepts every open; the filter keeps no per-handle state.
NTSTATUS createFilter (PKSFILTER, PIRP) { return STATUS_SUCCESS; }

const KSFILTER_DISPATCH controlFilterDispatch = { createFilter, nullptr, nullptr, nullptr };
const GUID controlFilterCategories[] = { KSCATEGORY_AUDIO };

const KSFILTER_DESCRIPTOR controlFilterDescriptor = {
    &controlFilterDispatch,
    nullptr, // automation table
    KSFILTER_DESCRIPTOR_VERSION,
    0, // flags
    &KSNAME_Filter,
    0, 0, nullptr, // pins
    1, controlFilterCategories,
    0, 0, nullptr, // nodes
    0, nullptr,    // connections
    nullptr,       // component id
};

void writeStringValue (HANDLE key, PCWSTR name, PCWSTR text)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString (&valueName, name);
    // The byte count includes the terminating null that REG_SZ data carries: "abc" gives (3 + 1) *
    // 2 = 8 bytes.
    ZwSetValueKey (key, &valueName, 0, REG_SZ, const_cast<PWSTR> (text), (ULONG) ((std::wcslen (text) + 1) * sizeof (WCHAR)));
}
} // namespace

PKSFILTERFACTORY createPublishedFactory (PKSDEVICE device, const KSFILTER_DESCRIPTOR* descriptor, PCWSTR referenceString,
                                         PCWSTR friendlyName)
{
    PKSFILTERFACTORY factory = nullptr;
    auto status = KsCreateFilterFactory (device->FunctionalDeviceObject, descriptor, referenceString, nullptr, 0, nullptr,
                                         nullptr, &factory);
    // Callers take nullptr to mean no factory.
    if (! NT_SUCCESS (status))
        return nullptr;

    // The values are written only when the factory has a link and its key opens; either failing
    // still leaves the factory enabled below.
    if (auto* link = KsFilterFactoryGetSymbolicLink (factory))
    {
        HANDLE key = nullptr;
        if (NT_SUCCESS (IoOpenDeviceInterfaceRegistryKey (link, KEY_ALL_ACCESS, &key)))
        {
            writeStringValue (key, L"CLSID", ksProxyClsid);
            writeStringValue (key, L"FriendlyName", friendlyName);
            ZwClose (key);
        }
    }

    // Enabling comes after the values are written, so the interface appears with CLSID and
    // FriendlyName in place.
    KsFilterFactorySetDeviceClassesState (factory, TRUE);
    return factory;
}

PKSFILTERFACTORY createControlFilterFactory (PKSDEVICE device)
{
    PAGED_CODE();
    // The reference string also serves as the friendly name.
    return createPublishedFactory (device, &controlFilterDescriptor, vel::channel::controlReferenceString,
                                   vel::channel::controlReferenceString);
}

} // namespace veldrv
