// What the device and manager tests share: the message loop they wait on, and an audio callback
// that records what it was given and writes a fixed value to every output.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace vel::testing
{

// Runs the message loop (timers, async updates) until the condition holds or the time is up.
bool runMessagesUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit);
void runMessagesFor (std::chrono::milliseconds time);

class RecordingCallback : public juce::AudioIODeviceCallback
{
public:
    explicit RecordingCallback (float outputValue = 0.0f) : written (outputValue) {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        lastInputs = numInputs;
        lastOutputs = numOutputs;
        lastSamples = numSamples;
        for (int c = 0; c < 4; ++c)
            firstInputSample[c] = c < numInputs && inputs[c] != nullptr ? inputs[c][numSamples - 1] : -99.0f;
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    outputs[c][i] = written;
        ++blocks;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        ++starts;
        startRate = device->getCurrentSampleRate();
    }
    void audioDeviceStopped() override { ++stops; }

    const float written;
    std::atomic<int> blocks{0}, starts{0}, stops{0};
    std::atomic<int> lastInputs{0}, lastOutputs{0}, lastSamples{0};
    std::atomic<float> firstInputSample[4]{};
    std::atomic<double> startRate{0};
};

} // namespace vel::testing
