// One exchange of the audio link as the ASIO object makes it per wake-up: an AUDIO_READ and an
// AUDIO_WRITE of one 240-frame period (2880 bytes). Measured through a client process's handle
// (the socket path every application takes) beside the same requests handed straight to the
// machine in-process, which is what the driver itself costs.
#include "LinkHost.h"

#include <velplatform.h>
#include <windows.h>

#include <app/devicelink/ChannelRecords.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace vel::channel;

constexpr std::uint32_t periodBytes = periodFrames * linkFrameBytes;

std::wstring controlPath;

void throughHandle (benchmark::State& bench)
{
    HANDLE handle = CreateFileW (controlPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        bench.SkipWithError ("cannot open the control path");
        return;
    }

    std::vector<std::uint8_t> in (audioDataRecordSize), out (audioDataRecordSize);
    DWORD returned = 0;
    writeU32 (in.data(), 0, AUDIO_ATTACH);
    DeviceIoControl (handle, IOCTL_AUDIO_CHANNEL, in.data(), audioAttachRecordSize, out.data(), audioAttachRecordSize, &returned, nullptr);
    const auto linkId = readU32 (out.data(), 0);
    writeU32 (in.data(), 0, AUDIO_START);
    writeU32 (in.data(), 4, linkId);
    DeviceIoControl (handle, IOCTL_AUDIO_CHANNEL, in.data(), audioControlRecordSize, out.data(), audioControlRecordSize, &returned, nullptr);

    for (auto _ : bench)
    {
        writeU32 (in.data(), 0, AUDIO_READ);
        DeviceIoControl (handle, IOCTL_AUDIO_CHANNEL, in.data(), audioDataRecordSize, out.data(), audioDataRecordSize, &returned, nullptr);
        writeU32 (in.data(), 0, AUDIO_WRITE);
        writeU32 (in.data(), 8, periodBytes);
        DeviceIoControl (handle, IOCTL_AUDIO_CHANNEL, in.data(), audioDataRecordSize, out.data(), audioDataRecordSize, &returned, nullptr);
    }

    writeU32 (in.data(), 0, AUDIO_DETACH);
    DeviceIoControl (handle, IOCTL_AUDIO_CHANNEL, in.data(), audioControlRecordSize, out.data(), audioControlRecordSize, &returned, nullptr);
    CloseHandle (handle);
}

void inProcess (benchmark::State& bench)
{
    if (! linkbench::attachInProcess())
    {
        bench.SkipWithError ("the link did not attach");
        return;
    }
    for (auto _ : bench)
        linkbench::exchangeInProcess (periodBytes);
    linkbench::detachInProcess();
}

BENCHMARK (throughHandle)->Unit (benchmark::kMicrosecond);
BENCHMARK (inProcess)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    const auto systemFolder = linkbench::startHost();
    if (systemFolder.empty())
        return 1;
    VelSetSystemFolder (systemFolder.c_str());
    controlPath = L"\\\\?\\USB#VID_20B1&PID_30D1#VT1K00000001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\xmosctl";

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    linkbench::stopHost();
    return 0;
}
