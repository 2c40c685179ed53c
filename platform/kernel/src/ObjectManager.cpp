/*
 * Keeps reference-counted kernel objects, each with a header placed just before its body, and a
 * process-wide table that maps handle values to bodies. allocateObject places the header and
 * starts the count at 1. insertHandle adds a reference that the table holds until closeHandle
 * drops it. The dereference that takes the count to zero runs the type's destroy routine, marks
 * the body retired and frees the block. ObReferenceObjectByHandle resolves kernel-mode handles
 * through the table and passes user-mode handles to the user-event lookup.
 */
#include "ObjectManager.h"
#include "UserEvents.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace
{
constexpr ULONG objectMagic = 0x4A424F4B; // "KOBJ"

OBJECT_TYPE_TAG eventTypeObject { "Event" };
OBJECT_TYPE_TAG threadTypeObject { "Thread" };
OBJECT_TYPE_TAG keyTypeObject { "Key" };
POBJECT_TYPE eventType = &eventTypeObject;
POBJECT_TYPE threadType = &threadTypeObject;

struct HandleTable
{
    std::mutex lock;
    std::unordered_map<ULONG_PTR, void*> objects;
    // Handle values start here, grow by 4 per handle and are never reused, so the first three
    // handles are 0x1000, 0x1004 and 0x1008.
    ULONG_PTR next = 0x1000;
};

HandleTable& handles()
{
    static HandleTable table;
    return table;
}

// Bodies of objects whose last reference went, until the memory is used for an object again: a
// reference or dereference of one is the driver's error, which Windows stops the machine for
// (REFERENCE_BY_POINTER); here it stops the process, where the freed header would be read silently.
struct RetiredObjects
{
    std::mutex lock;
    std::unordered_set<void*> bodies;
};

RetiredObjects& retired()
{
    static RetiredObjects set;
    return set;
}

void checkNotRetired (void* body)
{
    auto& set = retired();
    std::lock_guard<std::mutex> guard (set.lock);
    if (set.bodies.count (body) != 0)
    {
        std::fprintf (stderr, "velkernel: bug check: REFERENCE_BY_POINTER (object %p used after its last reference)\n",
                      body);
        std::abort();
    }
}

// Rounds the header size up to the alignment, which is at least that of max_align_t, so the body
// after it stays aligned; e.g. a 24-byte header at 16-byte alignment takes (24 + 15) / 16 * 16 =
// 32 bytes.
std::size_t headerSpace (std::size_t bodyAlign)
{
    const auto align = bodyAlign < alignof (std::max_align_t) ? alignof (std::max_align_t) : bodyAlign;
    return (sizeof (vel::kernel::ObjectHeader) + align - 1) / align * align;
}
} // namespace

POBJECT_TYPE* ExEventObjectType = &eventType;
POBJECT_TYPE* PsThreadType = &threadType;

