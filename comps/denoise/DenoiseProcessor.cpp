// Audio thread rules for this file: processBlock allocates nothing, takes no lock and never waits.
// Parameter values are read from JUCE's atomic parameter storage once per block; the reducers
// belong to the audio thread. prepareToPlay and reset run while the host holds processing.
#include "DenoiseProcessor.h"

#include "DenoiseEditor.h"
#include "DenoiseState.h"

#include <algorithm>

namespace vel::denoise
{
namespace
{
// Builds the parameter for one index, taking its default from defaultParameterValues; a switch
// starts on when its normalised default is at least 0.5.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (int index)
{
    const auto id = [] (const char* name) { return juce::ParameterID{name, 1}; };
    const auto fraction = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
        [] (float v, int) { return juce::String (juce::roundToInt (v * 100.0f)) + " %"; });
    const auto& defaults = defaultParameterValues;
    switch (index)
    {
        case enabledIndex:
            return std::make_unique<juce::AudioParameterBool> (id ("enabled"), "Enabled",
                                                               defaults[enabledIndex] >= 0.5f);
        case keyboardIndex:
            return std::make_unique<juce::AudioParameterFloat> (id ("keyboard"), "Keyboard suppression",
                                                                juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                defaults[keyboardIndex], fraction);
        case lowCutIndex:
            return std::make_unique<juce::AudioParameterBool> (id ("lowcut"), "Low cut", defaults[lowCutIndex] >= 0.5f);
        // Output gain is ranged in dB from -12 to +12 with 0 dB as default, which normalises to
        // 0.5 and so matches defaults[outputGainIndex]; settingsFrom maps it back as (2v - 1) *
        // 12.
        case outputGainIndex:
            return std::make_unique<juce::AudioParameterFloat> (
                id ("output"), "Output gain", juce::NormalisableRange<float> (-maxOutputGainDb, maxOutputGainDb), 0.0f,
                juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (
                    [] (float db, int) { return juce::String (db, 1) + " dB"; }));
        case listenIndex:
            return std::make_unique<juce::AudioParameterBool> (id ("listen"), "Listen to removed noise",
                                                               defaults[listenIndex] >= 0.5f);
        case freezeIndex:
            return std::make_unique<juce::AudioParameterBool> (id ("freeze"), "Freeze noise profile",
                                                               defaults[freezeIndex] >= 0.5f);
        case thresholdIndex:
            return std::make_unique<juce::AudioParameterFloat> (id ("threshold"), "Threshold",
                                                                juce::NormalisableRange<float> (0.0f, 1.0f),
                                                                defaults[thresholdIndex], fraction);
        // strengthIndex, the last index, lands here, as would any index outside the enum.
        default:
            break;
    }
    return std::make_unique<juce::AudioParameterFloat> (
        id ("strength"), "Strength", juce::NormalisableRange<float> (0.0f, 1.0f), defaults[strengthIndex], fraction);
}
} // namespace

DenoiseProcessor::DenoiseProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // The raw pointer is kept before ownership passes to addParameter, so parameters holds the
    // very objects the host sees, in ParameterIndex order.
    for (int i = 0; i < numParameters; ++i)
    {
        auto parameter = makeParameter (i);
        parameters[(size_t) i] = parameter.get();
        addParameter (parameter.release());
    }
}

ParameterValues DenoiseProcessor::getParameterValues() const
{
    // getValue gives the normalised 0..1 value, the form settingsFrom and the saved state both
    // use.
    ParameterValues values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameters[i]->getValue();
    return values;
}

void DenoiseProcessor::prepareToPlay (double sampleRate, int)
{
    // Hosts only offer real rates, but a wrong one must not take the host down: fall back to 48 kHz.
    const double rate = sampleRate >= 8000.0 && sampleRate <= 768000.0 ? sampleRate : 48000.0;
    const auto settings = settingsFrom (getParameterValues());
    for (auto& channel : channels)
    {
        channel.denoiser.setSettings (settings);
        channel.denoiser.prepare (rate);
        channel.silentSamples = 0;
    }
    // Latency is taken from the first reducer; both were just prepared with the same rate and
    // settings.
    setLatencySamples (channels[0].denoiser.latencySamples());
}

// Clears each reducer's history and the silence count, so the second channel runs again from the
// next block on.
void DenoiseProcessor::reset()
{
    for (auto& channel : channels)
    {
        channel.denoiser.reset();
        channel.silentSamples = 0;
    }
}

bool DenoiseProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    // Mono or stereo, the same on both sides; processBlock runs one reducer per channel, and there
    // are two.
    return in == layouts.getMainOutputChannelSet() &&
           (in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono());
}

void DenoiseProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    // Settings are rebuilt from the parameters on each block, so a change takes effect at the next
    // block boundary.
    const auto settings = settingsFrom (getParameterValues());

    // Capped at the two reducers, so a buffer with more channels leaves the extra ones as they
    // came.
    const int numChannels = std::min (buffer.getNumChannels(), (int) channels.size());
    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = channels[(size_t) c];
        float* samples = buffer.getWritePointer (c);
        channel.denoiser.setSettings (settings);

        // Channel 0 always runs; only the second channel can be skipped.
        if (c > 0)
        {
            const bool silent = std::all_of (samples, samples + numSamples, [] (float s) { return s == 0.0f; });
            // The count stops at 2^30 so long silence cannot overflow int. With 240-sample blocks
            // and a settleSamples of 1000, the skip needs more than 1240, so the sixth silent
            // block (1440) is the first one skipped.
            channel.silentSamples = silent ? std::min (channel.silentSamples + numSamples, 1 << 30) : 0;
            // Once the reducer has run out its own buffers on silence, skipping it changes nothing.
            if (silent && channel.silentSamples > channel.denoiser.settleSamples() + numSamples)
                continue;
        }
        channel.denoiser.process (samples, numSamples);
    }
    // Only the first channel feeds the meter; relaxed order is enough because the editor reads
    // this one float and nothing else depends on it.
    reductionDb.store (channels[0].denoiser.reductionDb(), std::memory_order_relaxed);
}

juce::AudioProcessorEditor* DenoiseProcessor::createEditor()
{
    return new DenoiseEditor (*this);
}

void DenoiseProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Saves the normalised values, the same form setStateInformation hands back through
    // setValueNotifyingHost.
    const auto block = writeDenoiseState (getParameterValues());
    destData.replaceAll (block.data(), block.size());
}

void DenoiseProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Null or empty data leaves every parameter as it is.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto values = readDenoiseState ({static_cast<const std::uint8_t*> (data), size_t (sizeInBytes)});
    // readDenoiseState refuses the whole block on any failed check, so parameters are never
    // half-restored.
    if (!values)
        return;
    // setValueNotifyingHost takes normalised values, and readDenoiseState has already held each
    // one to 0..1.
    for (size_t i = 0; i < values->size(); ++i)
        parameters[i]->setValueNotifyingHost ((*values)[i]);
}

} // namespace vel::denoise

// The function the JUCE plug-in wrappers call to create each instance; the caller owns the
// returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vel::denoise::DenoiseProcessor();
}
