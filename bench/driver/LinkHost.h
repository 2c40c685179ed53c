// A host with the real driver and a virtual headset, in this process, serving handles on a socket
// in a temporary system folder; and the same link requests sent straight to the machine, without
// the socket, for comparison.
#pragma once

#include <cstdint>
#include <string>

namespace linkbench
{
// Starts the host; returns the system folder, or an empty string when it could not start.
std::string startHost();
void stopHost();

// In-process link: attach and start, then one READ and one WRITE of `bytes` per call.
bool attachInProcess();
void exchangeInProcess (std::uint32_t bytes);
void detachInProcess();
} // namespace linkbench
