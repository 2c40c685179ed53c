#pragma once

#include "HeldFloor.h"
#include "HumCanceller.h"
#include "NoiseTracker.h"
#include "RealFft.h"
#include "SuppressionGain.h"
#include "TransientSuppressor.h"

#include <complex>
#include <memory>
#include <vector>

namespace vel::denoise
{

// Settings of the noise reducer, all in their user-facing ranges.
struct DenoiseSettings
{
    bool enabled = true;
    float threshold = 0.5f; // 0..1: how far above the learnt noise a sound must rise to count as voice
    float strength = 0.5f;  // 0..1: how deep noise may be pushed down (0 leaves the signal as it is)
    float keyboard = 0.5f;  // 0..1: how much of a keystroke-like burst is removed
    bool lowCut = false;    // 80 Hz high-pass against rumble and the hum's fundamental
    float outputGainDb = 0.0f;
    bool listenToNoise = false; // output what is being removed instead of what is kept
    bool freezeNoise = false;   // stop learning the noise (keep the current profile)
};

// Mono speech noise reducer for a headset microphone.
//
// Mains hum is taken out first, in the time domain (HumCanceller), learnt in the pauses and taken
// out as deep as the strength allows. Then short-time Fourier analysis with a 5 ms hop and a
// low-delay window pair (20 ms of analysis, two hops of synthesis, so at most 10 ms of delay); bins
// above 8 kHz are grouped into wider bands.
// Per frame the noise is tracked (NoiseTracker), a log-spectral amplitude gain with speech
// presence weighting is computed (SuppressionGain), the holes in the presence and in the gain
// under speech are filled from their long-term shapes (HeldFloor), the gain gets a deeper floor in
// pauses than under speech and is smoothed across frequency (fully in pauses, partly under speech),
// bands that clearly stand above the noise keep at least their power-subtraction gain, bins below
// 100 Hz that do not stand clearly above the noise go to the floor (rumble and hum), keystroke
// bursts are ducked (TransientSuppressor), and the gains are applied.
// Settings move to their targets smoothly, in the gain domain, so no change clicks.
//
// Audio thread rules: process() allocates nothing, takes no lock and can be called with any number
// of samples; prepare() allocates and must not run concurrently with process().
class VoiceDenoiser
{
public:
    // Throws std::invalid_argument for a sample rate outside 8 kHz..768 kHz.
    void prepare (double sampleRate);
    void reset();
    bool isPrepared() const noexcept { return prepared; }

    // Delay from input to output in samples: two hops, 10 ms or just under.
    int latencySamples() const noexcept { return 2 * hop; }
    // After this many samples of digital silence every internal buffer holds zeros again, so a
    // caller may stop calling process() for a silent channel and resume later without a seam.
    int settleSamples() const noexcept { return fftSize + 2 * hop; }

    // Takes effect smoothly over the next ~50 ms of processing. Out-of-range values are clamped.
    void setSettings (const DenoiseSettings& newSettings) noexcept;
    const DenoiseSettings& settings() const noexcept { return target; }

    // In place. Before prepare() the samples are left as they are.
    void process (float* samples, int numSamples) noexcept;

    // How much the last frame was turned down, in dB (0 = nothing removed, positive = removed).
    float reductionDb() const noexcept;
    // Whether the last frame was treated as a keystroke burst.
    bool inKeystrokeBurst() const noexcept { return transient.inBurst(); }

private:
    void processFrame() noexcept;
    void smoothSettings() noexcept;

    bool prepared = false;
    double rate = 0.0;
    int hop = 0;
    int fftSize = 0;
    int numBins = 0;
    int speechLowBin = 0; // the band whose speech presence tells whether the user is talking
    int speechHighBin = 0;
    int smoothingHalfWidth = 1;
    int position = 0;
    int analysisLength = 0;
    int framesToFill = 0; // frames until the analysis window holds only input

    DenoiseSettings target;
    // Frame-rate smoothed copies of the continuous settings.
    float threshold = 0.5f;
    float strength = 0.5f;
    float keyboard = 0.5f;
    float wet = 1.0f;
    float listen = 0.0f;
    float settingsAlpha = 0.0f;
    bool firstFrame = true;

    // Sample-rate smoothed output gain and low-cut mix.
    float outputGain = 1.0f;
    float lowCutMix = 1.0f;
    float sampleAlpha = 0.0f;

    // Second-order Butterworth high-pass, transposed direct form II.
    float hpB0 = 1.0f, hpB1 = 0.0f, hpB2 = 0.0f, hpA1 = 0.0f, hpA2 = 0.0f;
    float hpZ1 = 0.0f, hpZ2 = 0.0f;

    std::unique_ptr<RealFft> fft;
    std::vector<float> analysisWindow;  // fftSize samples
    std::vector<float> synthesisWindow; // two hops
    std::vector<float> input;           // the last fftSize samples from inputStart on, and room for more
    int inputStart = 0;
    std::vector<float> overlap;         // overlap-add accumulator, two hops
    std::vector<float> ready;           // finished output, hop samples
    std::vector<float> frame;           // fftSize samples of scratch
    std::vector<std::complex<float>> spectrum;
    std::vector<float> power;   // per bin
    std::vector<int> bandStart; // first bin of each band, then numBins
    int numBands = 0;
    int numNarrowBands = 0;       // the first bands, one bin each
    std::vector<float> bandPower; // mean power per band
    std::vector<float> gains;     // per band
    std::vector<float> gainPrefix;
    std::vector<float> binGains;    // per bin
    std::vector<float> presence;    // per band, after the presence floor
    std::vector<float> speechGains; // per band, after the speech gain floor
    int numRumbleBands = 0;         // the bands below 100 Hz, see gateRumble
    std::vector<float> rumblePower; // their smoothed power
    float rumbleAlpha = 0.0f;

    NoiseTracker tracker;
    SuppressionGain gain;
    HeldFloor presenceFloor;
    HeldFloor speechGainFloor;
    TransientSuppressor transient;
    HumCanceller hum;
    float humDepth = 0.0f; // share of the learnt hum taken out, from the settings
    // Derived from the smoothed threshold and strength, for the values they were derived from.
    float derivedThreshold = -1.0f, derivedStrength = -1.0f;
    float overSubtraction = 1.0f, presenceScale = 1.0f, keepRatio = 1.0f, floorGain = 1.0f;

    float lastActivity = 0.0f; // the previous frame's speech activity, 0..1
    float lastInputEnergy = 0.0f, lastOutputEnergy = 0.0f; // of the last frame's spectrum
};

} // namespace vel::denoise
