/*
 * Implements the gain fixture: one stereo input bus and one stereo output bus, a count of
 * prepareToPlay calls with the last rate and block size, and a processBlock that scales every
 * channel by the fixed gain while tracking the largest block it was handed.
 */
#include "FixtureInstance.h"

namespace vel::testing
{

GainInstance::GainInstance (float gainToApply)
    : juce::AudioPluginInstance (BusesProperties()
                                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      gain (gainToApply)
{
}

void GainInstance::fillInPluginDescription (juce::PluginDescription& description) const
{
    description.name = getName();
    description.pluginFormatName = "Test";
    description.numInputChannels = description.numOutputChannels = 2;
}

void GainInstance::prepareToPlay (double sampleRate, int blockSize)
{
    ++prepares;
    preparedRate = sampleRate;
    preparedBlockSize = blockSize;
}

void GainInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Takes the larger of the stored and current sizes, so a smaller block never lowers the
    // recorded maximum.
    largestBlock = juce::jmax (largestBlock.load(), buffer.getNumSamples());
    buffer.applyGain (gain);
}

} // namespace vel::testing
