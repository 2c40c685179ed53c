/*
 * Passes a built-in processor's preparation, audio and state calls straight to the component slot
 * it was built with; the processor holds only its name and a reference to that slot, which must
 * outlive it.
 */
#include "ForwardingProcessor.h"

namespace vel::engine
{

ForwardingProcessor::ForwardingProcessor (const juce::String& processorName, const juce::AudioChannelSet& layout,
                                          ComponentSlot& slot)
    : juce::AudioProcessor (BusesProperties().withInput ("Input", layout, true).withOutput ("Output", layout, true)),
      name (processorName), target (slot)
{
}

void ForwardingProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    target.prepareToPlay (sampleRate, blockSize);
}

void ForwardingProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    target.processBlock (buffer, midi);
}

void ForwardingProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    target.getStateInformation (destData);
}

void ForwardingProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    target.setStateInformation (data, sizeInBytes);
}

} // namespace vel::engine
