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
    std::vector<float> capture; // two loops of the capture endpoint's left channel at 48 kHz
    std::string whyNot;         // empty when the run worked
};

// The microphone page's stored "mic type" and "mic index" select the effect; the voice is played in
// a loop and two loops' length of the capture are recorded once the panel runs the engine.
PanelRun runThroughPanel (int micType, int micIndex, const std::vector<float>& voice);

} // namespace vel::librarytest
