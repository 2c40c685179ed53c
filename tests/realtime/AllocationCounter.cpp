// The process's allocator entry points, replaced so that a watched thread's calls are counted before
// they go on to glibc's own allocator (its __libc_* entry points). Plug-ins loaded with dlopen bind
// to these too: the executable's definitions come first in the global scope.
#include "AllocationCounter.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <new>

// glibc's own entry points: the replacements below forward to these rather than to malloc or free,
// which would call themselves again.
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

// Plain data with constant initialisation, so reaching it from inside malloc needs no
// initialisation of its own (which could allocate).
struct ThreadCalls
{
    // Set only by AllocationWatch; while it is false, every note below returns after this single
    // test.
    bool watching;
    std::size_t allocations;
    std::size_t releases;
    // The return address of the first counted call, whether that call allocated or released.
    const void* firstCaller;
};

// Zeroed at load for every thread, so a thread is not watched until an AllocationWatch on that
// thread says so.
constinit thread_local ThreadCalls threadCalls{};

inline void noteAllocation (const void* caller) noexcept
{
    if (!threadCalls.watching)
        return;
    ++threadCalls.allocations;
    if (threadCalls.firstCaller == nullptr)
        threadCalls.firstCaller = caller;
}

inline void noteRelease (const void* block, const void* caller) noexcept
{
    // free (nullptr) and delete of a null pointer are not counted; an allocation of any size, zero
    // included, is.
    if (block == nullptr || !threadCalls.watching)
        return;
    ++threadCalls.releases;
    if (threadCalls.firstCaller == nullptr)
        threadCalls.firstCaller = caller;
}

void* allocateOrThrow (std::size_t size, const void* caller)
{
    noteAllocation (caller);
    // A zero size becomes one byte, so operator new hands back a distinct block; a null result
    // from glibc throws.
    if (void* block = __libc_malloc (size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment, const void* caller)
{
    noteAllocation (caller);
    if (void* block = __libc_memalign (std::size_t (alignment), size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void release (void* block, const void* caller) noexcept
{
    noteRelease (block, caller);
    __libc_free (block);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// C allocator

extern "C"
{

    void* malloc (std::size_t size)
    {
        // The return address points into the function that called malloc, which
        // describeCodeAddress later names with dladdr.
        noteAllocation (__builtin_return_address (0));
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        return __libc_calloc (count, size);
    }

    void* realloc (void* block, std::size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        // realloc is counted as one allocation whatever it does to the old block, even when it
        // only shrinks it.
        return __libc_realloc (block, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation (__builtin_return_address (0));
        // The alignment must be a power of two and at least a pointer's size: 24 fails because 24
        // & 23 is 16, and 4 fails on a 64-bit build. The call is counted even when it is rejected,
        // and *result is written only on success.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* block = __libc_memalign (alignment, size);
        if (block == nullptr)
            return ENOMEM;
        *result = block;
        return 0;
    }

    void free (void* block)
    {
        release (block, __builtin_return_address (0));
    }

} // extern "C"

// ---------------------------------------------------------------------------------------------
// C++ allocator: replaced as well, so the caller recorded is the code that said new, not the
// standard library's operator new.

void* operator new (std::size_t size)
{
    return allocateOrThrow (size, __builtin_return_address (0));
}
void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size, __builtin_return_address (0));
}

// The nothrow forms count the call in the same way but give back null instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (__builtin_return_address (0));
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (__builtin_return_address (0));
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment, __builtin_return_address (0));
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment, __builtin_return_address (0));
}

void operator delete (void* block) noexcept
{
    // Every delete form ignores the size and alignment it is given and frees the block through
    // glibc, aligned blocks included.
    release (block, __builtin_return_address (0));
}
void operator delete[] (void* block) noexcept
{
    release (block, __builtin_return_address (0));
}
void operator delete (void* block, std::size_t) noexcept
{
    release (block, __builtin_return_address (0));
}
void operator delete[] (void* block, std::size_t) noexcept
{
    release (block, __builtin_return_address (0));
}
void operator delete (void* block, std::align_val_t) noexcept
{
    release (block, __builtin_return_address (0));
}
void operator delete[] (void* block, std::align_val_t) noexcept
{
    release (block, __builtin_return_address (0));
}
void operator delete (void* block, std::size_t, std::align_val_t) noexcept
{
    release (block, __builtin_return_address (0));
}
void operator delete[] (void* block, std::size_t, std::align_val_t) noexcept
{
    release (block, __builtin_return_address (0));
}

// ---------------------------------------------------------------------------------------------

namespace vel::realtime
{

AllocationWatch::AllocationWatch()
{
    // Starts from zero counts and no first caller, so a watch reports only what happened after it
    // was made.
    threadCalls = ThreadCalls{};
    threadCalls.watching = true;
}

AllocationWatch::~AllocationWatch()
{
    // The counts stay in place until the next watch on this thread resets them.
    threadCalls.watching = false;
}

AllocatorCalls AllocationWatch::calls() const
{
    // Reads the counters of the thread that calls it.
    return {threadCalls.allocations, threadCalls.releases, threadCalls.firstCaller};
}

std::string describeCodeAddress (const void* address)
{
    // A null address means nothing was called.
    if (address == nullptr)
        return "nowhere";
    Dl_info info{};
    // dladdr returns 0 for an address in no loaded object; with no symbol found, only the file's
    // path is given.
    if (::dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return "an unknown place";
    std::string text = info.dli_fname;
    if (info.dli_sname != nullptr)
        text += std::string (" (") + info.dli_sname + ")";
    return text;
}

} // namespace vel::realtime
