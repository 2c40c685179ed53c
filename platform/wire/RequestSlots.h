// The request slots of a handle: shared memory between the client and the host, so that a request
// that fits travels without a copy through the socket and its end wakes the thread that waits for
// it directly, as a system call returns to its caller on Windows.
//
// The host makes the region when it opens a handle (a sealed memfd: the client can neither shrink
// nor grow it) and hands it over with the open reply. Each slot holds one request: a header, the
// input bytes and the output bytes as the caller set them. A slot belongs to the client while it is
// free or done, and to the host from the Slot frame that submits it until the host marks it done.
//
//   client: fills the slot, state = submitted, sends Slot (u32 index)
//   host:   copies the header and the input out of the slot once, runs the request; when the
//           driver's dispatch returned without completing it, state = pending; on completion it
//           writes status and information, state = done, and wakes the state word (a futex). A
//           completion that comes after the dispatch returned is also announced with a
//           SlotCompleted frame (u32 index, u64 tag), since an overlapped caller no longer waits.
//
// A METHOD_NEITHER request's driver writes its reply into the slot's output, the caller's bytes as it
// set them, as such a reply lands in the caller's own memory on Windows; other requests, and kernel
// streaming's, which ks.sys captures, get a copy that is written back on completion.
//
// The host never trusts the region: it reads each field once, checks every size against the slot's
// capacity, hands the driver its own copy of the input and never waits for anything the client
// writes there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vel::protocol
{

inline constexpr std::uint32_t slotCount = 8;
inline constexpr std::uint32_t slotBufferCapacity = 64u * 1024u; // per input and per output

enum SlotState : std::uint32_t
{
    slotFree = 0,
    slotSubmitted = 1,
    slotPending = 2,
    slotDone = 3,
    slotAborted = 4, // set by the client itself when its connection ended with the request in it
};

struct alignas (64) SlotHeader
{
    std::atomic<std::uint32_t> state;
    std::uint32_t controlCode;
    std::uint32_t inputSize;
    std::uint32_t outputSize;
    std::uint64_t tag;
    std::int32_t status;
    // The calling thread's real-time priority (SCHED_FIFO or SCHED_RR), 0 for an ordinary thread: on
    // Windows a dispatch routine runs in its caller's thread, so the host serves the request at it.
    std::uint32_t callerPriority;
    std::uint64_t information;
};

static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
static_assert (sizeof (SlotHeader) == 64);

inline constexpr std::size_t slotStride = sizeof (SlotHeader) + 2 * (std::size_t) slotBufferCapacity;
inline constexpr std::size_t slotRegionSize = slotCount * slotStride;

// A mapping of a handle's region, on either side. Unmapped when destroyed.
class SlotRegion
{
public:
    // The host's: a new sealed region; nullptr when the system refuses one. descriptor() is then the
    // memfd to send along.
    static std::shared_ptr<SlotRegion> create();
    // The client's: maps what the host sent (the descriptor is taken over and closed); nullptr when
    // it is not a region of the expected size.
    static std::shared_ptr<SlotRegion> attach (int descriptor);

    ~SlotRegion();
    SlotRegion (const SlotRegion&) = delete;
    SlotRegion& operator= (const SlotRegion&) = delete;

    int descriptor() const { return fd; }
    SlotHeader& header (std::uint32_t index) const { return *reinterpret_cast<SlotHeader*> (slot (index)); }
    std::uint8_t* input (std::uint32_t index) const { return slot (index) + sizeof (SlotHeader); }
    std::uint8_t* output (std::uint32_t index) const { return input (index) + slotBufferCapacity; }

private:
    SlotRegion (int descriptor, std::uint8_t* mapping) : fd (descriptor), base (mapping) {}
    std::uint8_t* slot (std::uint32_t index) const { return base + (std::size_t) index * slotStride; }

    int fd = -1;
    std::uint8_t* base = nullptr;
};

// Waits while the word still holds `expected` (or until woken); wakes every waiter on the word.
// The words live in memory shared between processes, so these are the shared (not private) futex.
void waitOnWord (std::atomic<std::uint32_t>& word, std::uint32_t expected);
void wakeWord (std::atomic<std::uint32_t>& word);

} // namespace vel::protocol
