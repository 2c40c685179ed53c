/*
 * Gives each descriptor of a frame one owner: moves hand descriptors over, assignment closes the
 * ones it replaces, and destruction closes what remains.
 */
#include "Frame.h"

#include <unistd.h>

namespace vel::protocol
{

Frame::Frame (Frame&& other) noexcept
    : type (other.type), flags (other.flags), payload (std::move (other.payload)),
      descriptors (std::move (other.descriptors))
{
    // Cleared so the source's destructor closes nothing, whatever the move left behind.
    other.descriptors.clear();
}

Frame& Frame::operator= (Frame&& other) noexcept
{
    if (this != &other)
    {
        for (int fd : descriptors)
            ::close (fd);
        type = other.type;
        flags = other.flags;
        payload = std::move (other.payload);
        descriptors = std::move (other.descriptors);
        other.descriptors.clear();
    }
    return *this;
}

Frame::~Frame()
{
    for (int fd : descriptors)
        ::close (fd);
}

} // namespace vel::protocol
