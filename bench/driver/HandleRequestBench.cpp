// What one request through a handle costs next to the cheapest request/reply two processes can make
// over the same kind of channel, on an idle machine and with every core kept busy by a load.
//
// The host side runs in a child process: a handle server over a target that answers every request
// in its dispatch (it copies the input into the output), so what is measured is the way to the
// driver and back, not the driver. Beside it, in another child, a bare server answers the same
// bytes over a Unix socket pair: one send and one receive each way, nothing else. Each request is
// timed alone; the table gives medians and 99th percentiles, and the ratio to the bare exchange.
// The paths take turns request by request (bare, handle, overlapped handle, then the next order),
// so that the load and the scheduler's moods of the moment fall on all of them alike: a 99th
// percentile is set by the few requests that wait out a time slice, and paths timed one after the
// other drew those from different minutes.
//
//   handle_request_bench [--count N]
#include "BenchLoad.h"

#include <HandleServer.h>
#include <SystemFolders.h>
#include <velplatform.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr ULONG codeEcho = CTL_CODE (FILE_DEVICE_UNKNOWN, 0x800, METHOD_NEITHER, FILE_ANY_ACCESS);

// Answers every request in its dispatch, as the audio link's reads and writes are answered.
class EchoTarget : public vel::host::IoTarget
{
public:
    std::vector<vel::host::PublishedDevice> publishedDevices() override { return {}; }
    NTSTATUS createFile (const std::wstring&, vel::host::FileId& file) override
    {
        file = 1;
        return 0;
    }
    void deviceIoControl (std::shared_ptr<vel::host::IoRequest> request) override
    {
        const auto n = std::min (request->input.size(), request->output().size());
        if (n > 0)
            std::memcpy (request->output().data(), request->input.data(), n);
        request->onComplete (*request, 0, n);
    }
    void cancelIo (vel::host::FileId, std::uint64_t) override {}
    void closeFile (vel::host::FileId) override {}
    ControlReply control (const std::vector<std::string>&) override { return {}; }
};

[[noreturn]] void serveHandles (const fs::path& system)
{
    EchoTarget target;
    vel::host::HandleServer server (target, vel::platform::hostSocketPath (system));
    std::string error;
    if (!server.start (error))
    {
        std::fprintf (stderr, "handle server: %s\n", error.c_str());
        std::_Exit (1);
    }
    for (;;)
        ::pause();
}

bool sendAll (int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        const auto n = ::send (fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= (std::size_t) n;
    }
    return true;
}

bool receiveAll (int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        const auto n = ::recv (fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= (std::size_t) n;
    }
    return true;
}

// The bare exchange: read the request's bytes, send the reply's bytes back.
[[noreturn]] void serveBare (int fd, std::size_t inSize, std::size_t outSize)
{
    std::vector<std::uint8_t> in (inSize), out (outSize);
    while (receiveAll (fd, in.data(), inSize))
    {
        std::memcpy (out.data(), in.data(), std::min (inSize, outSize));
        if (!sendAll (fd, out.data(), outSize))
            break;
    }
    std::_Exit (0);
}

struct Percentiles
{
    double median = 0, p99 = 0;
};

Percentiles percentiles (std::vector<double> samples)
{
    std::sort (samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min (samples.size() - 1, samples.size() * 99 / 100)]};
}

// Times `count` requests of each path, the paths taking turns in a rotating order.
std::vector<Percentiles> timeInTurns (int count, const std::vector<std::function<bool()>>& paths)
{
    for (int i = 0; i < count / 10; ++i) // warm up caches, pools and the scheduler's view of us
        for (const auto& request : paths)
            request();
    std::vector<std::vector<double>> samples (paths.size());
    for (auto& s : samples)
        s.reserve ((std::size_t) count);
    for (int i = 0; i < count; ++i)
        for (std::size_t turn = 0; turn < paths.size(); ++turn)
        {
            const auto path = (turn + (std::size_t) i) % paths.size();
            const auto start = Clock::now();
            if (!paths[path]())
            {
                std::fprintf (stderr, "a request failed\n");
                std::exit (1);
            }
            samples[path].push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
        }
    std::vector<Percentiles> result;
    for (auto& s : samples)
        result.push_back (percentiles (std::move (s)));
    return result;
}

struct Size
{
    const char* name;
    DWORD bytes; // input and output alike
};

struct Row
{
    std::string size, path;
    Percentiles idle, loaded;
};

