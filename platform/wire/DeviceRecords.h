// What the host publishes about its devices, as an enumeration reports it to a client, and the
// reply to a `velhost ctl` verb.
#pragma once

#include <wintypes.h>

#include <string>
#include <vector>

namespace vel::protocol
{

struct PublishedInterface
{
    GUID category{};
    std::wstring symbolicLink; // \\?\USB#VID_20B1&PID_30D1#5&1a2b3c4d&0&1#{6994ad04-...}\xmosctl
    bool enabled = false;
};

struct PublishedDevice
{
    std::wstring instanceId; // USB\VID_20B1&PID_30D1\5&1A2B3C4D&0&1
    std::wstring service;    // SPDRP_SERVICE
    std::wstring description;
    std::vector<std::wstring> hardwareIds;
    bool present = false;
    std::vector<PublishedInterface> interfaces;
};

struct ControlReply
{
    int exitCode = 0;
    std::string text;
};

} // namespace vel::protocol
