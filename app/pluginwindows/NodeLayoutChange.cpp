#include "NodeLayoutChange.h"

namespace vel::pluginwindows
{

bool changeNodeLayout (juce::AudioProcessorGraph& graph, juce::AudioProcessorGraph::Node& node,
                       const juce::AudioProcessor::BusesLayout& layout)
{
    auto& processor = *node.getProcessor();
    if (processor.getBusesLayout() == layout)
        return true;
    // No asking first: a hosted plug-in's answer to whether it supports a layout may differ from
    // what it does when the layout is set, and only the latter counts.

    const bool wasSuspended = processor.isSuspended();
    // Taken under the processor's callback lock: once this returns, no block is inside it.
    processor.suspendProcessing (true);

    const auto sampleRate = processor.getSampleRate();
    const auto blockSize = processor.getBlockSize();
    processor.releaseResources();
    const bool changed = processor.setBusesLayout (layout);
    if (sampleRate > 0 && blockSize > 0)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // Rebuilds the render sequence now, whether or not a connection had to go.
    graph.removeIllegalConnections (juce::AudioProcessorGraph::UpdateKind::sync);
    {
        // Whoever plays the graph holds its callback lock for a whole block; a block that began on
        // the old sequence is over once this lock is had, and the next begins on the new one.
        const juce::ScopedLock blockBarrier (graph.getCallbackLock());
    }

    processor.suspendProcessing (wasSuspended);
    return changed;
}

} // namespace vel::pluginwindows
