// The parameters of a voice effect, described once as a table. The processor base builds the host
// parameters from it, the saved state checks against it and the generic editor lays it out, so a
// processor names each parameter in exactly one place. Plain C++: tests and benchmarks read the
// same table without JUCE.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

namespace vel::effects
{

enum class ParameterKind
{
    continuous, // a float in [minimum, maximum]
    choice,     // an index into choices
    toggle      // 0 or 1
};

struct ParameterSpec
{
    const char* id;   // stable across versions: saved states and hosts refer to it
    const char* name; // what the editor and hosts show
    const char* unit; // "dB", "ms", "Hz", "st", "%", or "" for none
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    // The value at the middle of the slider's travel; 0 keeps the range linear. Frequencies and
    // times want their detail at the low end.
    float centre = 0.0f;
    ParameterKind kind = ParameterKind::continuous;
    std::initializer_list<const char*> choices = {};
    // Granularity for continuous values (0 = none); semitones step in 1, for example.
    float step = 0.0f;
};

struct EffectDescription
{
    const char* name;          // the plug-in's name, e.g. "VT Pitch"
    const char (&stateTag)[5]; // four characters framing its saved state
    std::uint32_t stateVersion;
    std::span<const ParameterSpec> parameters;
};

// The value a spec accepts as stored: inside the range, a whole index for choices and toggles.
bool isValidValue (const ParameterSpec& spec, float value);

} // namespace vel::effects
