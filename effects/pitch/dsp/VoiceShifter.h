// Shifts the pitch of a voice and, independently, its formants (the spectral envelope that makes a
// voice sound large or small), with a fixed latency short enough to talk through. Used by the
// pitch shifter plug-in with fixed ratios and by the pitch corrector with ratios that change every
// few milliseconds.
#pragma once

namespace vel::effects
{

class VoiceShifter
{
public:
    VoiceShifter();
    ~VoiceShifter();
    VoiceShifter (const VoiceShifter&) = delete;
    VoiceShifter& operator= (const VoiceShifter&) = delete;

    // Allocates for this rate, for blocks of at most maximumBlockSize frames and 1 or 2 channels.
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;

    // Fixed for a given rate; what the plug-in reports to its host.
    int getLatencySamples() const noexcept;

    // In place. pitchRatio 2 = one octave up; formantRatio 1 keeps the envelope where it was, above
    // 1 moves it up (smaller head), below 1 down. Ratios may change from call to call; the shifter
    // glides rather than jumps. Stereo input is analysed as its mid and both channels get the same
    // marks, so the image stays put.
    void process (float* const* channels, int numChannels, int numSamples, float pitchRatio,
                  float formantRatio) noexcept;

    // The input's fundamental as last tracked, 0 when unvoiced: the corrector picks its notes from it.
    float getInputFrequency() const noexcept;

private:
    struct State;
    State* state = nullptr;
};

} // namespace vel::effects
