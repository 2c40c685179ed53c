#include "SwitchingGraph.h"

#include <thread>

namespace vel::engine
{

SwitchingGraph::~SwitchingGraph()
{
    cancelPendingUpdate();
    for (auto* node : getNodes())
        node->getProcessor()->removeListener (this);
}

juce::AudioProcessorGraph::Node::Ptr SwitchingGraph::addNode (std::unique_ptr<juce::AudioProcessor> processor,
                                                              NodeID nodeId, UpdateKind update)
{
    // Listened to before the framework prepares it: preparing may change its latency.
    auto* added = processor.get();
    if (added != nullptr)
    {
        latencyKnown[added] = added->getLatencySamples();
        added->addListener (this);
    }
    auto node = juce::AudioProcessorGraph::addNode (std::move (processor), nodeId, update);
    if (node == nullptr && added != nullptr)
        latencyKnown.erase (added);
    return node;
}

void SwitchingGraph::audioProcessorChanged (juce::AudioProcessor* processor,
                                            const juce::AudioProcessorListener::ChangeDetails& details)
{
    // Never rebuilt right here: a node's latency also changes while the graph prepares it, in the
    // middle of a rebuild.
    if (details.latencyChanged && processor != this)
        triggerAsyncUpdate();
}

void SwitchingGraph::handleAsyncUpdate()
{
    std::map<const juce::AudioProcessor*, int> latencies;
    for (auto* node : getNodes())
        latencies[node->getProcessor()] = node->getProcessor()->getLatencySamples();
    bool moved = false;
    for (const auto& [processor, latency] : latencies)
        if (const auto known = latencyKnown.find (processor); known == latencyKnown.end() || known->second != latency)
            moved = true;
    // Forgets the nodes that are gone, too.
    latencyKnown = std::move (latencies);
    if (!moved)
        return;
    ++latencyRebuilds;
    // Removing the illegal connections (there are none) is the framework's way to have the render
    // sequence built again from the nodes as they are now.
    removeIllegalConnections (UpdateKind::sync);
}

void SwitchingGraph::requestFadeOut() noexcept
{
    if (const auto count = requests.load (std::memory_order_acquire); count % 2 == 0)
        requests.store (count + 1, std::memory_order_release);
}

bool SwitchingGraph::isFadedOut() const noexcept
{
    const auto count = requests.load (std::memory_order_acquire);
    return count % 2 == 1 && silentFor.load (std::memory_order_acquire) == count;
}

void SwitchingGraph::fadeOutForChange (std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    requestFadeOut();

    // The audio thread renders a block every few milliseconds while a device plays; when no block
    // arrives for a while, nothing is playing and there is nothing to wait for.
    const auto start = std::chrono::steady_clock::now();
    auto lastBlock = start;
    auto blocks = blocksRendered.load (std::memory_order_acquire);
    while (!isFadedOut())
    {
        std::this_thread::sleep_for (1ms);
        const auto now = std::chrono::steady_clock::now();
        if (const auto seen = blocksRendered.load (std::memory_order_acquire); seen != blocks)
        {
            blocks = seen;
            lastBlock = now;
        }
        if (now - lastBlock > 30ms || now - start > limit)
            break;
    }
}

void SwitchingGraph::fadeInAfterChange()
{
    if (const auto count = requests.load (std::memory_order_acquire); count % 2 == 1)
    {
        holdSamples.store (getLatencySamples(), std::memory_order_release);
        requests.store (count + 1, std::memory_order_release);
    }
}

void SwitchingGraph::prepareToPlay (double sampleRate, int blockSize)
{
    gainStep.store (float (1.0 / (fadeSeconds * sampleRate)), std::memory_order_release);
    juce::AudioProcessorGraph::prepareToPlay (sampleRate, blockSize);
}

void SwitchingGraph::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    juce::AudioProcessorGraph::processBlock (audio, midi);
    applyFade (audio);
}

void SwitchingGraph::processBlock (juce::AudioBuffer<double>& audio, juce::MidiBuffer& midi)
{
    juce::AudioProcessorGraph::processBlock (audio, midi);
    applyFade (audio);
}

template <typename Sample>
void SwitchingGraph::applyFade (juce::AudioBuffer<Sample>& audio)
{
    const auto request = requests.load (std::memory_order_acquire);
    const bool sound = request % 2 == 0;
    if (request != requestSeen)
    {
        requestSeen = request;
        if (sound)
            holdLeft = holdSamples.load (std::memory_order_acquire);
    }

    if (!(sound && gain == 1.0f && holdLeft == 0))
    {
        const float step = gainStep.load (std::memory_order_relaxed);
        const int channels = audio.getNumChannels();
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            if (!sound)
                gain = std::max (0.0f, gain - step);
            else if (holdLeft > 0)
                --holdLeft;
            else
                gain = std::min (1.0f, gain + step);
            for (int c = 0; c < channels; ++c)
                audio.getWritePointer (c)[n] *= Sample (gain);
        }
        if (!sound && gain == 0.0f)
            silentFor.store (request, std::memory_order_release);
    }
    blocksRendered.fetch_add (1, std::memory_order_release);
}

} // namespace vel::engine
