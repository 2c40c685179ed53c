// Changing the bus layout of a node while its graph may be playing. The graph's render sequence is
// built for the channel counts its nodes had, so the node's processor must not run between its
// layout change and the arrival of a sequence built for the new counts: the processor is held
// (suspended) across the change, prepared again for its new channels, the connections that no
// longer fit are removed and the graph rebuilt; it runs again only after the graph's current block,
// which may still be on the old sequence, has finished.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vel::pluginwindows
{

// False, with the node unchanged, when its processor refuses the layout. Message thread.
bool changeNodeLayout (juce::AudioProcessorGraph& graph, juce::AudioProcessorGraph::Node& node,
                       const juce::AudioProcessor::BusesLayout& layout);

} // namespace vel::pluginwindows
