// One exchange of the audio link as the ASIO object makes it per wake-up: an AUDIO_READ and an
// AUDIO_WRITE of one 240-frame period (2880 bytes). Measured through a client process's handle
// (the socket path every application takes) beside the same requests handed straight to the
// machine in-process, which is what the driver itself costs.
#include "LinkHost.h"

#include <velplatform.h>
#include <windows.h>

#include <vel/channel/Channel.h>

#include <benchmark/benchmark.h>

#include <atomic>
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

// The ASIO object's way: an overlapped handle, each request waited for on the thread's event and
// its result taken either with GetOverlappedResult (what the object does) or by reading the
// OVERLAPPED's status word itself (what it did before), side by side.
void overlapped (benchmark::State& bench)
{
    const bool viaGetOverlappedResult = bench.range (0) != 0;
    HANDLE handle = CreateFileW (controlPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE || event == nullptr)
    {
        bench.SkipWithError ("cannot open the control path");
        return;
    }

    std::vector<std::uint8_t> in (audioDataRecordSize), out (audioDataRecordSize);
    auto request = [&] (DWORD size)
    {
        OVERLAPPED ov{};
        ov.hEvent = event;
        if (DeviceIoControl (handle, IOCTL_AUDIO_CHANNEL, in.data(), size, out.data(), size, nullptr, &ov))
            return true;
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        WaitForSingleObject (event, INFINITE);
        if (viaGetOverlappedResult)
        {
            DWORD transferred = 0;
            return GetOverlappedResult (handle, &ov, &transferred, FALSE) != FALSE;
        }
        return (NTSTATUS) (std::uint32_t) std::atomic_ref<ULONG_PTR> (ov.Internal).load() >= 0;
    };

    writeU32 (in.data(), 0, AUDIO_ATTACH);
    request (audioAttachRecordSize);
    const auto linkId = readU32 (out.data(), 0);
    writeU32 (in.data(), 0, AUDIO_START);
    writeU32 (in.data(), 4, linkId);
    request (audioControlRecordSize);

    for (auto _ : bench)
    {
        writeU32 (in.data(), 0, AUDIO_READ);
        request (audioDataRecordSize);
        writeU32 (in.data(), 0, AUDIO_WRITE);
        writeU32 (in.data(), 8, periodBytes);
        request (audioDataRecordSize);
    }

    writeU32 (in.data(), 0, AUDIO_DETACH);
    request (audioControlRecordSize);
    CloseHandle (event);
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
BENCHMARK (overlapped)->Unit (benchmark::kMicrosecond)->ArgName ("GetOverlappedResult")->Arg (0)->Arg (1);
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
