// VT-DN, the voice noise reducer of the headset's microphone path.
#pragma once

#include "DenoiseParameters.h"
#include "VoiceDenoiser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vel::denoise
{

class DenoiseProcessor : public juce::AudioProcessor
{
public:
    DenoiseProcessor();

    ParameterValues getParameterValues() const;
    // The first channel's reduction in dB over the last frame, for the editor's meter.
    float getReductionDb() const noexcept { return reductionDb.load (std::memory_order_relaxed); }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "VT-DN"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    // One reducer per channel. The second one only runs while its channel carries sound: the
    // microphone path is mono, and a silent second channel should cost nothing.
    struct Channel
    {
        VoiceDenoiser denoiser;
        int silentSamples = 0;
    };

    std::array<juce::RangedAudioParameter*, numParameters> parameters{};
    std::array<Channel, 2> channels;
    std::atomic<float> reductionDb{0.0f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DenoiseProcessor)
};

} // namespace vel::denoise
