// The Windows kernel as veldrv sees it: the subset of the executive, the I/O manager, the
// registry and the dispatcher that the driver calls, with the documented behaviour it relies on.
// Implemented by libvelkernel (platform/kernel/src), which the host loads the driver against.
#pragma once

#include "../../common/wintypes.h"

#include <cstdarg>
#include <cstring>

#define NTAPI
// extern "C" keeps the entry point's name unmangled, and default visibility keeps it exported from
// the shared object. The host can then look it up by name even when everything else is built with
// hidden visibility.
#define DRIVER_INITIALIZE_EXPORT extern "C" __attribute__ ((visibility ("default")))
// The cast to void counts as a use, which silences unused-parameter warnings without generating
// code.
#define UNREFERENCED_PARAMETER(p) ((void) (p))
// An annotation only; it expands to nothing.
#define _Function_class_(x)
// Paged code may run only below DISPATCH_LEVEL, where a page fault can be served. A checked build of
// Windows asserts it; the stand-in always does, with a bug check that names the routine.
void VelCheckPagedCode (const char* routine);
// __func__ is the enclosing function's name, so the check names the routine it is written in.
#define PAGED_CODE() VelCheckPagedCode (__func__)

using CCHAR = char;
using CSHORT = short;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPROCESSOR_MODE = CCHAR;
using KPRIORITY = LONG;
using ACCESS_MASK = ULONG;
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

//==============================================================================
// Status codes
constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
// The same value as STATUS_SUCCESS, so a wait satisfied by its object returns plain success.
constexpr NTSTATUS STATUS_WAIT_0 = 0x00000000;
// STATUS_TIMEOUT and STATUS_PENDING are non-negative and so pass NT_SUCCESS. A caller that waits
// with a timeout compares against STATUS_TIMEOUT itself.
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = (NTSTATUS) 0xC0000016;
// As a signed NTSTATUS, both the 0x8… warnings and the 0xC… errors are negative. NT_SUCCESS
// therefore fails STATUS_BUFFER_OVERFLOW even though it can come back with partial data.
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = (NTSTATUS) 0x80000005;
constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = (NTSTATUS) 0x8000001A;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = (NTSTATUS) 0xC0000001;
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = (NTSTATUS) 0xC0000002;
constexpr NTSTATUS STATUS_INVALID_HANDLE = (NTSTATUS) 0xC0000008;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = (NTSTATUS) 0xC000000D;
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = (NTSTATUS) 0xC000000E;
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = (NTSTATUS) 0xC0000010;
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = (NTSTATUS) 0xC0000005;
constexpr NTSTATUS STATUS_ACCESS_DENIED = (NTSTATUS) 0xC0000022;
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = (NTSTATUS) 0xC0000023;
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = (NTSTATUS) 0xC0000024;
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = (NTSTATUS) 0xC0000033;
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = (NTSTATUS) 0xC0000034;
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = (NTSTATUS) 0xC000003A;
constexpr NTSTATUS STATUS_DATATYPE_MISALIGNMENT = (NTSTATUS) 0x80000002;
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = (NTSTATUS) 0xC000009A;
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = (NTSTATUS) 0xC00000A3;
constexpr NTSTATUS STATUS_IO_TIMEOUT = (NTSTATUS) 0xC00000B5;
constexpr NTSTATUS STATUS_NOT_SUPPORTED = (NTSTATUS) 0xC00000BB;
constexpr NTSTATUS STATUS_CANCELLED = (NTSTATUS) 0xC0000120;
constexpr NTSTATUS STATUS_DELETE_PENDING = (NTSTATUS) 0xC0000056;
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = (NTSTATUS) 0xC000009D;
constexpr NTSTATUS STATUS_NOT_FOUND = (NTSTATUS) 0xC0000225;
constexpr NTSTATUS STATUS_NO_MATCH = (NTSTATUS) 0xC0000272;
constexpr NTSTATUS STATUS_DEVICE_REMOVED = (NTSTATUS) 0xC00002B6;
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = (NTSTATUS) 0xC0000206;
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = (NTSTATUS) 0xC0000184;

