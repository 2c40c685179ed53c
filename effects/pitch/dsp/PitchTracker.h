// Follows the fundamental frequency of a voice as it arrives, for the shifter's pitch marks and the
// corrector's notes. Causal: each estimate describes the most recent analysis window.
#pragma once

namespace vel::effects
{

class PitchTracker
{
public:
    static constexpr float minimumFrequency = 60.0f;
    static constexpr float maximumFrequency = 1000.0f;

    PitchTracker();
    ~PitchTracker();
    PitchTracker (const PitchTracker&) = delete;
    PitchTracker& operator= (const PitchTracker&) = delete;

    // Allocates for this rate; call before the first push and whenever the rate changes.
    void prepare (double sampleRate);
    void reset() noexcept;

    // Appends mono samples; updates the estimate as often as the tracker's hop allows.
    void push (const float* samples, int count) noexcept;

    // Hz of the latest voiced estimate, 0 while the input is unvoiced or silent.
    float getFrequency() const noexcept;
    // 0..1: how periodic the latest window was.
    float getConfidence() const noexcept;
    // How far behind the newest sample the latest estimate's window is centred, in samples.
    int getDelaySamples() const noexcept;

private:
    struct State;
    State* state = nullptr;
};

} // namespace vel::effects
