// The effect graph as the graph player renders it, with one addition: a change of effect is heard
// as a short fade to silence and a fade back in, never as a cut. Loading another effect clears the
// graph and builds it node by node while the audio thread keeps rendering; without the fades the
// voice would stop dead in mid-wave and the new effect would start the same way, two clicks louder
// than anything the voice itself does.
//
// The message thread asks for the fade-out and waits (briefly) until the audio thread has rendered
// it; after the change it asks for the fade-in, which first lets the new graph's delay pass in
// silence, so that the new effect's first sound is faded in too. Between the two the graph is
// silent: a voice changer never lets the unchanged voice through while it switches.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>

namespace vel::engine
{

class SwitchingGraph : public juce::AudioProcessorGraph
{
public:
    static constexpr double fadeSeconds = 0.005;

    // Message thread. Returns once the output has faded to silence, or at once when no block is
    // being rendered (nothing is playing, so nothing can click); never waits longer than `limit`.
    void fadeOutForChange (std::chrono::milliseconds limit = std::chrono::milliseconds (200));

    // Message thread. Silence for the graph's reported delay, then the fade back in.
    void fadeInAfterChange();

    // True once the fade-out asked for last has been rendered to the end.
    bool isFadedOut() const noexcept;

    // Asks for the fade-out without waiting: for a player that renders the blocks itself.
    void requestFadeOut() noexcept;

    void prepareToPlay (double sampleRate, int blockSize) override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& audio, juce::MidiBuffer& midi) override;

private:
    template <typename Sample>
    void applyFade (juce::AudioBuffer<Sample>& audio);

    // The message thread's requests, counted: an odd count asks for silence, an even one for sound.
    // The audio thread answers a request for silence by storing its count once it is silent, so an
    // answer never stands for an earlier request.
    std::atomic<unsigned> requests{0};
    std::atomic<unsigned> silentFor{~0u};
    std::atomic<int> holdSamples{0};
    std::atomic<float> gainStep{float (1.0 / (fadeSeconds * 44100.0))};
    std::atomic<unsigned> blocksRendered{0};

    // The audio thread's own.
    float gain = 1.0f;
    int holdLeft = 0;
    unsigned requestSeen = 0;
};

} // namespace vel::engine
