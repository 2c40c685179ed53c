/*
 * Replaces the C allocation functions, forwarding each to glibc's __libc_ entry points, and counts
 * calls made on threads that called arm. The counts are shared by all threads, kept with relaxed
 * atomics, and zeroed together by resetCounts. realloc and each aligned variant count as
 * allocations, while free counts only non-null pointers.
 */
#include "MallocCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
// Plain static TLS in the executable: reading it never allocates.
thread_local bool armed = false;
std::atomic<long> allocationCount{0}, freeCount{0};

inline void countAllocation() noexcept
{
    // armed is per thread, so allocations on other threads go uncounted even while a test is
    // armed.
    if (armed)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

namespace vel::testing::allocations
{
void arm() noexcept
{
    armed = true;
}
void disarm() noexcept
{
    armed = false;
}
long allocationsCounted() noexcept
{
    return allocationCount.load();
}
long freesCounted() noexcept
{
    return freeCount.load();
}
void resetCounts() noexcept
{
    allocationCount = 0;
    freeCount = 0;
}
} // namespace vel::testing::allocations

extern "C"
{
    void* malloc (std::size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size)
    {
        countAllocation();
        return __libc_realloc (pointer, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        // Served by the same memalign entry point as memalign.
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        countAllocation();
        void* pointer = __libc_memalign (alignment, size);
        // Failure is reported through the return value, with result left untouched.
        if (pointer == nullptr)
            return ENOMEM;
        *result = pointer;
        return 0;
    }

    void free (void* pointer)
    {
        if (armed && pointer != nullptr)
            freeCount.fetch_add (1, std::memory_order_relaxed);
        __libc_free (pointer);
    }
}
