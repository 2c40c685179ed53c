#include "RequestSlots.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vel::protocol
{

std::shared_ptr<SlotRegion> SlotRegion::create()
{
    const int fd = ::memfd_create ("vel-handle-slots", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    // Sealed at its size: a client that could shrink the region would make the host's next access
    // to it fault.
    if (::ftruncate (fd, (off_t) slotRegionSize) != 0 ||
        ::fcntl (fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    {
        ::close (fd);
        return nullptr;
    }
    void* mapping = ::mmap (nullptr, slotRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED)
    {
        ::close (fd);
        return nullptr;
    }
    return std::shared_ptr<SlotRegion> (new SlotRegion (fd, static_cast<std::uint8_t*> (mapping)));
}

std::shared_ptr<SlotRegion> SlotRegion::attach (int fd)
{
    struct stat status
    {
    };
    if (fd < 0 || ::fstat (fd, &status) != 0 || (std::size_t) status.st_size != slotRegionSize)
    {
        if (fd >= 0)
            ::close (fd);
        return nullptr;
    }
    void* mapping = ::mmap (nullptr, slotRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close (fd);
    if (mapping == MAP_FAILED)
        return nullptr;
    return std::shared_ptr<SlotRegion> (new SlotRegion (-1, static_cast<std::uint8_t*> (mapping)));
}

SlotRegion::~SlotRegion()
{
    ::munmap (base, slotRegionSize);
    if (fd >= 0)
        ::close (fd);
}

void waitOnWord (std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    // EAGAIN (the word changed already) and EINTR both send the caller back to look at the word.
    ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAIT, expected, nullptr, nullptr, 0);
}

void wakeWord (std::atomic<std::uint32_t>& word)
{
    ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace vel::protocol
