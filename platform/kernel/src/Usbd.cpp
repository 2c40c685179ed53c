// USBD helpers that walk a configuration descriptor and build select-configuration requests.
#include "../include/usb.h"

// Returns the first interface descriptor whose fields all match; -1 in any criterion matches every
// value. Passing a previously returned descriptor as StartPosition finds that same descriptor
// again, so a caller moving on must start past it.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx (PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                               PVOID StartPosition, LONG InterfaceNumber,
                                                               LONG AlternateSetting, LONG InterfaceClass,
                                                               LONG InterfaceSubClass, LONG InterfaceProtocol)
{
    if (ConfigurationDescriptor == nullptr)
        return nullptr;

    auto* base = reinterpret_cast<PUCHAR> (ConfigurationDescriptor);
    // wTotalLength bounds the walk, so the buffer must hold the whole configuration and not just
    // its 9-byte header.
    auto* end = base + ConfigurationDescriptor->wTotalLength;
    auto* p = StartPosition != nullptr ? static_cast<PUCHAR> (StartPosition) : base;

    while (p + sizeof (USB_COMMON_DESCRIPTOR) <= end)
    {
        auto* common = reinterpret_cast<PUSB_COMMON_DESCRIPTOR> (p);
        // A bLength of zero would otherwise leave p in place and loop forever.
        if (common->bLength < sizeof (USB_COMMON_DESCRIPTOR) || p + common->bLength > end)
            return nullptr; // a malformed descriptor ends the walk rather than running past the buffer

        // A short descriptor carrying the interface type is skipped instead of being read as a
        // full interface descriptor.
        if (common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE && common->bLength >= sizeof (USB_INTERFACE_DESCRIPTOR))
        {
            auto* candidate = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR> (p);
            if ((InterfaceNumber == -1 || candidate->bInterfaceNumber == InterfaceNumber)
                && (AlternateSetting == -1 || candidate->bAlternateSetting == AlternateSetting)
                && (InterfaceClass == -1 || candidate->bInterfaceClass == InterfaceClass)
                && (InterfaceSubClass == -1 || candidate->bInterfaceSubClass == InterfaceSubClass)
                && (InterfaceProtocol == -1 || candidate->bInterfaceProtocol == InterfaceProtocol))
                return candidate;
        }
        p += common->bLength;
    }
    return nullptr;
}

// InterfaceList ends at the first entry with a null InterfaceDescriptor. Each earlier entry's
// Interface field is pointed into the returned URB, so those pointers are valid only as long as
// the URB is.
PURB USBD_CreateConfigurationRequestEx (PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                        PUSBD_INTERFACE_LIST_ENTRY InterfaceList)
{
    // The select-configuration request already holds one interface record. That one is taken off
    // here, and each listed interface then adds its own size for its endpoint count.
    ULONG size = sizeof (_URB_SELECT_CONFIGURATION) - sizeof (USBD_INTERFACE_INFORMATION);
    for (auto* entry = InterfaceList; entry->InterfaceDescriptor != nullptr; ++entry)
        size += GET_USBD_INTERFACE_SIZE (entry->InterfaceDescriptor->bNumEndpoints);

    // The zeroed allocation leaves every field not set below at zero.
    auto* urb = static_cast<PURB> (ExAllocatePoolZero (NonPagedPool, size, 0x44425355)); // "USBD"
    if (urb == nullptr)
        return nullptr;

    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbHeader.Length = (USHORT) size;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;

    // Interface records lie back to back after the fixed part, each advanced by its own Length, in
    // the same order as the sizes summed above.
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (auto* entry = InterfaceList; entry->InterfaceDescriptor != nullptr; ++entry)
    {
        const auto* descriptor = entry->InterfaceDescriptor;
        info->Length = (USHORT) GET_USBD_INTERFACE_SIZE (descriptor->bNumEndpoints);
        info->InterfaceNumber = descriptor->bInterfaceNumber;
        info->AlternateSetting = descriptor->bAlternateSetting;
        info->NumberOfPipes = descriptor->bNumEndpoints;
        for (ULONG i = 0; i < info->NumberOfPipes; ++i)
            info->Pipes[i].MaximumTransferSize = 0x1000;
        entry->Interface = info;
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION> (reinterpret_cast<PUCHAR> (info) + info->Length);
    }
    return urb;
}
