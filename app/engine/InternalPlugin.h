// Makes a built-in processor look like a hosted plug-in to the graph: the graph and its editor deal
// in plug-in instances with descriptions. Every processor operation goes to the inner processor,
// which the wrapper owns.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vel::engine
{

class InternalPlugin : public juce::AudioPluginInstance
{
public:
    // Takes ownership of a processor that must not be null: its buses are read in the initialiser
    // before it is stored.
    explicit InternalPlugin (std::unique_ptr<juce::AudioProcessor> inner);
    ~InternalPlugin() override;

    // The wrapped processor, which lives as long as this wrapper does.
    juce::AudioProcessor& getInner() const noexcept { return *inner; }

    void fillInPluginDescription (juce::PluginDescription& description) const override;

    const juce::String getName() const override;
    juce::StringArray getAlternateDisplayNames() const override;

    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    bool canAddBus (bool isInput) const override;
    bool canRemoveBus (bool isInput) const override;
    bool supportsDoublePrecisionProcessing() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool supportsMPE() const override;
    bool isMidiEffect() const override;
    void reset() override;
    // Marks the wrapper and the inner processor alike.
    void setNonRealtime (bool isNonRealtime) noexcept override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void getCurrentProgramStateInformation (juce::MemoryBlock& destData) override;
    void setCurrentProgramStateInformation (const void* data, int sizeInBytes) override;

    void numChannelsChanged() override;
    void numBusesChanged() override;
    void processorLayoutsChanged() override;

protected:
    // Accepts a layout only when its bus counts match the inner processor's, and then only if the
    // inner processor accepts that layout too.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

private:
    // Static because it runs in the base-class initialiser, before `inner` is set.
    static BusesProperties busesOf (const juce::AudioProcessor& processor);

    // Owned, and destroyed together with the wrapper.
    std::unique_ptr<juce::AudioProcessor> inner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};

} // namespace vel::engine
