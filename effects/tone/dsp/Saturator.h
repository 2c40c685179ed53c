// Drive into a waveshaper, run at four times the sample rate so that the harmonics it makes above
// the band are filtered out before they can fold back as inharmonic grit. The oversampling filters
// are linear phase, so the stage has a fixed delay; the clean signal is delayed to match, and the
// drive fades the shaped signal in over its first 6 dB so that turning it up from 0 never clicks.
//
// The shaped signal is scaled twice so that drive changes the colour rather than the loudness:
// once by the curve's own gain at a reference level (so a voice around -12 dBFS keeps its level
// as soon as it is driven) and then by a slow match of its power to the clean signal's.
//
// Real-time safe after prepare: process never allocates, locks or waits.
#pragma once

#include "ParameterGlide.h"

#include <array>
#include <vector>

namespace vel::effects
{

enum class SaturationCharacter
{
    soft, // tanh: odd harmonics, gentle onset
    tube, // biased tanh: adds even harmonics, asymmetric like a triode stage
    hard  // a sharper knee that still stays smooth enough to oversample cleanly
};

class Saturator
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int factor = 4;
    // Taps of the interpolation and decimation filters at the oversampled rate; 4 * 32 + 1 makes
    // the pair's delay a whole number of base-rate samples.
    static constexpr int taps = factor * 32 + 1;
    static constexpr int latency = (taps - 1) / factor;

    Saturator();

    void prepare (double sampleRate);
    void reset();

    void setDrive (float driveDb) noexcept;
    void setCharacter (SaturationCharacter character) noexcept;

    // In place; always delays by latency samples.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    static float shape (SaturationCharacter character, float x) noexcept;

private:
    struct Channel
    {
        // Doubled rings so that each filter reads its history as one contiguous run.
        std::array<float, 2 * (taps / factor + 1)> input{};
        std::array<float, 2 * taps> oversampled{};
        std::array<float, latency> dry{};
        int inputPosition = 0;
        int oversampledPosition = 0;
        int dryPosition = 0;
        double dcIn = 0.0, dcOut = 0.0;
    };

    float shapeBlend (float x, float blend) const noexcept;
    float processWet (Channel& channel, float x, float drive, float blend) noexcept;
    void restartWetPath() noexcept;

    std::array<float, taps> kernel{};
    std::array<Channel, maxChannels> channels;
    ParameterGlide driveDb, mix, characterBlend;
    SaturationCharacter character = SaturationCharacter::soft;
    SaturationCharacter previousCharacter = SaturationCharacter::soft;
    double sampleRate = 48000.0;
    double dcCoefficient = 0.0;
    double powerCoefficient = 0.0;
    double dryPower = 0.0, wetPower = 0.0;
    bool wetRunning = false;
};

} // namespace vel::effects
