/*
 * Analyses and resynthesises the robot voice one sample at a time. process stores each input
 * sample in a circular history, counts down to the next grain, and plays out a circular overlap
 * buffer. makeGrain reads the whole history and adds each new pulse into that overlap buffer.
 * prepare must run first: it sizes every buffer, and frameSize is a power of two so that the index
 * masks wrap. listen keeps the history current while the robot is not heard.
 */
#include "RobotVoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects
{

int RobotVoice::frameSizeFor (double rate) noexcept
{
    // Doubles from 256 until the frame spans 20 ms: at 48 kHz 960 samples are needed, so 256, 512,
    // 1024.
    int size = 256;
    while (size < int (0.02 * rate))
        size *= 2;
    return size;
}

int RobotVoice::latencySamplesFor (double rate) noexcept
{
    const int frame = frameSizeFor (rate);
    // A quarter frame plus a third of a grain, with integer division: at 48 kHz 256 + 512 / 3 =
    // 256 + 170 = 426 samples.
    return frame / 4 + (frame / 2) / 3;
}

void RobotVoice::prepare (double rate)
{
    sampleRate = rate;
    frameSize = frameSizeFor (sampleRate);
    grainSize = frameSize / 2;
    // 250 Hz expressed in bins, at least one: round (250 × 1024 / 48000) = 5 bins on each side.
    smoothingBins = std::max (1, int (std::lround (smoothingHz * frameSize / sampleRate)));
    fft.prepare (frameSize);

    analysisWindow.resize (size_t (frameSize));
    double energy = 0.0;
    for (int n = 0; n < frameSize; ++n)
    {
        analysisWindow[size_t (n)] = float (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * n / frameSize));
        energy += double (analysisWindow[size_t (n)]) * analysisWindow[size_t (n)];
    }
    // The Hann window's energy is 3/8 of frameSize (384 for 1024); its reciprocal relates the
    // windowed spectrum's power to power per sample in makeGrain.
    powerScale = float (1.0 / energy);
    grainWindow.resize (size_t (grainSize));
    for (int n = 0; n < grainSize; ++n)
        grainWindow[size_t (n)] = float (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * n / grainSize));

    history.assign (size_t (frameSize), 0.0f);
    overlap.assign (size_t (frameSize), 0.0f);
    spectrum.assign (size_t (frameSize), {});
    // One more than bins 0..half, since cumulative[k + 1] holds the sum up to and including bin k.
    cumulative.assign (size_t (frameSize / 2 + 2), 0.0);
    reset();
}

void RobotVoice::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    historyIndex = overlapIndex = 0;
    untilGrain = 0.0f;
    silent = true;
}

void RobotVoice::listen (const float* input, int numSamples) noexcept
{
    const int mask = frameSize - 1;
    for (int n = 0; n < numSamples; ++n)
    {
        history[size_t (historyIndex)] = input[n];
        historyIndex = (historyIndex + 1) & mask;
        // Clears each slot as process would after playing it, so grains left from before are not
        // heard when process resumes.
        overlap[size_t (overlapIndex)] = 0.0f;
        overlapIndex = (overlapIndex + 1) & mask;
    }
    // Makes the next grain due at once, on the first sample of the next process call.
    untilGrain = 0.0f;
}

void RobotVoice::process (const float* input, float* output, int numSamples, float pitchHz) noexcept
{
    const int mask = frameSize - 1;
    // At 48 kHz a 120 Hz robot gives 400 samples; pitches below 40 Hz are held at 1200 samples.
    period = float (sampleRate) / std::max (minimumPitch, pitchHz);
    for (int n = 0; n < numSamples; ++n)
    {
        // input[n] is read before output[n] is written, which is what lets output alias input.
        history[size_t (historyIndex)] = input[n];
        historyIndex = (historyIndex + 1) & mask;

        untilGrain -= 1.0f;
        // A voice coming out of silence drops the running countdown and sets its first grain a
        // quarter frame away, 256 samples at 48 kHz.
        if (silent && std::abs (input[n]) > silenceLevel)
        {
            silent = false;
            untilGrain = float (frameSize / 4);
        }
        if (untilGrain <= 0.0f)
        {
            // untilGrain is at or below zero here, so it tells how far past due the grain is;
            // adding the period afterwards carries that fraction on to the next grain.
            makeGrain (untilGrain);
            untilGrain += period;
        }
        // The new grain was written from this very slot, so its pulse centre plays half a grain
        // later.
        output[n] = overlap[size_t (overlapIndex)];
        overlap[size_t (overlapIndex)] = 0.0f;
        overlapIndex = (overlapIndex + 1) & mask;
    }
}

void RobotVoice::makeGrain (float offset) noexcept
{
    const int mask = frameSize - 1;
    const int half = frameSize / 2;
    for (int n = 0; n < frameSize; ++n)
        spectrum[size_t (n)] = {history[size_t ((historyIndex + n) & mask)] * analysisWindow[size_t (n)], 0.0f};
    fft.forward (spectrum.data());

    cumulative[0] = 0.0;
    for (int k = 0; k <= half; ++k)
        cumulative[size_t (k + 1)] = cumulative[size_t (k)] + double (std::norm (spectrum[size_t (k)]));

    // Power per grain = power of the input over one period.
    const float scale = std::sqrt (period * powerScale);
    spectrum[0] = {};
    spectrum[size_t (half)] = {};
    for (int k = 1; k < half; ++k)
    {
        const int low = std::max (0, k - smoothingBins), high = std::min (half, k + smoothingBins);
        // Averages up to 2 × smoothingBins + 1 bins, clipped at DC and Nyquist: for k = 2 with 5
        // bins that is bins 0..7, 8 bins, in one subtraction.
        const double power = (cumulative[size_t (high + 1)] - cumulative[size_t (low)]) / (high - low + 1);
        // Zero phase, moved by the grain's fractional offset so that the train stays exactly periodic.
        const auto value =
            std::polar (float (std::sqrt (power)) * scale, float (-2.0 * std::numbers::pi * k * offset / frameSize));
        spectrum[size_t (k)] = value;
        // The conjugate mirror makes the inverse transform real.
        spectrum[size_t (frameSize - k)] = std::conj (value);
    }
    fft.inverse (spectrum.data());

    // A zero-phase pulse gathers a whole period's energy into a few samples; at low robot pitches
    // that would peak far above the voice it came from. Such grains are scaled down to peak at most
    // 3 dB above the input's peak over the frame (the robot is then a little quieter in power).
    float inputPeak = 0.0f;
    for (float x : history)
        inputPeak = std::max (inputPeak, std::abs (x));
    // Silence is judged over the whole frame, so a later loud sample restarts the train in
    // process.
    silent = inputPeak <= silenceLevel;
    // A zero-phase pulse is centred at sample 0, so its value there stands for its peak.
    const float grainPeak = std::abs (spectrum[0].real());
    const float allowed = peakAllowance * inputPeak;
    // For a silent frame allowed is zero, so any nonzero grain is scaled to nothing.
    const float cap = grainPeak > allowed ? allowed / grainPeak : 1.0f;

    for (int j = 0; j < grainSize; ++j)
    {
        // m runs from -grainSize/2 to grainSize/2 - 1. Negative times wrap to the end of the
        // inverse, so the pulse centred at 0 lands mid-window.
        const int m = j - grainSize / 2;
        overlap[size_t ((overlapIndex + j) & mask)] +=
            spectrum[size_t ((m + frameSize) & mask)].real() * grainWindow[size_t (j)] * cap;
    }
}

} // namespace vel::effects
