// VT-MP, the fifteen-band graphic equaliser of the headset's music path.
#pragma once

#include "GraphicEq.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vel::eq
{

// The plugin processor owns fifteen band gain parameters and the GraphicEq, and its saved state is
// the slider gains.
class EqProcessor : public juce::AudioProcessor
{
public:
    EqProcessor();

    // There is no bounds check, so band must be in 0..numBands-1.
    juce::AudioParameterFloat& getBand (int band) const { return *bands[size_t (band)]; }
    // Returns the current parameter values in dB, lowest band first.
    BandGains getSliderGains() const;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "VT-MP"; }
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
    // The pointers do not own the parameters, which the AudioProcessor owns after addParameter.
    std::array<juce::AudioParameterFloat*, numBands> bands{};
    GraphicEq eq;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqProcessor)
};

} // namespace vel::eq