namespace vel::kernel
{
POBJECT_TYPE keyObjectType = &keyTypeObject;

void* allocateObject (POBJECT_TYPE type, std::size_t bodySize, std::size_t bodyAlign, void (*destroy) (void*))
{
    // The header sits right before the body, so a body pointer leads back to its header.
    const auto space = headerSpace (alignof (std::max_align_t));
    (void) bodyAlign;
    // The total is rounded up to a multiple of 16, so 32 bytes of header space plus a 40-byte body
    // asks for 80 bytes.
    auto* memory = static_cast<unsigned char*> (std::aligned_alloc (alignof (std::max_align_t),
                                                                    (space + bodySize + 15) / 16 * 16));
    if (memory == nullptr)
        throw std::bad_alloc();

    // The header ends exactly where the body begins, which objectHeader relies on when it steps
    // back sizeof (ObjectHeader) from a body.
    auto* header = new (memory + space - sizeof (ObjectHeader)) ObjectHeader;
    header->magic = objectMagic;
    header->references = 1;
    header->type = type;
    header->destroy = destroy;
    {
        auto& set = retired();
        std::lock_guard<std::mutex> guard (set.lock);
        // A new object may get a freed address again, so that address stops counting as retired.
        set.bodies.erase (memory + space);
    }
    return memory + space;
}

ObjectHeader* objectHeader (void* body)
{
    if (body == nullptr)
        return nullptr;
    auto* header = reinterpret_cast<ObjectHeader*> (static_cast<unsigned char*> (body) - sizeof (ObjectHeader));
    // A pointer whose preceding bytes lack the magic is not treated as an object, so callers get
    // nullptr.
    return header->magic == objectMagic ? header : nullptr;
}

POBJECT_TYPE objectType (void* body)
{
    auto* header = objectHeader (body);
    return header != nullptr ? header->type : nullptr;
}

HANDLE insertHandle (void* body)
{
    ObReferenceObject (body);
    auto& table = handles();
    std::lock_guard<std::mutex> lock (table.lock);
    const auto value = table.next;
    table.next += 4;
    table.objects[value] = body;
    return reinterpret_cast<HANDLE> (value);
}

void* referenceHandle (HANDLE handle, POBJECT_TYPE expectedType)
{
    auto& table = handles();
    std::lock_guard<std::mutex> lock (table.lock);
    auto it = table.objects.find (reinterpret_cast<ULONG_PTR> (handle));
    if (it == table.objects.end())
        return nullptr;
    auto* header = objectHeader (it->second);
    if (header == nullptr || (expectedType != nullptr && header->type != expectedType))
        return nullptr;
    // The count is raised while the table lock is still held, so closeHandle cannot drop the
    // table's reference between the lookup and this increment.
    ++header->references;
    return it->second;
}

bool closeHandle (HANDLE handle)
{
    void* body = nullptr;
    {
        auto& table = handles();
        std::lock_guard<std::mutex> lock (table.lock);
        auto it = table.objects.find (reinterpret_cast<ULONG_PTR> (handle));
        if (it == table.objects.end())
            return false;
        body = it->second;
        table.objects.erase (it);
    }
    // This runs after the lock is released, so a destroy routine that closes handles itself does
    // not block on the table lock.
    ObDereferenceObject (body);
    return true;
}
} // namespace vel::kernel

using namespace vel::kernel;

void ObReferenceObject (PVOID Object)
{
    checkNotRetired (Object);
    // Pointers without a valid header are ignored rather than counted.
    if (auto* header = objectHeader (Object))
        ++header->references;
}

void ObDereferenceObject (PVOID Object)
{
    checkNotRetired (Object);
    auto* header = objectHeader (Object);
    if (header == nullptr)
        return;

    if (--header->references == 0)
    {
        {
            auto& set = retired();
            std::lock_guard<std::mutex> guard (set.lock);
            // The body is marked retired before destroy runs, so a reference taken during or after
            // destruction aborts.
            set.bodies.insert (Object);
        }
        header->destroy (Object);
        // Clearing the magic makes objectHeader reject this body until the block is allocated
        // again.
        header->magic = 0;
        const auto space = headerSpace (alignof (std::max_align_t));
        std::free (static_cast<unsigned char*> (Object) - space);
    }
}

NTSTATUS ObReferenceObjectByHandle (HANDLE Handle, ACCESS_MASK, POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                    PVOID* Object, PVOID)
{
    if (Object == nullptr)
        return STATUS_INVALID_PARAMETER;
    *Object = nullptr;

    // A user-mode handle names an object of the requesting process, not of the kernel's table.
    if (AccessMode == UserMode)
    {
        if (ObjectType != *ExEventObjectType)
            return STATUS_OBJECT_TYPE_MISMATCH;
        return referenceUserEvent (Handle, Object);
    }

    // The lookup passes no type, so a handle of the wrong type can be told apart from a handle
    // that does not exist.
    if (auto* body = referenceHandle (Handle, nullptr))
    {
        if (ObjectType != nullptr && objectType (body) != ObjectType)
        {
            // Undoes the reference that referenceHandle added before the mismatch is reported.
            ObDereferenceObject (body);
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        *Object = body;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_HANDLE;
}

NTSTATUS ZwClose (HANDLE Handle) { return closeHandle (Handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE; }
