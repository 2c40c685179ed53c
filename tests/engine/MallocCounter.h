// Counts the allocator's calls made by threads that armed the counter. The test binary that links
// this file takes the place of the C allocator's entry points (operator new and every library
// reach them), forwarding to glibc's own.
#pragma once

namespace vel::testing::allocations
{

// Starts or stops counting the calling thread's calls.
void arm() noexcept;
void disarm() noexcept;

// Allocations (malloc, calloc, realloc, the aligned forms) and frees counted so far.
long allocationsCounted() noexcept;
long freesCounted() noexcept;
void resetCounts() noexcept;

} // namespace vel::testing::allocations
