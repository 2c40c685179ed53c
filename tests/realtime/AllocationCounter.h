// Counts the calls a thread makes into the C++ and C allocators while it is being watched. The test
// binary that links AllocationCounter.cpp replaces malloc, free and operator new and delete for the
// whole process, plug-ins loaded later included; threads that are not being watched pay one
// thread-local test per call.
#pragma once

#include <cstddef>
#include <string>

namespace vel::realtime
{

struct AllocatorCalls
{
    std::size_t allocations = 0;       // malloc, calloc, realloc, the aligned forms, operator new
    std::size_t releases = 0;          // free and operator delete of a block
    const void* firstCaller = nullptr; // where the first of them was called from

    std::size_t total() const { return allocations + releases; }
};

// Watches the calling thread from construction to destruction; calls() reads the count so far.
class AllocationWatch
{
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch (const AllocationWatch&) = delete;
    AllocationWatch& operator= (const AllocationWatch&) = delete;

    AllocatorCalls calls() const;
};

// "libfoo.so (symbol)" for a code address, to tell a plug-in's allocation from the host's.
std::string describeCodeAddress (const void* address);

} // namespace vel::realtime
