// The equaliser's signal path: fifteen peaking biquads in cascade per channel, fed by
// GraphicEqDesign, with gain changes glided so that moving a slider never clicks.
//
// Audio thread only, and real-time safe: nothing here allocates, locks or waits. A new setting is
// designed once at the start of the block that brings it; the filter gains then glide to the new
// design over glideSeconds, with coefficients recomputed every few samples and interpolated sample
// by sample in between. Flat and settled, the path is skipped and the signal passes bit for bit.
#pragma once

#include "GraphicEqDesign.h"

namespace vel::eq
{

class GraphicEq
{
public:
    static constexpr int maxChannels = 2;
    static constexpr double glideSeconds = 0.02;
    static constexpr int coefficientStride = 16;

    explicit GraphicEq (double sampleRate = 48000.0);

    // Starts over at a new rate: states cleared, current targets applied at once without gliding.
    void prepare (double sampleRate);
    void reset();

    // The slider gains in dB; a change starts a glide from wherever the filters are now.
    void setTargets (const BandGains& gainsDb);

    // In place, any block length; channels beyond maxChannels are left as they are.
    void process (float* const* channels, int numChannels, int numSamples);

    const GraphicEqDesign& getDesign() const { return design; }
    const BandGains& getFilterGains() const { return currentGains; }
    bool isGliding() const { return glideRemaining > 0; }

private:
    void jumpToGoal();
    void processFixed (float* const* channels, int numChannels, int numSamples);
    void processGliding (float* const* channels, int numChannels, int numSamples);
    bool canBypass() const;

    GraphicEqDesign design;
    BandGains targets{};
    BandGains goalGains{};
    BandGains currentGains{};
    BandGains gainSteps{};
    int glideSamples = 0;
    int glideRemaining = 0;
    bool goalIsFlat = true;

    BiquadCoefficients coeffs[numBands];
    double state[maxChannels][numBands][2]{};
};

} // namespace vel::eq
