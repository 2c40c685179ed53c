/*
 * Turns the plug-in's plain parameter values into the engine's settings, scaling percentages to
 * fractions and replacing the echo time with a tempo-synced note length when one is chosen.
 */
#include "SpaceParameters.h"

namespace vel::effects
{

SpaceSettings spaceSettingsFrom (std::span<const float> values, double tempoBpm)
{
    using namespace spaceParameter;
    auto value = [&] (int index) { return values[size_t (index)]; };
    SpaceSettings s;
    s.dry = value (dry) / 100.0f;
    s.reverb = value (reverb) / 100.0f;
    s.echo = value (echo) / 100.0f;
    s.room.decaySeconds = value (decay);
    s.room.dampingHz = value (damping);
    s.room.predelayMs = value (predelay);
    s.room.size = value (size) / 100.0f;
    s.room.width = value (width) / 100.0f;
    s.repeats.timeMs = value (echoTime);
    // Sync 1 to 5 indexes echoSyncQuarters from its first entry; at 120 bpm a quarter is 500 ms,
    // so "1/8 dotted" (sync 3, 0.75) gives 375 ms. Without a positive tempo the free echoTime
    // stays.
    if (const int sync = int (value (echoSync)); sync > 0 && tempoBpm > 0.0)
        s.repeats.timeMs = float (60000.0 / tempoBpm) * echoSyncQuarters[size_t (sync - 1)];
    s.repeats.feedback = value (echoFeedback) / 100.0f;
    s.repeats.highCutHz = value (echoHighCut);
    s.repeats.pingPong = value (pingPong) >= 0.5f;
    return s;
}

} // namespace vel::effects
