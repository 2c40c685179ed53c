// Picks the scale note a sung pitch is heading for. A pitch halfway between two notes (or wavering
// around the halfway point with vibrato) must not make the target flutter between them, so the
// chosen note changes only once another member is nearer by more than the hysteresis.
#pragma once

#include "MusicalScale.h"

namespace vel::effects
{

class NoteChooser
{
public:
    static constexpr float defaultHysteresis = 0.3f; // semitones

    explicit NoteChooser (float hysteresisSemitones = defaultHysteresis) noexcept : hysteresis (hysteresisSemitones) {}

    // The target for this pitch, remembering the last one.
    int choose (const MusicalScale& scale, float pitch) noexcept;

    // Forget the held note: the next pitch gets the plainly nearest one.
    void reset() noexcept { current = none; }

    static constexpr int none = -1000;
    int getCurrentNote() const noexcept { return current; }

private:
    float hysteresis;
    int current = none;
};

} // namespace vel::effects
