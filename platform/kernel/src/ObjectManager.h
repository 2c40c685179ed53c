// Kernel objects with reference counts and a handle table: registry keys, system threads and
// events referenced by drivers all live here.
#pragma once

#include "../include/ntddk.h"

#include <atomic>
#include <new>
#include <utility>

struct OBJECT_TYPE_TAG
{
    const char* name;
};

namespace vel::kernel
{

struct ObjectHeader
{
    ULONG magic;
    std::atomic<long> references;
    POBJECT_TYPE type;
    void (*destroy) (void* body);
};

extern POBJECT_TYPE keyObjectType;

void* allocateObject (POBJECT_TYPE type, std::size_t bodySize, std::size_t bodyAlign, void (*destroy) (void*));
ObjectHeader* objectHeader (void* body); // nullptr when body is not an object
POBJECT_TYPE objectType (void* body);

template <typename T, typename... Args>
T* createObject (POBJECT_TYPE type, Args&&... args)
{
    void* memory = allocateObject (type, sizeof (T), alignof (T), [] (void* body) { static_cast<T*> (body)->~T(); });
    return new (memory) T (std::forward<Args> (args)...);
}

HANDLE insertHandle (void* body); // the handle holds its own reference
void* referenceHandle (HANDLE handle, POBJECT_TYPE expectedType); // adds a reference, or nullptr
bool closeHandle (HANDLE handle);

} // namespace vel::kernel
