// The robot: a monotone, buzzing voice at a set pitch, whatever pitch is sung into it.
//
// Every robot period a grain is made from the last ~21 ms of input: its power spectrum, smoothed
// over +-250 Hz so that the input's own harmonics (and so its pitch) are gone and only the vocal
// tract's envelope is left, given zero phase and turned back into a short symmetric pulse. Grains
// laid one robot period apart are a pulse train at exactly the robot pitch through the voice's
// formants: the words stay, the melody goes. Grain times keep their fractional part (a linear
// phase on the grain), so the period does not jitter by a sample.
//
// Level: each grain is scaled so that the train carries the input's power, unless its pulse would
// then peak more than 3 dB above the input's own peak over the frame, where it is held there.
//
// Delay: the output's waveform is new, but its envelope follows the input's, and that is what a
// listener hears as the robot's delay. A voice that begins out of silence restarts the train: its
// first grain is made a quarter frame later (the frame then holds enough of the voice to be heard)
// instead of wherever the silent train's clock stood, so the robot answers after the same time
// whatever its pitch. The grain's pulse rises out of its window about a third of the way in, so
// the voice is heard a quarter frame and a third of a grain after it begins (8.9 ms at 48 kHz).
//
// Audio thread: process neither allocates nor locks.
#pragma once

#include "Fft.h"

#include <complex>
#include <vector>

namespace vel::effects
{

class RobotVoice
{
public:
    static constexpr double smoothingHz = 250.0;
    static constexpr float minimumPitch = 40.0f;
    static constexpr float peakAllowance = 1.41f;
    // Below this (-80 dBFS) a frame counts as silence.
    static constexpr float silenceLevel = 1.0e-4f;

    // The analysis frame: a power of two of at least 20 ms.
    static int frameSizeFor (double sampleRate) noexcept;
    // The delay of the envelope, in samples at sampleRate (see above).
    static int latencySamplesFor (double sampleRate) noexcept;

    void prepare (double sampleRate);
    void reset() noexcept;

    // Feeds the input without making grains: keeps the history fresh while the robot is not heard.
    void listen (const float* input, int numSamples) noexcept;
    // Writes the robot voice for input into output (may alias). pitchHz may change per call.
    void process (const float* input, float* output, int numSamples, float pitchHz) noexcept;

private:
    void makeGrain (float offset) noexcept;

    double sampleRate = 48000.0;
    Fft fft;
    int frameSize = 1024;
    int grainSize = 512;
    int smoothingBins = 5;
    float powerScale = 1.0f;

    std::vector<float> history; // circular, frameSize
    int historyIndex = 0;
    std::vector<float> analysisWindow, grainWindow;
    std::vector<std::complex<float>> spectrum;
    std::vector<double> cumulative; // running sums of the power spectrum
    std::vector<float> overlap;     // circular, frameSize: grains still to be played
    int overlapIndex = 0;
    float untilGrain = 0.0f; // samples
    float period = 400.0f;
    bool silent = true; // the last grain was made from a silent frame
};

} // namespace vel::effects
