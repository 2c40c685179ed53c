#include "KernelObject.h"

#include <mutex>
#include <unordered_map>

namespace vel::win32
{

namespace
{
struct HandleTable
{
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 0x1000; // multiples of 4 as on Windows; bit 0 stays free for hEvent's flag
};

// Never destroyed, as a process's handle table lives as long as the process: threads that still
// run while the process exits (a file's receiver, an audio thread) look handles up until the end,
// and the objects the table holds, destroyed with it, would join such threads from inside it.
HandleTable& table()
{
    static auto& instance = *new HandleTable;
    return instance;
}
} // namespace

HANDLE insertObject (std::shared_ptr<KernelObject> object)
{
    auto& t = table();
    std::lock_guard lock (t.mutex);
    const auto value = t.next;
    t.next += 4;
    t.objects.emplace (value, std::move (object));
    return reinterpret_cast<HANDLE> (value);
}

std::shared_ptr<KernelObject> findObject (HANDLE handle)
{
    auto& t = table();
    std::lock_guard lock (t.mutex);
    if (auto it = t.objects.find (reinterpret_cast<std::uintptr_t> (handle)); it != t.objects.end())
        return it->second;
    return nullptr;
}

std::shared_ptr<KernelObject> removeObject (HANDLE handle)
{
    auto& t = table();
    std::lock_guard lock (t.mutex);
    auto it = t.objects.find (reinterpret_cast<std::uintptr_t> (handle));
    if (it == t.objects.end())
        return nullptr;
    auto object = std::move (it->second);
    t.objects.erase (it);
    return object;
}

std::size_t objectCount()
{
    auto& t = table();
    std::lock_guard lock (t.mutex);
    return t.objects.size();
}

} // namespace vel::win32
