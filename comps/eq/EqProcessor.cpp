// Audio thread rules for this file: processBlock allocates nothing, takes no lock and never waits.
// Parameter values are read from JUCE's atomic parameter storage; the design and the glide live in
// GraphicEq, which only the audio thread touches. prepareToPlay and reset run while the host holds
// processing, so they may rebuild it.
#include "EqProcessor.h"

#include "EqEditor.h"
#include "EqState.h"

namespace vel::eq
{

// Stereo in and out by default; isBusesLayoutSupported also allows mono.
EqProcessor::EqProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (int band = 0; band < numBands; ++band)
    {
        // IDs run "band0" to "band14" at parameter version 1, over -24..+24 dB with a 0 dB
        // default, shown with one decimal and "dB".
        auto parameter = std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID{"band" + juce::String (band), 1}, bandNames[size_t (band)],
            juce::NormalisableRange<float> (float (minGainDb), float (maxGainDb)), 0.0f,
            juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (
                [] (float db, int) { return juce::String (db, 1) + " dB"; }));
        // A non-owning pointer is kept for fast access, and ownership passes to the AudioProcessor
        // through addParameter.
        bands[size_t (band)] = parameter.get();
        addParameter (parameter.release());
    }
}

BandGains EqProcessor::getSliderGains() const
{
    BandGains gains{};
    for (int band = 0; band < numBands; ++band)
        gains[size_t (band)] = double (bands[size_t (band)]->get());
    return gains;
}

void EqProcessor::prepareToPlay (double sampleRate, int)
{
    // The targets are set before prepare, so prepare sees the current slider gains.
    eq.setTargets (getSliderGains());
    eq.prepare (sampleRate);
}

void EqProcessor::reset()
{
    eq.reset();
}

bool EqProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    // Input and output must match and be either mono or stereo.
    return in == layouts.getMainOutputChannelSet() &&
           (in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono());
}

void EqProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    // The targets are refreshed every block, so parameter changes reach the equaliser once per
    // block.
    eq.setTargets (getSliderGains());
    eq.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

juce::AudioProcessorEditor* EqProcessor::createEditor()
{
    return new EqEditor (*this);
}

void EqProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The state holds gains in dB rather than normalised values.
    const auto block = writeEqState (getSliderGains());
    destData.replaceAll (block.data(), block.size());
}

void EqProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto gains = readEqState ({static_cast<const std::uint8_t*> (data), size_t (sizeInBytes)});
    // A damaged or out-of-range state changes nothing, because readEqState checks every gain
    // before any parameter is set.
    if (!gains)
        return;
    for (int band = 0; band < numBands; ++band)
    {
        auto& parameter = getBand (band);
        // The values are set through the host, so the host, the editor and the next processBlock
        // all see them.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (float ((*gains)[size_t (band)])));
    }
}

} // namespace vel::eq

// JUCE's plugin entry point; the returned processor is owned by the caller.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vel::eq::EqProcessor();
}
