#include "MusicalScale.h"

#include <cmath>

namespace vel::effects
{

MusicalScale::MusicalScale (int k, ScaleKind s) noexcept : key (((k % 12) + 12) % 12), kind (s)
{
    const std::uint32_t steps = scaleShapes[size_t (kind)].steps;
    // Rotating the shape up by the key turns "above the tonic" into pitch classes from C.
    pitchClasses = std::uint16_t (((steps << key) | (steps >> (12 - key))) & 0xfffu);
}

bool MusicalScale::contains (int note) const noexcept
{
    const int pitchClass = ((note % 12) + 12) % 12;
    return (pitchClasses >> pitchClass) & 1u;
}

int MusicalScale::nearestNote (float pitch) const noexcept
{
    // Every shape has a member in any seven consecutive semitones, so the nearest lies within
    // seven semitones either side. Walking upwards keeps the lower of two equally near.
    const int below = int (std::floor (pitch));
    int best = below;
    float bestDistance = 1.0e9f;
    for (int note = below - 7; note <= below + 8; ++note)
    {
        const float distance = std::abs (pitch - float (note));
        if (contains (note) && distance < bestDistance)
        {
            best = note;
            bestDistance = distance;
        }
    }
    return best;
}

float pitchOfFrequency (float hz) noexcept
{
    return 69.0f + 12.0f * std::log2 (hz / 440.0f);
}

float frequencyOfPitch (float pitch) noexcept
{
    return 440.0f * std::exp2 ((pitch - 69.0f) / 12.0f);
}

} // namespace vel::effects
