/*
 * Implements the shared plug-in base. The constructor turns each table entry into a host parameter
 * and keeps raw pointers to them in table order, while the AudioProcessor owns them. prepareToPlay
 * asks the effect for its latency and records the rate. processBlock feeds the effect chunks no
 * larger than the prepared size, using at most two channels. Saved state round-trips plain
 * parameter values through EffectState. After applying a state, and from a timer started when the
 * effect reports settings-dependent latency, the latency is reported again. A mutex keeps those
 * reports and prepare from overlapping.
 */
#include "VoiceEffectProcessor.h"

#include "EffectState.h"
#include "VoiceEffectEditor.h"

namespace vel::effects
{
namespace
{
juce::String formatValue (const ParameterSpec& spec, float value)
{
    const float magnitude = std::abs (value);
    // Decimals shrink as the value grows: 3.456 dB shows as "3.46 dB", 12.34 as "12.3", 250 Hz as
    // "250 Hz"; any step of 1 or more shows whole numbers.
    const int decimals = spec.step >= 1.0f ? 0 : magnitude >= 100.0f ? 0 : magnitude >= 10.0f ? 1 : 2;
    auto text = juce::String (value, decimals);
    // An empty unit string adds no trailing space.
    return *spec.unit != 0 ? text + " " + spec.unit : text;
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterSpec& spec)
{
    // Every parameter is registered under version 1 of its table id.
    const juce::ParameterID id{spec.id, 1};
    switch (spec.kind)
    {
        case ParameterKind::choice:
        {
            juce::StringArray names;
            for (const char* choice : spec.choices)
                names.add (choice);
            return std::make_unique<juce::AudioParameterChoice> (id, spec.name, names, int (spec.defaultValue));
        }
        case ParameterKind::toggle:
            return std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue >= 0.5f);
        case ParameterKind::continuous:
            break;
    }
    juce::NormalisableRange<float> range (spec.minimum, spec.maximum, spec.step);
    // Only a centre strictly inside the range skews it, so the default centre of 0 leaves a range
    // starting at 0 linear.
    if (spec.centre > spec.minimum && spec.centre < spec.maximum)
        range.setSkewForCentre (spec.centre);
    return std::make_unique<juce::AudioParameterFloat> (
        id, spec.name, range, spec.defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (spec.unit).withStringFromValueFunction (
            [&spec] (float value, int) { return formatValue (spec, value); }));
}
} // namespace

VoiceEffectProcessor::VoiceEffectProcessor (const EffectDescription& d)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      description (d)
{
    for (const auto& spec : description.parameters)
    {
        auto parameter = makeParameter (spec);
        parameters.push_back (parameter.get());
        // Ownership passes to the AudioProcessor; the pointer kept in parameters is only for
        // lookup by index.
        addParameter (parameter.release());
    }
}

VoiceEffectProcessor::~VoiceEffectProcessor()
{
    // The timer was only ever started when latencyWatched is set, so without it there is nothing
    // to stop or wait for.
    if (!latencyWatched)
        return;
    latencyWatch.stopTimer();
    // A host may delete the plug-in on another thread than the one that runs its timers: wait until
    // a callback that has already begun is over.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && !mm->isThisTheMessageThread())
    {
        const juce::MessageManagerLock waitForTheTimer;
    }
}

float VoiceEffectProcessor::getParameterValue (int index) const noexcept
{
    auto& parameter = *parameters[size_t (index)];
    // The host stores a normalised 0..1 value; converting it back gives plain units, for example
    // the index of a choice.
    return parameter.convertFrom0to1 (parameter.getValue());
}

void VoiceEffectProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The size is clamped to at least 1 so the chunk loop in processBlock always advances.
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    const int channels = juce::jmax (1, getTotalNumInputChannels());
    const int latency = prepareEffect (sampleRate, preparedBlockSize, channels);
    {
        // The latency and the rate are published under one lock, so a timer report can never pair
        // a new latency with an old rate, or the reverse.
        const std::lock_guard<std::mutex> lock (latencyReport);
        setLatencySamples (latency);
        preparedRate.store (sampleRate);
    }
    // The timer only runs for effects whose latency depends on their settings, and it polls every
    // 100 ms.
    if (settingsLatency (sampleRate))
    {
        latencyWatched = true;
        latencyWatch.startTimer (100);
    }
}

void VoiceEffectProcessor::releaseResources()
{
    latencyWatch.stopTimer();
    // A zero rate makes reportSettingsLatency do nothing until the next prepare.
    preparedRate.store (0.0);
}

void VoiceEffectProcessor::reportSettingsLatency()
{
    const std::lock_guard<std::mutex> lock (latencyReport);
    if (const double rate = preparedRate.load(); rate > 0.0)
        if (const auto latency = settingsLatency (rate))
            setLatencySamples (*latency);
}

void VoiceEffectProcessor::reset()
{
    resetEffect();
}

bool VoiceEffectProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    // Inputs and outputs must match and be mono or stereo: mono in and mono out is accepted,
    // stereo in and mono out is refused.
    return in == layouts.getMainOutputChannelSet() &&
           (in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono());
}

void VoiceEffectProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int channels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels());
    // Hosts are not supposed to exceed the prepared size, but some do; the effect only ever sees
    // blocks it was prepared for.
    auto* const* data = buffer.getArrayOfWritePointers();
    // For example, with a prepared size of 512, a 1200-sample buffer is processed as chunks of
    // 512, 512 and 176.
    for (int start = 0; start < buffer.getNumSamples(); start += preparedBlockSize)
    {
        float* chunk[2] = {};
        // No more than the first two channels reach the effect; unused chunk entries stay null.
        for (int c = 0; c < juce::jmin (channels, 2); ++c)
            chunk[c] = data[c] + start;
        processEffect (chunk, juce::jmin (channels, 2), juce::jmin (preparedBlockSize, buffer.getNumSamples() - start));
    }
}

juce::AudioProcessorEditor* VoiceEffectProcessor::createEditor()
{
    return new VoiceEffectEditor (*this);
}

void VoiceEffectProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    std::vector<float> values;
    // Values are collected in table order, matching what writeEffectState expects.
    for (int i = 0; i < getNumEffectParameters(); ++i)
        values.push_back (getParameterValue (i));
    const auto block = writeEffectState (description, values);
    destData.replaceAll (block.data(), block.size());
}

void VoiceEffectProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    // A refused block returns without touching any parameter, so the current settings stay whole.
    const auto values = readEffectState (description, {static_cast<const std::uint8_t*> (data), size_t (sizeInBytes)});
    if (!values)
        return;
    for (int i = 0; i < getNumEffectParameters(); ++i)
    {
        auto& parameter = getEffectParameter (i);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 ((*values)[size_t (i)]));
    }
    // Hosts often apply a state after prepareToPlay, so the latency is recomputed from the newly
    // set parameters.
    reportSettingsLatency();
}

} // namespace vel::effects
