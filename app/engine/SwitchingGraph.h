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
//
// The graph also follows its nodes' delays. The framework's graph reads each node's latency only
// when it builds its render sequence, but a plug-in's latency may change later: one whose delay
// depends on a setting learns that setting from its saved state, which a file hands it after the
// node was added and prepared, and tells its host a little later on the message thread. A node
// added here is listened to, and a change of its latency rebuilds the render sequence on the
// message thread, so that the graph's reported delay and its alignment of parallel paths stay true.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <map>

namespace vel::engine
{

class SwitchingGraph : public juce::AudioProcessorGraph,
                       private juce::AudioProcessorListener,
                       private juce::AsyncUpdater
{
public:
    static constexpr double fadeSeconds = 0.005;

    ~SwitchingGraph() override;

    // Message thread. The framework's addNode, and the new node's latency followed (above).
    Node::Ptr addNode (std::unique_ptr<juce::AudioProcessor> processor, NodeID nodeId = {},
                       UpdateKind update = UpdateKind::sync);

    // How many times the render sequence was rebuilt for a node's new latency. Such a rebuild
    // announces itself as a change of the graph like any edit; the document tells them apart.
    unsigned getLatencyRebuilds() const noexcept { return latencyRebuilds; }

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

    void audioProcessorChanged (juce::AudioProcessor*,
                                const juce::AudioProcessorListener::ChangeDetails& details) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void handleAsyncUpdate() override;

    // Each node's latency as this graph last knew it: when the node was added, or at the last
    // rebuild for a latency. The framework announces many changes as "everything changed" (the
    // I/O nodes do at every rebuild); only a latency that really moved rebuilds.
    std::map<const juce::AudioProcessor*, int> latencyKnown;
    unsigned latencyRebuilds = 0;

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
