/*
 * Turns plain parameter values, indexed by modulationParameter, into engine settings; values must
 * hold at least count entries.
 */
#include "ModulationParameters.h"

#include <cmath>

namespace vel::effects
{

ModulationSettings modulationSettingsFrom (std::span<const float> values)
{
    using namespace modulationParameter;
    auto value = [&] (int index) { return values[size_t (index)]; };
    ModulationSettings s;
    s.mode = ModulationMode (int (value (mode)));
    // The table's mix runs 0...100 %: 50 becomes 0.5.
    s.mix = value (mix) / 100.0f;
    s.carrierHz = value (carrier);
    s.robotPitchHz = value (robotPitch);
    s.rateHz = value (rate);
    s.depthMs = value (depth);
    s.voices = int (std::lround (value (voices)));
    return s;
}

} // namespace vel::effects
