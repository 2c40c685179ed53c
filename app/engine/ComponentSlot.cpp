/*
 * Owns one plug-in instance and runs audio through it, so every user of the slot shares that
 * instance. Filling the slot sizes a scratch buffer on the message thread, prepareToPlay then
 * publishes a piece limit through an atomic, and processBlock reads that limit on the audio thread
 * and splits the caller's block into pieces of at most that length. A limit of 0 makes
 * processBlock return at once, and setInstance resets the limit to 0. A newly filled slot
 * therefore passes audio through unchanged until prepareToPlay has run.
 */
#include "ComponentSlot.h"

namespace vel::engine
{

ComponentSlot::ComponentSlot() = default;

ComponentSlot::~ComponentSlot() = default;

void ComponentSlot::setInstance (std::unique_ptr<juce::AudioPluginInstance> newInstance, juce::PluginDescription shown)
{
    // The limit drops to 0 before the held instance is deleted, so processBlock returns early
    // instead of using it. It stays 0 until prepareToPlay runs for the new instance.
    pieceLimit.store (0);
    instance.reset();
    instanceChannels = 0;
    // An empty slot keeps a default description, whatever was passed as shown.
    shownDescription = newInstance != nullptr ? std::move (shown) : juce::PluginDescription();

    if (newInstance == nullptr)
    {
        work.setSize (0, 0);
        return;
    }

    // The wider side of the instance decides the channel count: 2 in and 2 out gives 2, and 1 in
    // and 2 out also gives 2.
    instanceChannels = juce::jmax (newInstance->getTotalNumInputChannels(), newInstance->getTotalNumOutputChannels());
    // The scratch buffer is sized here, on the message thread, at maxBlockSize samples with at
    // least 1 channel. processPiece only ever copies into it and never resizes it.
    work.setSize (juce::jmax (1, instanceChannels), maxBlockSize);
    instance = std::move (newInstance);
}

void ComponentSlot::prepareToPlay (double sampleRate, int blockSize)
{
    if (instance == nullptr)
        return;

    // While the instance is prepared for a smaller size, pieces must already be no longer than that.
    const int newLimit = juce::jlimit (0, maxBlockSize, blockSize);
    // The limit is first lowered to the smaller of the old and new sizes, so no piece longer than
    // either is handed over while the instance is being prepared. For example, going from 512 to
    // 256 uses 256 during the prepare. Going from 256 to 512 keeps 256 until the prepare returns,
    // and only then moves to 512.
    pieceLimit.store (juce::jmin (pieceLimit.load(), newLimit));
    instance->prepareToPlay (sampleRate, blockSize);
    // A blockSize of 0 or less clamps to 0, which leaves processBlock passing blocks through
    // unchanged.
    pieceLimit.store (newLimit);
}

void ComponentSlot::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const int limit = pieceLimit.load (std::memory_order_relaxed);
    if (instance == nullptr || limit <= 0 || instanceChannels <= 0)
        return;

    const int numSamples = buffer.getNumSamples();
    // For example, 1200 samples with a limit of 512 are processed as pieces of 512 (from 0), 512
    // (from 512) and 176 (from 1024). Every piece is given the same midi buffer.
    for (int start = 0; start < numSamples; start += limit)
        processPiece (buffer, start, juce::jmin (limit, numSamples - start), midi);
}

void ComponentSlot::processPiece (juce::AudioBuffer<float>& buffer, int start, int length,
                                  juce::MidiBuffer& midi) noexcept
{
    // A view of up to 32 channels refers to the caller's memory without allocating.
    if (buffer.getNumChannels() >= instanceChannels)
    {
        // The view covers the caller's first instanceChannels channels from sample start onward.
        // Any further channels of the caller stay untouched.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), instanceChannels, start, length);
        instance->processBlock (piece, midi);
        return;
    }

    // Fewer channels than the component has (the mono microphone): the missing ones are silence,
    // and only the caller's own channels come back.
    const int ownChannels = buffer.getNumChannels();
    // Example: a mono block with a 2-channel instance. Channel 0 is copied into the scratch buffer
    // and channel 1 is cleared. The length is at most the piece limit, which never exceeds the
    // scratch buffer's size.
    for (int ch = 0; ch < instanceChannels; ++ch)
    {
        if (ch < ownChannels)
            work.copyFrom (ch, 0, buffer, ch, start, length);
        else
            work.clear (ch, 0, length);
    }

    juce::AudioBuffer<float> piece (work.getArrayOfWritePointers(), instanceChannels, 0, length);
    instance->processBlock (piece, midi);

    // Only the caller's own channels are copied back, so whatever the instance writes to the extra
    // channels is dropped.
    for (int ch = 0; ch < ownChannels; ++ch)
        buffer.copyFrom (ch, start, work, ch, 0, length);
}

juce::AudioProcessorParameter* ComponentSlot::getParameter (int index) const
{
    if (instance == nullptr)
        return nullptr;

    const auto& parameters = instance->getParameters();
    // An index that is negative, or at or past the parameter count, gives nullptr.
    return juce::isPositiveAndBelow (index, parameters.size()) ? parameters[index] : nullptr;
}

bool ComponentSlot::setParameterValue (int index, float value)
{
    auto* parameter = getParameter (index);
    if (parameter == nullptr)
        return false;

    // The value goes straight to the parameter. It is not clamped here, and no host is notified.
    parameter->setValue (value);
    return true;
}

void ComponentSlot::getStateInformation (juce::MemoryBlock& destData)
{
    if (instance != nullptr)
        instance->getStateInformation (destData);
}

void ComponentSlot::setStateInformation (const void* data, int sizeInBytes)
{
    if (instance != nullptr)
        instance->setStateInformation (data, sizeInBytes);
}

} // namespace vel::engine
