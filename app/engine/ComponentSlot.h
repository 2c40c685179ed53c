// One process-wide place for a component plug-in instance. Whoever processes audio through a
// component goes through its slot, so the instance is loaded once however many users it has.
//
// The components are stereo (2 in, 2 out) and are prepared for blocks of at most 512 samples, but
// their users hand them mono microphone blocks and, at times, larger blocks. A hosted VST3 instance
// set up for stereo silences a 1-channel block, and a VST3 plug-in may not be given more samples
// than it was prepared for. So processBlock runs such blocks through a 2-channel work buffer that
// the slot allocates when the instance is put in, in pieces no longer than the prepared size. Each
// block is processed in place as its caller sees it.
//
// Audio thread rules: processBlock allocates nothing and takes no lock of its own (the hosted
// instance serialises its process and prepare calls itself). The instance is put in and taken out
// only on the message thread, at start-up and shut-down, while no audio flows through it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace vel::engine
{

class ComponentSlot
{
public:
    ComponentSlot();
    ~ComponentSlot();

    // The largest piece handed to the instance in one call, and the block size it is prepared for
    // at start-up.
    static constexpr int maxBlockSize = 512;

    // Takes ownership of the instance (or empties the slot with nullptr), deleting the one held.
    // The shown description is the component as the application shows and stores it.
    void setInstance (std::unique_ptr<juce::AudioPluginInstance> newInstance, juce::PluginDescription shown = {});
    void clear() { setInstance (nullptr); }

    juce::AudioPluginInstance* getInstance() const noexcept { return instance.get(); }
    bool isLoaded() const noexcept { return instance != nullptr; }

    const juce::PluginDescription& getShownDescription() const noexcept { return shownDescription; }

    // Message thread. Nothing when the slot is empty.
    void prepareToPlay (double sampleRate, int blockSize);

    // Audio thread. The block comes back processed in place, any length, 1 or more channels (the
    // component sees as many of them as it has). Empty slot or an instance not prepared yet: the
    // block passes unchanged.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;

    // The parameter with this index, or nullptr when the slot is empty or the instance has fewer.
    juce::AudioProcessorParameter* getParameter (int index) const;

    // setValue (no host notification) on the parameter; false when there is no such parameter.
    bool setParameterValue (int index, float value);

    // The state of the instance; nothing is written when the slot is empty.
    void getStateInformation (juce::MemoryBlock& destData);
    void setStateInformation (const void* data, int sizeInBytes);

private:
    void processPiece (juce::AudioBuffer<float>& buffer, int start, int length, juce::MidiBuffer& midi) noexcept;

    juce::PluginDescription shownDescription;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int instanceChannels = 0;
    juce::AudioBuffer<float> work;
    std::atomic<int> pieceLimit{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentSlot)
};

} // namespace vel::engine
