// The built-in processors that stand for a component: each names one component slot and passes
// its audio, preparation and state to the instance there. They hold nothing of their own, so they
// are cheap to create for every graph node, and every node of one kind shares the slot's settings.
// An empty slot makes them pass audio through and save an empty state.
#pragma once

#include "ComponentSlot.h"

namespace vel::engine
{

class ForwardingProcessor : public juce::AudioProcessor
{
public:
    ForwardingProcessor (const juce::String& name, const juce::AudioChannelSet& layout, ComponentSlot& target);

    ComponentSlot& getTarget() const noexcept { return target; }

    const juce::String getName() const override { return name; }

    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool hasEditor() const override { return true; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

private:
    const juce::String name;
    ComponentSlot& target;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ForwardingProcessor)
};

} // namespace vel::engine
