// Which notes a song allows: a key (the tonic's pitch class, C = 0 .. B = 11) and a scale shape.
// Notes are MIDI numbers (A4 = 69 = 440 Hz); pitches between notes are fractional MIDI numbers.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace vel::effects
{

enum class ScaleKind
{
    chromatic,
    major,
    naturalMinor,
    majorPentatonic,
    minorPentatonic,
    harmonicMinor
};

struct ScaleShape
{
    const char* name;
    // Bit i set: the note i semitones above the tonic belongs to the scale.
    std::uint16_t steps;
};

constexpr std::uint16_t stepsOf (std::initializer_list<int> semitonesAboveTonic)
{
    std::uint16_t mask = 0;
    for (int s : semitonesAboveTonic)
        mask = std::uint16_t (mask | (1u << s));
    return mask;
}

// Indexed by ScaleKind; the plug-in's scale list shows the names in this order.
inline constexpr std::array<ScaleShape, 6> scaleShapes{{
    {"Chromatic", stepsOf ({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
    {"Major", stepsOf ({0, 2, 4, 5, 7, 9, 11})},
    {"Minor", stepsOf ({0, 2, 3, 5, 7, 8, 10})},
    {"Major pentatonic", stepsOf ({0, 2, 4, 7, 9})},
    {"Minor pentatonic", stepsOf ({0, 3, 5, 7, 10})},
    {"Harmonic minor", stepsOf ({0, 2, 3, 5, 7, 8, 11})},
}};

inline constexpr std::array<const char*, 12> keyNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

class MusicalScale
{
public:
    MusicalScale (int key = 0, ScaleKind kind = ScaleKind::chromatic) noexcept;

    int getKey() const noexcept { return key; }
    ScaleKind getKind() const noexcept { return kind; }

    bool contains (int note) const noexcept;

    // The member nearest to a fractional pitch; of two at the same distance, the lower.
    int nearestNote (float pitch) const noexcept;

private:
    int key;
    ScaleKind kind;
    std::uint16_t pitchClasses; // bit i: pitch class i (C = 0) belongs
};

// Fractional MIDI pitch of a frequency and back.
float pitchOfFrequency (float hz) noexcept;
float frequencyOfPitch (float pitch) noexcept;

} // namespace vel::effects
