// The whole system as a user meets it: a host with the virtual headset whose microphone plays a
// recorded voice, velpanel started with the microphone page's stored choice (so the page asks for
// the effect by name at start-up and the request travels the relay to the graph document), and
// what other programs record from the headset's capture endpoint.
#pragma once

#include <string>
#include <vector>

namespace vel::librarytest
{

struct PanelRun
{
    // Per voice, in the order played: two loops of the capture endpoint's left channel at 48 kHz.
    std::vector<std::vector<float>> captures;
    // Packets the driver mixed with no block from the panel since its first one, summed over the
    // engine's starts in the session: each is 5 ms of silence in the capture that came from the
    // panel's answer arriving late, not from the effect. -1 when the driver did not say.
    int lateBlocks = -1;
    std::string whyNot; // empty when the run worked
};

// The microphone page's stored "mic type" and "mic index" select the effect. Once the panel runs the
// engine, each voice in turn is played in a loop and two loops' length of the capture are recorded,
// all in one session of the host and the panel.
PanelRun runThroughPanel (int micType, int micIndex, const std::vector<const std::vector<float>*>& voices);

} // namespace vel::librarytest
