// The device manager's audio block: one call per buffer switch of the headset's driver, on its
// streaming thread.
//
// Rules of this path:
//   - It holds the manager's audio-callback lock from the first step to the last. Adding and
//     removing callbacks and the device's start and stop notifications take the same lock on the
//     message thread, so a callback is never called while it is being registered or removed.
//   - It allocates nothing in steady state: a work buffer is resized only when a block is larger
//     (or has more channels) than any before, and reuses its memory otherwise.
//   - The three switches are read once per stage; a change takes effect at the next stage.
//   - The noise reducer and the equaliser are called only here, under the lock.
#include "ComponentSlots.h"
#include "SpecialAudioMgr.h"

namespace vel::engine
{

namespace
{
void copySamples (float* destination, const float* source, int numSamples) noexcept
{
    if (source != nullptr)
        juce::FloatVectorOperations::copy (destination, source, numSamples);
    else
        juce::FloatVectorOperations::clear (destination, numSamples);
}
} // namespace

void SpecialAudioMgr::audioBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                  int numSamples, const juce::AudioIODeviceCallbackContext& context) noexcept
{
    // 1. The lock, for the whole block.
    const juce::ScopedLock sl (audioCallbackLock);

    const bool allChannels = numInputs >= deviceChannels && numOutputs >= deviceChannels;

    // The callbacks read graphInput in place of the device's inputs: channel 0 is the microphone
    // when the microphone stage runs, every other channel is silence. It holds a channel for each
    // device input the callbacks are told about, and at least numSamples samples.
    if (graphInput.getNumSamples() < numSamples || graphInput.getNumChannels() < numInputs)
        graphInput.setSize (juce::jmax (deviceChannels, numInputs, graphInput.getNumChannels()),
                            juce::jmax (numSamples, graphInput.getNumSamples()), false, true, false);

    // 2. The microphone stage.
    if (allChannels)
    {
        micBuffer.setSize (1, numSamples, false, false, true);
        copySamples (micBuffer.getWritePointer (0), inputs[0], numSamples);

        if (micDenoiseEnabled.load (std::memory_order_relaxed))
            micDenoiser->processBlock (micBuffer, processorMidi);

        copySamples (graphInput.getWritePointer (0), micBuffer.getReadPointer (0), numSamples);
    }
    else
    {
        graphInput.clear (0, 0, numSamples);
    }

    // 3. The callbacks and the stereo stage.
    if (!callbacks.isEmpty())
    {
        const juce::AudioProcessLoadMeasurer::ScopedTimer timer (loadMeasurer, numSamples);

        tempBuffer.setSize (juce::jmax (1, numOutputs), juce::jmax (1, numSamples), false, false, true);
        const auto* const* graphChannels = graphInput.getArrayOfReadPointers();

        callbacks.getUnchecked (0)->audioDeviceIOCallbackWithContext (graphChannels, numInputs, outputs, numOutputs,
                                                                      numSamples, context);

        auto* const* tempChannels = tempBuffer.getArrayOfWritePointers();
        for (int i = callbacks.size(); --i > 0;)
        {
            callbacks.getUnchecked (i)->audioDeviceIOCallbackWithContext (graphChannels, numInputs, tempChannels,
                                                                          numOutputs, numSamples, context);
            for (int channel = 0; channel < numOutputs; ++channel)
                if (auto* source = tempChannels[channel])
                    if (auto* destination = outputs[channel])
                        juce::FloatVectorOperations::add (destination, source, numSamples);
        }

        // The stereo stage: the Windows playback to the headphones, in place of whatever the
        // callbacks wrote to outputs 2-3.
        if (stereoPassThrough.load (std::memory_order_relaxed) && allChannels)
        {
            stereoBuffer.setSize (2, numSamples, false, false, true);
            copySamples (stereoBuffer.getWritePointer (0), inputs[2], numSamples);
            copySamples (stereoBuffer.getWritePointer (1), inputs[3], numSamples);

            auto& equaliser = getEqualiserSlot();
            if (stereoEffectEnabled.load (std::memory_order_relaxed) && equaliser.isLoaded())
                equaliser.processBlock (stereoBuffer, processorMidi);

            if (outputs[2] != nullptr)
                copySamples (outputs[2], stereoBuffer.getReadPointer (0), numSamples);
            if (outputs[3] != nullptr)
                copySamples (outputs[3], stereoBuffer.getReadPointer (1), numSamples);
        }
    }
    else
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);
    }
    // 4. The lock is released on the way out.
}

} // namespace vel::engine
