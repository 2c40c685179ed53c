#include "NoteChooser.h"

#include <cmath>

namespace vel::effects
{

int NoteChooser::choose (const MusicalScale& scale, float pitch) noexcept
{
    const int nearest = scale.nearestNote (pitch);
    // A note the scale no longer holds (the key or scale just changed) is given up at once.
    if (current == none || !scale.contains (current) ||
        std::abs (pitch - float (nearest)) + hysteresis < std::abs (pitch - float (current)))
        current = nearest;
    return current;
}

} // namespace vel::effects
