// The USB client interface: descriptors, URBs submitted with IOCTL_INTERNAL_USB_SUBMIT_URB, and the
// USBD helpers that build configuration requests.
#pragma once

#include "ntddk.h"

#pragma pack(push, 1)
// Packing is 1 byte from here down, so each descriptor's fields sit at their wire offsets with no
// padding. This one is 18 bytes (1+1+2+1+1+1+1+2+2+2+1+1+1+1), and a buffer read from the device
// can be cast to it directly.
struct USB_DEVICE_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    // The maximum packet size of endpoint 0, the default control pipe.
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};

// The fixed 9-byte head of a configuration. The interface and endpoint descriptors that belong to
// it follow it in the same buffer.
struct USB_CONFIGURATION_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Bytes in the whole configuration: this header plus every interface, endpoint and other
    // descriptor after it. A reader stops here rather than at the end of this struct.
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
};

struct USB_INTERFACE_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};

// The packed size is 7 bytes, because wMaxPacketSize has no alignment padding before it.
struct USB_ENDPOINT_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Bit 7 gives the direction (set means IN), and the low bits give the endpoint number. For
    // example, 0x81 is IN endpoint 1 and 0x02 is OUT endpoint 2.
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};

// Every descriptor starts with these two bytes. A walk over a configuration can read any
// descriptor's type here and step ahead by bLength to reach the next one.
struct USB_COMMON_DESCRIPTOR
{
    UCHAR bLength;
    UCHAR bDescriptorType;
};
#pragma pack(pop)

using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;
using PUSB_COMMON_DESCRIPTOR = USB_COMMON_DESCRIPTOR*;

// Values of bDescriptorType, as found in the second byte of each descriptor.
constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;
constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
// True when bit 7 of the address is set. 0x81 & 0x80 = 0x80 gives IN, and 0x02 & 0x80 = 0 gives
// OUT.
#define USB_ENDPOINT_DIRECTION_IN(addr) (((addr) & USB_ENDPOINT_DIRECTION_MASK) != 0)

//==============================================================================
// URBs
constexpr ULONG FILE_DEVICE_USB = FILE_DEVICE_UNKNOWN;
// The URB travels with this internal IOCTL. It is built from the device type, function 0,
// METHOD_NEITHER and FILE_ANY_ACCESS.
constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE (FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);

// Values for _URB_HEADER::Function, which pick the URB union member that the request uses.
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
constexpr USHORT URB_FUNCTION_CLASS_OTHER = 0x001F;
constexpr USHORT URB_FUNCTION_VENDOR_OTHER = 0x0020;

// These flags are bits combined with OR into TransferFlags. OUT is just the absence of bit 0, so
// IN | SHORT_TRANSFER_OK is 3.
constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;
constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 4;

constexpr ULONG USBD_PF_ENABLE_RT_THREAD_ACCESS = 0x04;
constexpr ULONG USBD_PF_MAP_ADD_TRANSFERS = 0x08;

using USBD_STATUS = LONG;
constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
constexpr USBD_STATUS USBD_STATUS_STALL_PID = (USBD_STATUS) 0xC0000004;
constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = (USBD_STATUS) 0xC0000005;
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = (USBD_STATUS) 0x80000300;
constexpr USBD_STATUS USBD_STATUS_CANCELED = (USBD_STATUS) 0xC0010000;
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = (USBD_STATUS) 0xC0007000;
// The test is only the sign. Any status with the top bit set is a negative LONG and fails, so
// INVALID_PARAMETER (0x80000300) counts as a failure just like the 0xC... codes.
#define USBD_SUCCESS(Status) ((USBD_STATUS) (Status) >= 0)

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// The enumerators take 0 to 3 in the order listed.
enum USBD_PIPE_TYPE
{
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
};

