#pragma once

#include <vector>

namespace vel::denoise
{

// Takes mains hum out of the signal before the spectral stage sees it. Hum and the buzz of
// rectifiers repeat exactly once per period of the mains (20 ms or 16.7 ms) with every harmonic,
// which a 20 ms analysis cannot resolve: its bins are wider than the harmonics' spacing, so two
// of them beat in every bin and the bin's power flutters like speech. In the time domain the
// repetition is plain: a running average of the signal folded at the mains period holds the hum's
// waveform and nothing that does not repeat, and subtracting it leaves the voice.
//
// One waveform is learnt per mains frequency the sample rate divides exactly (50 and 60 Hz at the
// rates hosts use). It learns only as freely as the caller says (not while the user talks, or the
// voice's own periodic vowels would leak in), and it is subtracted only as far as it proves to be
// in the signal: its correlation with the incoming samples must reach a share of their power (so
// speech and random noise leave it unused), and it is scaled by how much of it that correlation
// explains. After a stretch of digital silence everything is clear again.
//
// Audio thread rules: process() and update() allocate nothing and take no lock; prepare()
// allocates.
class HumCanceller
{
public:
    // silenceSamples: after this many zero samples in a row the learnt hum is dropped.
    void prepare (double sampleRate, double frameRate, int silenceSamples);
    void reset();

    // In place. depth 0..1: share of the learnt hum taken out (0 leaves the samples exactly as they
    // are); learning 0..1: how freely these samples may teach the hum's waveform.
    void process (float* samples, int numSamples, float depth, float learning) noexcept;
    // Once per analysis frame: folds the last samples' statistics in and decides how much of
    // which waveform is taken out.
    void update() noexcept;

    // Share of the learnt hum being taken out now, 0..1, before depth.
    float weight() const noexcept { return currentWeight; }
    // How far the samples since the update before were turned down, in dB.
    float removedDb() const noexcept;
    // The mains frequency whose waveform is in use, or 0 when the rate divides neither.
    double mainsHz() const noexcept;

private:
    struct Waveform
    {
        double mainsHz = 0.0;
        int period = 1;
        int index = 0;
        float learnRate = 0.0f; // per sample, 1 - the per-period decay
        std::vector<float> shape;
        // Sums over the samples since the last update() (eight partial sums each), then their
        // smoothed means.
        float shapeSums[8] = {}, crossSums[8] = {};
        float shapePower = 0.0f, crossPower = 0.0f;
    };

    void runWaveform (Waveform& w, float* samples, int numSamples, float learning, float take, bool isActive) noexcept;

    std::vector<Waveform> waveforms;
    int active = 0;
    int silenceLimit = 1;
    int zerosInRow = 0;
    int samplesSinceUpdate = 0;
    float inputSums[8] = {};
    float lastTake = 0.0f;                   // what the samples since the last update lost, times the waveform
    float lastInput = 0.0f, lastLeft = 0.0f; // energy in and left over between the last two updates
    float inputPower = 0.0f;
    float statsAlpha = 0.0f;
    float weightAlpha = 0.0f;
    float currentWeight = 0.0f;
};

} // namespace vel::denoise