// Success is any non-negative status: 0x103 passes, while 0x80000005 and 0xC0000001 do not.
#define NT_SUCCESS(Status) (((NTSTATUS) (Status)) >= 0)

//==============================================================================
// IRQL and processor mode
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
// Spin locks raise to this level, and at it or above nothing may wait.
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 15;

// The mode passed as WaitMode or AccessMode. UserMode makes ObReferenceObjectByHandle check the
// handle and access as for a user-space caller.
constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

constexpr KPRIORITY IO_NO_INCREMENT = 0;
// Priority boosts that IoCompleteRequest and KeSetEvent give the thread they wake.
constexpr KPRIORITY IO_SOUND_INCREMENT = 8;
constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
constexpr KPRIORITY HIGH_PRIORITY = 31;

KIRQL KeGetCurrentIrql();
// NewIrql must not be below the current level. The previous level goes to *OldIrql for KeLowerIrql
// to restore.
void KeRaiseIrql (KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql (KIRQL NewIrql);

//==============================================================================
// Strings and memory
struct UNICODE_STRING
{
    USHORT Length;        // bytes, without terminator
    USHORT MaximumLength; // bytes
    // Need not end in a terminator, so text is read as Length / 2 WCHARs; L"abc" has a Length of
    // 6.
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// Points DestinationString at SourceString without copying. Length becomes the byte length without
// the terminator and MaximumLength that plus 2, so L"Gain" gives 8 and 10.
void RtlInitUnicodeString (PUNICODE_STRING DestinationString, PCWSTR SourceString);
void RtlFreeUnicodeString (PUNICODE_STRING UnicodeString); // for strings the system allocated
// Zero when equal, negative when String1 sorts first, positive otherwise.
LONG RtlCompareUnicodeString (PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
// cchDest counts WCHARs including the terminator. On truncation the output is still terminated and
// the result is STATUS_BUFFER_OVERFLOW, which fails NT_SUCCESS.
NTSTATUS RtlStringCchPrintfW (PWSTR Destination, SIZE_T cchDest, PCWSTR Format, ...);
NTSTATUS RtlStringCchCopyW (PWSTR Destination, SIZE_T cchDest, PCWSTR Source);
// cbMax bounds the scan in bytes; the length returned excludes the terminator.
NTSTATUS RtlStringCbLengthW (PCWSTR String, SIZE_T cbMax, SIZE_T* pcbLength);

// memcpy: overlapping ranges must go through RtlMoveMemory instead.
#define RtlCopyMemory(Destination, Source, Length) std::memcpy ((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) std::memmove ((Destination), (Source), (Length))
#define RtlZeroMemory(Destination, Length) std::memset ((Destination), 0, (Length))
// The arguments are Destination, Length, Fill, the reverse of memset's last two, which the macro
// swaps back.
#define RtlFillMemory(Destination, Length, Fill) std::memset ((Destination), (Fill), (Length))

//==============================================================================
// Pool
enum POOL_TYPE
{
    NonPagedPool = 0,
    PagedPool = 1,
    // Non-paged pool whose memory cannot be executed.
    NonPagedPoolNx = 512,
};

using POOL_FLAGS = ULONG64;
// Flags for ExAllocatePool2: NON_PAGED or PAGED, optionally with UNINITIALIZED.
constexpr POOL_FLAGS POOL_FLAG_NON_PAGED = 0x0000000000000040ULL;
constexpr POOL_FLAGS POOL_FLAG_PAGED = 0x0000000000000100ULL;
constexpr POOL_FLAGS POOL_FLAG_UNINITIALIZED = 0x0000000000000002ULL;

// Plain pool is not cleared (it comes back filled with a pattern, as freed pool often does), so a
// driver that forgets to clear it finds out here rather than on a customer's machine.
PVOID ExAllocatePoolWithTag (POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
// Like ExAllocatePoolWithTag, but the block comes back zeroed.
PVOID ExAllocatePoolZero (POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool2 (POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag); // zeroed unless UNINITIALIZED
// Tag must be the one the block was allocated with.
void ExFreePoolWithTag (PVOID P, ULONG Tag);
void ExFreePool (PVOID P);

//==============================================================================
// System information and routine lookup
enum SYSTEM_INFORMATION_CLASS
{
    SystemBasicInformation = 0,
    // Answered with a SYSTEM_POOL_ZEROING_INFORMATION that says whether the pool itself zeroes
    // allocations.
    SystemPoolZeroingInformation = 0xBE,
};

struct SYSTEM_POOL_ZEROING_INFORMATION
{
    BOOLEAN PoolZeroingSupportPresent;
};

using PFN_ZW_QUERY_SYSTEM_INFORMATION = NTSTATUS (*) (SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
// PFN_ZW_QUERY_SYSTEM_INFORMATION has this signature, so the pointer MmGetSystemRoutineAddress
// returns for this name can be cast to it and called.
NTSTATUS ZwQuerySystemInformation (SYSTEM_INFORMATION_CLASS SystemInformationClass, PVOID SystemInformation,
                                   ULONG SystemInformationLength, PULONG ReturnLength);
// Looks up an exported kernel routine by name, returning nullptr when there is none, which callers
// check before casting.
PVOID MmGetSystemRoutineAddress (PUNICODE_STRING SystemRoutineName);

//==============================================================================
// Volatile accessors
//
// A value that one thread writes while another reads it without a lock goes through these, as in
// wdm.h: single loads and stores the compiler may neither split, merge nor drop, with no ordering
// against other memory (what the driver's flags and settings need; anything they guard has a lock
// of its own). Here they are the compiler's atomic built-ins on the same objects, which
// ThreadSanitizer understands as such.
inline BOOLEAN ReadBooleanNoFence (BOOLEAN const volatile* Source)
{
    // One relaxed access of the whole value, so a reader never sees part of an old write. A
    // volatile-qualified parameter accepts pointers to both volatile and plain objects without a
    // cast.
    return __atomic_load_n (Source, __ATOMIC_RELAXED);
}
inline void WriteBooleanNoFence (BOOLEAN volatile* Destination, BOOLEAN Value)
{
    __atomic_store_n (Destination, Value, __ATOMIC_RELAXED);
}

inline USHORT ReadUShortNoFence (USHORT const volatile* Source)
{
    return __atomic_load_n (Source, __ATOMIC_RELAXED);
}
inline void WriteUShortNoFence (USHORT volatile* Destination, USHORT Value)
{
    __atomic_store_n (Destination, Value, __ATOMIC_RELAXED);
}

inline ULONG ReadULongNoFence (ULONG const volatile* Source)
{
    return __atomic_load_n (Source, __ATOMIC_RELAXED);
}
inline void WriteULongNoFence (ULONG volatile* Destination, ULONG Value)
{
    __atomic_store_n (Destination, Value, __ATOMIC_RELAXED);
}

inline ULONG64 ReadULong64NoFence (ULONG64 const volatile* Source)
{
    // The 64-bit pair makes the same single access, so a reader never gets half of an old value
    // and half of a new one.
    return __atomic_load_n (Source, __ATOMIC_RELAXED);
}
inline void WriteULong64NoFence (ULONG64 volatile* Destination, ULONG64 Value)
{
    __atomic_store_n (Destination, Value, __ATOMIC_RELAXED);
}

//==============================================================================
// Spin locks, events, waits, time
void KeInitializeSpinLock (PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL and stores the previous level in *OldIrql; KeReleaseSpinLock is given
// that value back so it can restore it.
void KeAcquireSpinLock (PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock (PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// For callers already at DISPATCH_LEVEL: no level change and nothing saved. An acquisition made
// this way is released with KeReleaseSpinLockFromDpcLevel, never with KeReleaseSpinLock.
void KeAcquireSpinLockAtDpcLevel (PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel (PKSPIN_LOCK SpinLock);

enum EVENT_TYPE
{
    // A NotificationEvent stays signalled, releasing every waiter, until it is cleared; a
    // SynchronizationEvent releases one waiter and resets itself.
    NotificationEvent = 0,
    SynchronizationEvent = 1,
};

// Dispatcher objects start with this header so that one wait routine serves events and threads.
struct DISPATCHER_HEADER
{
    // For events, Type holds an EVENT_TYPE; SignalState is nonzero while the object is signalled.
    LONG Type;
    LONG SignalState;
    // Where Windows keeps its wait list: how many threads sleep on the object, so that setting an
    // object nobody waits for costs no system call.
    LONG WaiterCount = 0;
};

struct KEVENT
{
    // Comes first, so a PKEVENT can be passed as the Object of KeWaitForSingleObject. An event
    // declared as an object gets WaiterCount 0 from its member initializer, and KeInitializeEvent
    // sets the other two fields.
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

enum KWAIT_REASON
{
    Executive = 0,
    UserRequest = 6,
};

// State TRUE starts the event signalled.
void KeInitializeEvent (PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the event's previous state. Wait TRUE means the caller goes straight on to a wait;
// otherwise FALSE is passed.
LONG KeSetEvent (PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
void KeClearEvent (PRKEVENT Event);
// Clears the event like KeClearEvent, but also returns the previous state.
LONG KeResetEvent (PRKEVENT Event);
// Nonzero while signalled; reading the state does not reset a SynchronizationEvent.
LONG KeReadStateEvent (PRKEVENT Event);
// Timeout: negative is relative, in 100 ns units; NULL waits forever. Waiting with a nonzero
// timeout at DISPATCH_LEVEL is a bug check on Windows; here it fails loudly.
NTSTATUS KeWaitForSingleObject (PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Timeout);
// Returns the counter and, when PerformanceFrequency is not null, stores the ticks per second
// there: 3,000,000 ticks at 10,000,000 per second is 0.3 s.
LARGE_INTEGER KeQueryPerformanceCounter (PLARGE_INTEGER PerformanceFrequency);
void KeQuerySystemTime (PLARGE_INTEGER CurrentTime);
// Interval is given as for a wait timeout: −10000 sleeps 1 ms, and −10000000 sleeps one second.
NTSTATUS KeDelayExecutionThread (KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

//==============================================================================
// Structured exceptions: ProbeForRead/ProbeForWrite raise, and drivers catch the raise around
// their accesses to user buffers (the stand-in for __try/__except).
struct KernelException
{
    // The code the raise was made with, which a catching driver can return as the request's
    // status.
    NTSTATUS Status;
};
[[noreturn]] void ExRaiseStatus (NTSTATUS Status);
// Checks that the range from Address for Length bytes lies in user space and meets Alignment,
// raising on failure; a Length of 0 checks nothing. The memory can still become invalid
// afterwards, so the accesses themselves stay inside the catch.
void ProbeForRead (const volatile void* Address, SIZE_T Length, ULONG Alignment);
void ProbeForWrite (volatile void* Address, SIZE_T Length, ULONG Alignment);

//==============================================================================
// Objects
struct OBJECT_ATTRIBUTES
{
    // sizeof (OBJECT_ATTRIBUTES), which InitializeObjectAttributes sets.
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

constexpr ULONG OBJ_INHERIT = 0x00000002;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
// Makes the handle usable only from kernel mode, not from whichever process happened to be
// current.
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

// The argument order is name, attributes, root, security descriptor, not the field order. do/while
// (0) makes the macro a single statement, so it works after an unbraced if and before an else;
// SecurityQualityOfService is always null.
#define InitializeObjectAttributes(p, n, a, r, s) \
    do                                            \
    {                                             \
        (p)->Length = sizeof (OBJECT_ATTRIBUTES); \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = nullptr;  \
    } while (0)

using POBJECT_TYPE = struct OBJECT_TYPE_TAG*;
// The type objects ObReferenceObjectByHandle checks a handle against, such as *PsThreadType with
// THREAD_ALL_ACCESS for the handle PsCreateSystemThread returns.
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* PsThreadType;

constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001FFFFF;

// On success, *Object holds a referenced pointer that the caller gives back with
// ObDereferenceObject. The handle is closed separately with ZwClose.
NTSTATUS ObReferenceObjectByHandle (HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                    KPROCESSOR_MODE AccessMode, PVOID* Object, PVOID HandleInformation);
void ObReferenceObject (PVOID Object);
void ObDereferenceObject (PVOID Object);
NTSTATUS ZwClose (HANDLE Handle);

//==============================================================================
// Registry
constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
// KEY_READ includes KEY_QUERY_VALUE (0x1) and KEY_ENUMERATE_SUB_KEYS (0x8); KEY_WRITE includes
// KEY_SET_VALUE (0x2) and KEY_CREATE_SUB_KEY (0x4).
constexpr ACCESS_MASK KEY_READ = 0x20019;
constexpr ACCESS_MASK KEY_WRITE = 0x20006;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;

constexpr ULONG REG_OPTION_NON_VOLATILE = 0;
// What ZwCreateKey stores in *Disposition.
constexpr ULONG REG_CREATED_NEW_KEY = 1;
constexpr ULONG REG_OPENED_EXISTING_KEY = 2;

constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_EXPAND_SZ = 2;
constexpr ULONG REG_BINARY = 3;
// REG_DWORD data is 4 bytes and REG_QWORD 8. REG_SZ data is UTF-16 with its terminator counted in
// the size.
constexpr ULONG REG_DWORD = 4;
constexpr ULONG REG_MULTI_SZ = 7;
constexpr ULONG REG_QWORD = 11;

enum KEY_VALUE_INFORMATION_CLASS
{
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    // The class that makes ZwQueryValueKey fill a KEY_VALUE_PARTIAL_INFORMATION.
    KeyValuePartialInformation = 2,
};

struct KEY_VALUE_PARTIAL_INFORMATION
{
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    // Data runs on past the struct for DataLength bytes, so a buffer needs offsetof (Data) +
    // DataLength bytes. For a REG_DWORD that is 12 + 4 = 16, which padding also makes the sizeof
    // of the struct.
    UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;

enum KEY_INFORMATION_CLASS
{
    KeyBasicInformation = 0,
    KeyNameInformation = 3,
};

// A NameLength of 40 means 20 WCHARs with no terminator, so the name is read by length.
struct KEY_NAME_INFORMATION
{
    ULONG NameLength; // bytes
    WCHAR Name[1];    // the key's full path, \REGISTRY\MACHINE\...
};
using PKEY_NAME_INFORMATION = KEY_NAME_INFORMATION*;

struct KEY_BASIC_INFORMATION
{
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength; // bytes
    // Name starts at offset 8 + 4 + 4 = 16 and is not terminated; NameLength bounds it.
    WCHAR Name[1];
};
using PKEY_BASIC_INFORMATION = KEY_BASIC_INFORMATION*;

NTSTATUS ZwOpenKey (PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwCreateKey (PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex,
                      PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
// When the buffer is too small, the call returns STATUS_BUFFER_TOO_SMALL or STATUS_BUFFER_OVERFLOW
// and sets *ResultLength to the size needed. Callers therefore query once for the size and again
// with a buffer that large; a value that does not exist gives STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS ZwQueryValueKey (HANDLE KeyHandle, PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                          PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
// DataSize counts bytes: 4 for a REG_DWORD, and for a REG_SZ the string's bytes plus 2 for the
// terminator.
NTSTATUS ZwSetValueKey (HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data, ULONG DataSize);
NTSTATUS ZwDeleteValueKey (HANDLE KeyHandle, PUNICODE_STRING ValueName);
NTSTATUS ZwQueryKey (HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                     PULONG ResultLength);

//==============================================================================
// I/O manager: IRPs, device and driver objects
constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
// The highest major code, so DRIVER_OBJECT::MajorFunction has 0x1B + 1 = 28 entries, with
// IRP_MJ_PNP the last.
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

// Minor codes mean something only together with their major code: IRP_MN_SET_POWER and
// IRP_MN_REMOVE_DEVICE share 0x02, so a handler tests MajorFunction before MinorFunction.
constexpr UCHAR IRP_MN_SET_POWER = 0x02;
constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

// Bits of IO_STACK_LOCATION::Control: IoMarkIrpPending sets SL_PENDING_RETURNED, and
// IoSetCompletionRoutine sets the three SL_INVOKE_ON_* bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
// Set on a new device object and cleared once the device is ready to take requests.
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

constexpr ULONG FILE_DEVICE_BUS_EXTENDER = 0x0000002A;
constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;
constexpr ULONG FILE_AUTOGENERATED_DEVICE_NAME = 0x00000080;

enum DEVICE_POWER_STATE
{
    // PowerDeviceD0 is 1, so a zero-filled state reads as unspecified rather than fully on; the
    // system states follow the same rule.
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3,
    PowerDeviceMaximum
};

enum SYSTEM_POWER_STATE
{
    PowerSystemUnspecified = 0,
    PowerSystemWorking,
    PowerSystemSleeping1,
    PowerSystemSleeping2,
    PowerSystemSleeping3,
    PowerSystemHibernate,
    PowerSystemShutdown,
    PowerSystemMaximum
};

enum POWER_STATE_TYPE
{
    // Which member of POWER_STATE an IRP_MN_SET_POWER or IRP_MN_QUERY_POWER carries.
    SystemPowerState = 0,
    DevicePowerState
};

union POWER_STATE
{
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

struct DEVICE_CAPABILITIES
{
    USHORT Size;
    USHORT Version;
    // The bitfields fill the ULONG exactly: 1 + 1 + 1 + 29 = 32 bits.
    ULONG Removable : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG UniqueID : 1;
    ULONG Reserved : 29;
};
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;

struct IO_STATUS_BLOCK
{
    union
    {
        NTSTATUS Status;
        PVOID Pointer;
    };
    // The request's extra result; for reads, writes and I/O controls, the number of bytes
    // returned.
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;
struct FILE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PIRP = IRP*;
using PFILE_OBJECT = FILE_OBJECT*;

using DRIVER_DISPATCH = NTSTATUS (PDEVICE_OBJECT DeviceObject, PIRP Irp);
using PDRIVER_DISPATCH = DRIVER_DISPATCH*;
using DRIVER_ADD_DEVICE = NTSTATUS (PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
using PDRIVER_ADD_DEVICE = DRIVER_ADD_DEVICE*;
using DRIVER_UNLOAD = void (PDRIVER_OBJECT DriverObject);
using PDRIVER_UNLOAD = DRIVER_UNLOAD*;
using DRIVER_INITIALIZE = NTSTATUS (PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
using PDRIVER_INITIALIZE = DRIVER_INITIALIZE*;
using IO_COMPLETION_ROUTINE = NTSTATUS (PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
using PIO_COMPLETION_ROUTINE = IO_COMPLETION_ROUTINE*;
using DRIVER_CANCEL = void (PDEVICE_OBJECT DeviceObject, PIRP Irp);
using PDRIVER_CANCEL = DRIVER_CANCEL*;

struct DEVICE_OBJECT
{
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    // The next device object of the same driver, while AttachedDevice is the one layered on top of
    // this one.
    PDEVICE_OBJECT NextDevice;
    PDEVICE_OBJECT AttachedDevice;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    ULONG DeviceType;
    // How many stack locations an IRP sent to this device needs: one for this device plus those of
    // the devices below it. This is the StackSize passed to IoAllocateIrp.
    CCHAR StackSize;
    PVOID PlatformNode; // the stand-in's bookkeeping for this object
};

struct DRIVER_EXTENSION
{
    PDRIVER_OBJECT DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
    UNICODE_STRING ServiceKeyName;
};
using PDRIVER_EXTENSION = DRIVER_EXTENSION*;

struct DRIVER_OBJECT
{
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    ULONG Flags;
    PVOID DriverStart;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_INITIALIZE DriverInit;
    PDRIVER_UNLOAD DriverUnload;
    // Indexed by IRP_MJ_* code. Kernel Streaming fills it in KsInitializeDriver; a driver that
    // hooks an entry passes the requests it leaves alone to the routines declared in ks.h.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct FILE_OBJECT
{
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;
    PVOID FsContext2;
    UNICODE_STRING FileName; // the part of the opened path after the device interface, "\xmosctl"
    ULONG Flags;
    FILE_OBJECT* RelatedFileObject; // the filter a pin is created on
};

struct IO_STACK_LOCATION
{
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // Only the member that matches MajorFunction, and MinorFunction where one applies, is
    // meaningful: DeviceIoControl for IRP_MJ_DEVICE_CONTROL, Power for IRP_MJ_POWER, and so on.
    union
    {
        struct
        {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            // With METHOD_NEITHER codes such as IOCTL_KS_PROPERTY, this is the caller's raw input
            // pointer.
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct
        {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            ULONG ShutdownType;
        } Power;
        struct
        {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct
        {
            PVOID AllocatedResources;
            PVOID AllocatedResourcesTranslated;
        } StartDevice;
        struct
        {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    // Set on this location by the driver above, through IoSetCompletionRoutine, so the routine
    // runs as completion passes back up through this level.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP
{
    CSHORT Type;
    USHORT Size;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    // Set as completion passes a level whose location was marked pending; a completion routine
    // that sees it calls IoMarkIrpPending to carry the mark upwards.
    BOOLEAN PendingReturned;
    CHAR StackCount;
    // CurrentLocation counts stack locations while CurrentStackLocation points at one; the inline
    // helpers below move the two together.
    CHAR CurrentLocation;
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    PDRIVER_CANCEL CancelRoutine; // exchanged atomically
    // With METHOD_NEITHER, the caller's raw output buffer.
    PVOID UserBuffer;
    PIO_STATUS_BLOCK UserIosb;
    // Signalled when an IRP from IoBuildDeviceIoControlRequest completes, after UserIosb has been
    // filled.
    PKEVENT UserEvent;
    union
    {
        struct
        {
            // Four pointers that the driver currently owning the IRP may use, for instance to link
            // it into a queue of its own.
            PVOID DriverContext[4];
            PVOID Thread;
            PIO_STACK_LOCATION CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail;
    PVOID PlatformRequest; // the stand-in's record of who issued the IRP and how it ends
};

// The device at the top of the stack DeviceObject belongs to, with a reference that the caller
// releases with ObDereferenceObject.
PDEVICE_OBJECT IoGetAttachedDeviceReference (PDEVICE_OBJECT DeviceObject);
NTSTATUS IoCreateDevice (PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                         ULONG DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive, PDEVICE_OBJECT* DeviceObject);
void IoDeleteDevice (PDEVICE_OBJECT DeviceObject);
// Returns the device that was on top before, which becomes the target for IoCallDriver, or null on
// failure.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack (PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice);
void IoDetachDevice (PDEVICE_OBJECT TargetDevice);

PIRP IoAllocateIrp (CCHAR StackSize, BOOLEAN ChargeQuota);
void IoFreeIrp (PIRP Irp);
// Readies an IRP from IoAllocateIrp for another request, with IoStatus.Status set to Status.
void IoReuseIrp (PIRP Irp, NTSTATUS Status);
// When IoCallDriver returns STATUS_PENDING, the caller waits on Event and then reads the final
// status from IoStatusBlock. The I/O manager frees this IRP itself.
PIRP IoBuildDeviceIoControlRequest (ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                    ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                    BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
NTSTATUS IoCallDriver (PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Hands the IRP back up the stack, running completion routines level by level; the IRP is not
// touched afterwards.
void IoCompleteRequest (PIRP Irp, KPRIORITY PriorityBoost);
// Sets Cancel and calls the cancel routine if one is set; returns FALSE when there was none.
BOOLEAN IoCancelIrp (PIRP Irp);
void IoAcquireCancelSpinLock (PKIRQL Irql);
void IoReleaseCancelSpinLock (KIRQL Irql);

// Stack locations run downwards in memory: the next lower driver's location sits just below the
// current one.
inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation (PIRP Irp) { return Irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation (PIRP Irp) { return Irp->Tail.Overlay.CurrentStackLocation - 1; }
inline void IoSkipCurrentIrpStackLocation (PIRP Irp)
{
    // Moving up one undoes the step down that IoCallDriver makes, so the lower driver is handed
    // this driver's location as it stands, parameters included.
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
}
inline void IoCopyCurrentIrpStackLocationToNext (PIRP Irp)
{
    auto* current = IoGetCurrentIrpStackLocation (Irp);
    auto* next = IoGetNextIrpStackLocation (Irp);
    // Copies everything before CompletionRoutine: the codes, flags, parameters, device and file
    // object. CompletionRoutine and Context are not copied and stay the next level's own.
    std::memcpy (next, current, offsetof (IO_STACK_LOCATION, CompletionRoutine));
    // Clears what was copied from Control, so this level's pending mark and completion bits do not
    // apply to the next level.
    next->Control = 0;
}
// Sets SL_PENDING_RETURNED on the current location; a dispatch routine that does this then returns
// STATUS_PENDING.
inline void IoMarkIrpPending (PIRP Irp) { IoGetCurrentIrpStackLocation (Irp)->Control |= SL_PENDING_RETURNED; }
inline void IoSetCompletionRoutine (PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                                    BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel)
{
    auto* next = IoGetNextIrpStackLocation (Irp);
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    // Cleared first so that only the requested bits remain: success and error without cancel give
    // 0x40 | 0x80 = 0xC0.
    next->Control = 0;
    if (InvokeOnSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}
// Exchanges atomically and returns the routine that was set. A null return while clearing means
// the cancel routine has already been taken and will run, so the IRP is its to complete.
PDRIVER_CANCEL IoSetCancelRoutine (PIRP Irp, PDRIVER_CANCEL CancelRoutine);

// Plug and Play: device properties, registry keys, interfaces, shutdown.
enum DEVICE_REGISTRY_PROPERTY
{
    DevicePropertyDeviceDescription = 0,
    DevicePropertyHardwareID = 1,
    DevicePropertyFriendlyName = 9,
    DevicePropertyDriverKeyName = 10,
};

// Values for DevInstKeyType: the hardware key under Enum, or the driver's software key.
constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;

NTSTATUS IoGetDeviceProperty (PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                              PVOID PropertyBuffer, PULONG ResultLength);
// The device key of the device's instance (Enum\<device id>\<instance>), where a driver writes what
// describes the hardware.
NTSTATUS IoOpenDeviceRegistryKey (PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                  PHANDLE DeviceRegKey);
// On success, SymbolicLinkName receives a string the system allocated, which is released with
// RtlFreeUnicodeString. The interface stays disabled until IoSetDeviceInterfaceState enables it.
NTSTATUS IoRegisterDeviceInterface (PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                    PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState (PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);
NTSTATUS IoOpenDeviceInterfaceRegistryKey (PUNICODE_STRING SymbolicLinkName, ACCESS_MASK DesiredAccess,
                                           PHANDLE DeviceInterfaceKey);
// Asks for IRP_MJ_SHUTDOWN at system shutdown; IoUnregisterShutdownNotification is called before
// the device is deleted.
NTSTATUS IoRegisterShutdownNotification (PDEVICE_OBJECT DeviceObject);
void IoUnregisterShutdownNotification (PDEVICE_OBJECT DeviceObject);

//==============================================================================
// System threads
using KSTART_ROUTINE = void (PVOID StartContext);
using PKSTART_ROUTINE = KSTART_ROUTINE*;
using PKTHREAD = struct KTHREAD_TAG*;

// The thread handle can be turned into a pointer with ObReferenceObjectByHandle and *PsThreadType,
// waited on with KeWaitForSingleObject until the thread ends, and closed with ZwClose.
NTSTATUS PsCreateSystemThread (PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                               HANDLE ProcessHandle, PVOID ClientId, PKSTART_ROUTINE StartRoutine, PVOID StartContext);
// Called by the thread itself to end; it does not return.
NTSTATUS PsTerminateSystemThread (NTSTATUS ExitStatus);
PKTHREAD KeGetCurrentThread();
// Returns the previous priority; LOW_REALTIME_PRIORITY up to HIGH_PRIORITY are the realtime
// levels.
KPRIORITY KeSetPriorityThread (PKTHREAD Thread, KPRIORITY Priority);

//==============================================================================
// Debug output: to stderr when VEL_DEBUG is set.
ULONG DbgPrint (PCSTR Format, ...);
// Takes its arguments in double parentheses: KdPrint (("count %d", n)) becomes DbgPrint ("count
// %d", n).
#define KdPrint(args) DbgPrint args