struct USBD_PIPE_INFORMATION
{
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

// A variable-length block. Pipes holds NumberOfPipes entries, of which only the first is inside
// the struct, so its real size comes from GET_USBD_INTERFACE_SIZE.
struct USBD_INTERFACE_INFORMATION
{
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

// Pairs an interface descriptor found in the configuration with the information block that a
// select-configuration request carries for it.
struct USBD_INTERFACE_LIST_ENTRY
{
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

// Starts every URB. Function selects the union member, Length is the size in bytes of the whole
// request including any trailing arrays, and Status receives a USBD_STATUS.
struct _URB_HEADER
{
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Eight pointer slots that the shown helpers never touch.
struct _URB_HCD_AREA
{
    PVOID Reserved8[8];
};

// Interface is the first of the variable-length interface blocks that follow the fixed part of
// this request.
struct _URB_SELECT_CONFIGURATION
{
    _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_SELECT_INTERFACE
{
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST
{
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST
{
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST
{
    _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

struct _URB_CONTROL_TRANSFER
{
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    // The raw 8-byte USB setup packet of a control transfer.
    UCHAR SetupPacket[8];
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER
{
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
};

struct USBD_ISO_PACKET_DESCRIPTOR
{
    ULONG Offset;
    ULONG Length;
    USBD_STATUS Status;
};
using PUSBD_ISO_PACKET_DESCRIPTOR = USBD_ISO_PACKET_DESCRIPTOR*;

struct _URB_ISOCH_TRANSFER
{
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    void* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    // Holds NumberOfPackets entries, sized with GET_ISO_URB_SIZE. Each entry's Offset and Length
    // place one packet in TransferBuffer, and its Status holds that packet's result.
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// Every member begins with _URB_HEADER, so UrbHeader reads Length and Function whichever request
// is stored. sizeof (URB) is that of the largest member, without the extra trailing array entries.
struct URB
{
    union
    {
        _URB_HEADER UrbHeader;
        _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        _URB_SELECT_INTERFACE UrbSelectInterface;
        _URB_PIPE_REQUEST UrbPipeRequest;
        _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        _URB_CONTROL_TRANSFER UrbControlTransfer;
        _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    };
};
using PURB = URB*;

// One pipe is subtracted because the struct already embeds Pipes[0]. For 3 endpoints the result is
// the struct plus 2 more pipe entries. For 0 it is one entry smaller than the struct.
inline constexpr ULONG GET_USBD_INTERFACE_SIZE (ULONG numEndpoints)
{
    return (ULONG) (sizeof (USBD_INTERFACE_INFORMATION) + sizeof (USBD_PIPE_INFORMATION) * numEndpoints
                    - sizeof (USBD_PIPE_INFORMATION));
}
// Uses the same trailing-array arithmetic. A count of 1 yields exactly sizeof
// (_URB_SELECT_INTERFACE), and 4 yields that plus 3 pipe entries.
inline constexpr ULONG GET_SELECT_INTERFACE_REQUEST_SIZE (ULONG totalPipes)
{
    return (ULONG) (sizeof (_URB_SELECT_INTERFACE) + sizeof (USBD_PIPE_INFORMATION) * totalPipes
                    - sizeof (USBD_PIPE_INFORMATION));
}
// For 8 packets the result is sizeof (_URB_ISOCH_TRANSFER) plus 7 descriptors, since IsoPacket[0]
// is already inside the struct.
inline constexpr ULONG GET_ISO_URB_SIZE (ULONG numberOfPackets)
{
    return (ULONG) (sizeof (_URB_ISOCH_TRANSFER) + sizeof (USBD_ISO_PACKET_DESCRIPTOR) * numberOfPackets
                    - sizeof (USBD_ISO_PACKET_DESCRIPTOR));
}

// Fills only the header's Function and Length and the descriptor fields. Status, UsbdFlags, the
// reserved words and hca keep whatever the URB held before. Reading a device descriptor passes
// USB_DEVICE_DESCRIPTOR_TYPE, index 0 and an 18-byte buffer.
inline void UsbBuildGetDescriptorRequest (PURB urb, USHORT length, UCHAR descriptorType, UCHAR descriptorIndex,
                                          USHORT languageId, PVOID transferBuffer, PVOID transferBufferMDL,
                                          ULONG transferBufferLength, void* link)
{
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    // The caller supplies the byte size of the request, which the header carries for the receiver.
    urb->UrbHeader.Length = length;
    urb->UrbControlDescriptorRequest.TransferBufferLength = transferBufferLength;
    urb->UrbControlDescriptorRequest.TransferBufferMDL = transferBufferMDL;
    urb->UrbControlDescriptorRequest.TransferBuffer = transferBuffer;
    urb->UrbControlDescriptorRequest.DescriptorType = descriptorType;
    urb->UrbControlDescriptorRequest.Index = descriptorIndex;
    urb->UrbControlDescriptorRequest.LanguageId = languageId;
    urb->UrbControlDescriptorRequest.UrbLink = link;
}

// The caller chooses the function, such as URB_FUNCTION_VENDOR_DEVICE or
// URB_FUNCTION_CLASS_INTERFACE. The direction comes only from transferFlags, for example
// USBD_TRANSFER_DIRECTION_IN to read.
inline void UsbBuildVendorRequest (PURB urb, USHORT function, USHORT length, ULONG transferFlags,
                                   UCHAR reservedBits, UCHAR request, USHORT value, USHORT index, PVOID transferBuffer,
                                   PVOID transferBufferMDL, ULONG transferBufferLength, void* link)
{
    urb->UrbHeader.Function = function;
    urb->UrbHeader.Length = length;
    urb->UrbControlVendorClassRequest.TransferBufferLength = transferBufferLength;
    urb->UrbControlVendorClassRequest.TransferBufferMDL = transferBufferMDL;
    urb->UrbControlVendorClassRequest.TransferBuffer = transferBuffer;
    // Copied unchanged into RequestTypeReservedBits. The rest of the request type is not set by
    // this helper.
    urb->UrbControlVendorClassRequest.RequestTypeReservedBits = reservedBits;
    urb->UrbControlVendorClassRequest.Request = request;
    urb->UrbControlVendorClassRequest.Value = value;
    urb->UrbControlVendorClassRequest.Index = index;
    urb->UrbControlVendorClassRequest.TransferFlags = transferFlags;
    urb->UrbControlVendorClassRequest.UrbLink = link;
}

// The pipe handle picks the endpoint. Any other URB fields, such as Status and hca, are left
// untouched as in the other builders.
inline void UsbBuildInterruptOrBulkTransferRequest (PURB urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                                    PVOID transferBuffer, PVOID transferBufferMDL,
                                                    ULONG transferBufferLength, ULONG transferFlags, void* link)
{
    urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb->UrbHeader.Length = length;
    urb->UrbBulkOrInterruptTransfer.PipeHandle = pipeHandle;
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = transferBufferLength;
    urb->UrbBulkOrInterruptTransfer.TransferBufferMDL = transferBufferMDL;
    urb->UrbBulkOrInterruptTransfer.TransferBuffer = transferBuffer;
    // Carries the direction and short-transfer bits. Without USBD_TRANSFER_DIRECTION_IN the
    // transfer is OUT.
    urb->UrbBulkOrInterruptTransfer.TransferFlags = transferFlags;
    urb->UrbBulkOrInterruptTransfer.UrbLink = link;
}

// Finds an interface descriptor inside a configuration descriptor; -1 matches anything.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx (PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                               PVOID StartPosition, LONG InterfaceNumber,
                                                               LONG AlternateSetting, LONG InterfaceClass,
                                                               LONG InterfaceSubClass, LONG InterfaceProtocol);
// Builds a select-configuration URB from pool for the listed interfaces (freed with ExFreePool).
PURB USBD_CreateConfigurationRequestEx (PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                        PUSBD_INTERFACE_LIST_ENTRY InterfaceList);