std::vector<Row> measureAll (const fs::path& system, int count, bool loaded, std::vector<Row> rows)
{
    const Size sizes[] = {{"control record", 16}, {"audio data record", 46080}};
    std::size_t r = 0;
    auto store = [&] (const char* size, const char* path, Percentiles p)
    {
        if (rows.size() <= r)
            rows.push_back ({size, path, {}, {}});
        (loaded ? rows[r].loaded : rows[r].idle) = p;
        ++r;
    };

    for (const auto& size : sizes)
    {
        std::vector<std::uint8_t> in (size.bytes, 0x5A), out (size.bytes);

        int pair[2];
        ::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        const pid_t bare = ::fork();
        if (bare == 0)
        {
            ::close (pair[0]);
            serveBare (pair[1], size.bytes, size.bytes);
        }
        ::close (pair[1]);

        HANDLE sync = CreateFileW (L"\\\\?\\bench\\echo", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE overlappedHandle =
            CreateFileW (L"\\\\?\\bench\\echo", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        HANDLE event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
        if (sync == INVALID_HANDLE_VALUE || overlappedHandle == INVALID_HANDLE_VALUE || event == nullptr)
        {
            std::fprintf (stderr, "cannot open a handle on the bench host\n");
            std::exit (1);
        }
        const auto timed = timeInTurns (
            count,
            {[&] { return sendAll (pair[0], in.data(), in.size()) && receiveAll (pair[0], out.data(), out.size()); },
             [&]
             {
                 DWORD n = 0;
                 return DeviceIoControl (sync, codeEcho, in.data(), size.bytes, out.data(), size.bytes, &n, nullptr) !=
                        FALSE;
             },
             // As the ASIO object waits for each of its requests: on the request's event.
             [&]
             {
                 OVERLAPPED ov{};
                 ov.hEvent = event;
                 if (DeviceIoControl (overlappedHandle, codeEcho, in.data(), size.bytes, out.data(), size.bytes, nullptr,
                                      &ov))
                     return true;
                 return GetLastError() == ERROR_IO_PENDING && WaitForSingleObject (event, 5000) == WAIT_OBJECT_0 &&
                        (NTSTATUS) ov.Internal >= 0;
             }});
        store (size.name, "bare socket request/reply", timed[0]);
        store (size.name, "DeviceIoControl", timed[1]);
        store (size.name, "DeviceIoControl OVERLAPPED + event", timed[2]);
        ::close (pair[0]);
        ::waitpid (bare, nullptr, 0);
        CloseHandle (event);
        CloseHandle (overlappedHandle);
        CloseHandle (sync);
    }
    return rows;
}
} // namespace

int main (int argc, char** argv)
{
    int count = 20000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--count") == 0)
            count = std::max (100, std::atoi (argv[i + 1]));

    char pattern[] = "/tmp/velreq-XXXXXX";
    const fs::path folder = ::mkdtemp (pattern);
    const auto system = folder / "system";

    const pid_t server = ::fork();
    if (server == 0)
        serveHandles (system);
    for (int i = 0; i < 200 && !fs::exists (vel::platform::hostSocketPath (system)); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    VelSetSystemFolder (system.c_str());

    const auto loadBefore = benchload::loadAverage();
    auto rows = measureAll (system, count, false, {});
    int spinning = 0;
    {
        benchload::Load load;
        spinning = load.processes();
        rows = measureAll (system, count, true, std::move (rows));
    }

    ::kill (server, SIGTERM);
    ::waitpid (server, nullptr, 0);
    fs::remove_all (folder);

    std::printf ("(machine load average %s when the run began; loaded: %d spinning processes on %u cores)\n\n",
                 loadBefore.c_str(), spinning, std::thread::hardware_concurrency());
    std::printf (
        "| request | path | idle median | idle p99 | loaded median | loaded p99 |\n|---|---|---|---|---|---|\n");
    for (const auto& row : rows)
        std::printf ("| %s | %s | %.1f us | %.1f us | %.1f us | %.1f us |\n", row.size.c_str(), row.path.c_str(),
                     row.idle.median, row.idle.p99, row.loaded.median, row.loaded.p99);

    std::printf ("\n| request | path | ratio to bare: idle median | idle p99 | loaded median | loaded p99 "
                 "|\n|---|---|---|---|---|---|\n");
    const Row* bare = nullptr;
    for (const auto& row : rows)
    {
        if (row.path.starts_with ("bare"))
        {
            bare = &row;
            continue;
        }
        std::printf ("| %s | %s | %.2f | %.2f | %.2f | %.2f |\n", row.size.c_str(), row.path.c_str(),
                     row.idle.median / bare->idle.median, row.idle.p99 / bare->idle.p99,
                     row.loaded.median / bare->loaded.median, row.loaded.p99 / bare->loaded.p99);
    }
    std::printf ("(%d requests per row after %d to warm up; each request timed alone, the paths of a record taking "
                 "turns)\n",
                 count, count / 10);
    return 0;
}
