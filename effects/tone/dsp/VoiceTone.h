// VT Tone's signal path: high-pass, low-pass, the telephone band limiter, the voice EQ (low shelf,
// presence bell, air shelf), the saturator and the output gain, in that order, so that the drive
// hits a voice already shaped like the line or the microphone it imitates.
//
// Every setting glides: cut-offs in octaves, gains in dB, filters switched in or out by a short
// crossfade, with the coefficients of whatever moves redesigned every other sample. Filters at
// rest cost nothing when they are out or flat.
//
// Real-time safe after prepare: process never allocates, locks or waits.
#pragma once

#include "Biquad.h"
#include "ParameterGlide.h"
#include "Saturator.h"

#include <array>

namespace vel::effects
{

struct ToneSettings
{
    float highPassHz = 20.0f;   // at or below tone::highPassOffHz: off
    float lowPassHz = 20000.0f; // at or above tone::lowPassOffHz: off
    bool bandLimit = false;
    float lowShelfDb = 0.0f;
    float presenceDb = 0.0f;
    float airDb = 0.0f;
    float driveDb = 0.0f;
    SaturationCharacter character = SaturationCharacter::soft;
    float outputDb = 0.0f;
};

class VoiceTone
{
public:
    static constexpr int maxChannels = 2;
    static constexpr double glideSeconds = 0.03;
    // Every other sample: a shelf swung through 24 dB with coarser steps leaves a small transient.
    static constexpr int redesignStride = 2;

    // Where the voice EQ and the telephone band sit.
    static constexpr double lowShelfHz = 120.0;
    static constexpr double presenceHz = 4000.0;
    static constexpr double presenceQ = 0.9;
    static constexpr double airHz = 10000.0;
    static constexpr double telephoneLowHz = 300.0;
    static constexpr double telephoneHighHz = 3400.0;
    static constexpr double telephoneRippleDb = 0.5;

    // Returns the latency in samples (the saturator's, fixed at every setting).
    int prepare (double sampleRate);
    void reset();
    int getLatencySamples() const noexcept { return Saturator::latency; }

    // Takes effect gliding from the current state; the first call after prepare applies at once.
    void setSettings (const ToneSettings& settings) noexcept;

    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    // A filter that can be crossfaded in and out of the path.
    struct Switched
    {
        ParameterGlide amount;
        bool running = false;
    };

    enum Filter
    {
        highPassFilter,
        lowPassFilter,
        lowShelfFilter,
        presenceFilter,
        airFilter,
        filterCount
    };

    void redesign (Filter) noexcept;
    ParameterGlide& glideOf (Filter) noexcept;
    void snapAll() noexcept;
    void processSpan (float* const* channels, int numChannels, int numSamples) noexcept;

    double sampleRate = 48000.0;
    bool settingsApplied = false;

    // Cut-offs glide in log2 Hz so a sweep moves evenly through the octaves.
    ParameterGlide highPassOctave, lowPassOctave;
    ParameterGlide lowShelfDb, presenceDb, airDb, outputDb;
    Switched highPassSwitch, lowPassSwitch, bandSwitch;

    Biquad highPass[maxChannels], lowPass[maxChannels], lowShelf[maxChannels], presence[maxChannels], air[maxChannels];
    std::array<Biquad, 2 * chebyshevSections> band[maxChannels];

    Saturator saturator;
};

} // namespace vel::effects
