// Test fixtures for the engine's manager: a stereo plug-in instance that multiplies by a gain and
// records how it was prepared and the largest block it was handed, and a manager whose one device
// type makes its drivers through a scripted factory.
#pragma once

#include "FakeAsioDriver.h"
#include "MyASIOAudioIODeviceType.h"
#include "SpecialAudioMgr.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vel::testing
{

class GainInstance : public juce::AudioPluginInstance
{
public:
    explicit GainInstance (float gainToApply);

    void fillInPluginDescription (juce::PluginDescription& description) const override;
    const juce::String getName() const override { return "Gain"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    const float gain;
    std::atomic<int> prepares{0}, largestBlock{0};
    std::atomic<double> preparedRate{0};
    std::atomic<int> preparedBlockSize{0};
};

class FakeDriverManager : public engine::SpecialAudioMgr
{
public:
    explicit FakeDriverManager (std::shared_ptr<FakeDriverWorld> w) : world (std::move (w)) {}

    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        types.add (new engine::MyASIOAudioIODeviceType (fakeFactoryMaker (world)));
    }

private:
    std::shared_ptr<FakeDriverWorld> world;
};

} // namespace vel::testing
