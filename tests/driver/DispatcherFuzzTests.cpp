// Random requests on the control handle for a bounded time (VEL_FUZZ_SECONDS, default 5; seed from
// VEL_FUZZ_SEED, else the clock, printed so a failure can be replayed). Buffers are exactly as long
// as the request says, so in a sanitized build any access past them stops the run; in any build the
// bytes of a reply beyond the record the opcode defines must come back as they were sent. At the end
// the headset still streams and the settings are what the accepted commands set, in the driver and in
// its registry key.
#include "DriverFixture.h"
#include "SettingsModel.h"

#include <vel/KernelHost.h>

#include <thread>

#include <chrono>
#include <cstdlib>
#include <random>

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

constexpr NTSTATUS statusInvalidDeviceRequest = (NTSTATUS) 0xC0000010;

double fuzzSeconds()
{
    if (const char* text = std::getenv ("VEL_FUZZ_SECONDS"))
        if (const auto seconds = std::atof (text); seconds > 0)
            return seconds;
    return 5.0;
}

std::uint64_t fuzzSeed()
{
    if (const char* text = std::getenv ("VEL_FUZZ_SEED"))
        return std::strtoull (text, nullptr, 0);
    return (std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
}

class RequestMaker
{
public:
    explicit RequestMaker (std::uint64_t seed) : random (seed) {}

    std::uint32_t below (std::uint32_t bound)
    {
        return std::uniform_int_distribution<std::uint32_t> (0, bound - 1) (random);
    }
    bool chance (int percent) { return (int) below (100) < percent; }

    std::uint32_t controlCode()
    {
        const auto pick = below (100);
        if (pick < 45)
            return IOCTL_DEVICE_COMMAND;
        if (pick < 85)
            return IOCTL_USB_PASSTHROUGH;
        if (pick < 95)
            return IOCTL_AUDIO_CHANNEL;
        const std::uint32_t others[] = {makeControlCode (0x531), makeControlCode (0x535), 0x002F0003, 0, 0xFFFFFFFF};
        return others[below (5)];
    }

    // Mostly the lengths records need, around their edges; sometimes anything up to 2000.
    std::size_t length()
    {
        const std::size_t edges[] = {0, 3, 4, 63, 64, 95, 96, 127, 128, 129, 255, 256, 1295, 1296, 1299, 1300};
        if (chance (60))
            return edges[below (std::size (edges))];
        return below (2001);
    }

    std::uint32_t opcode (std::uint32_t controlCode)
    {
        if (chance (10))
            return (std::uint32_t) random();
        if (controlCode == IOCTL_AUDIO_CHANNEL)
            return 1 + below (7);
        if (controlCode == IOCTL_USB_PASSTHROUGH)
            return 21 + below (8);
        return 23 + below (2);
    }

    std::uint32_t argument()
    {
        const std::uint32_t interesting[] = {0, 1, 5, 6, 8, 9, 32, 64, 150, 151, 44100, 48000, 96000, 0x82, 0xFFFFFFFF};
        return chance (70) ? interesting[below (std::size (interesting))] : (std::uint32_t) random();
    }

    Bytes fill (std::size_t size)
    {
        Bytes bytes (size);
        for (auto& b : bytes)
            b = (std::uint8_t) random();
        return bytes;
    }

    std::mt19937_64 random;
};

// The bytes an opcode's reply may write; everything past them must come back unchanged.
std::size_t replyRecordBytes (std::uint32_t controlCode, std::uint32_t opcode)
{
    if (controlCode == IOCTL_DEVICE_COMMAND)
        return deviceCommandRecordSize;
    if (controlCode == IOCTL_USB_PASSTHROUGH)
        return opcode == ROUTE_GET ? routingMatrixBytes : passthroughRecordSize;
    if (controlCode == IOCTL_AUDIO_CHANNEL)
        return audioDataRecordSize;
    return 0;
}

// The status a request must end with where the channel fixes it; otherwise whatever it got.
NTSTATUS expectedStatus (std::uint32_t code, std::uint32_t opcode, std::size_t in, std::size_t out, NTSTATUS got)
{
    if (code == IOCTL_DEVICE_COMMAND)
        return in >= deviceCommandRecordSize && out >= deviceCommandRecordSize ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    if (code == IOCTL_USB_PASSTHROUGH && (in < 4 || opcode < USB_READ_PIPE || opcode > ROUTE_SET))
        return STATUS_UNSUCCESSFUL;
    // Other codes belong to Kernel Streaming, which refuses garbage with a failure of its choosing.
    if (code != IOCTL_USB_PASSTHROUGH && code != IOCTL_AUDIO_CHANNEL)
        return NT_SUCCESS (got) || got == STATUS_PENDING ? statusInvalidDeviceRequest : got;
    return got;
}

TEST (DispatcherFuzz, RandomRequestsNeverBreakTheDriver)
{
    const auto seed = fuzzSeed();
    RecordProperty ("seed", std::to_string (seed));
    SCOPED_TRACE ("VEL_FUZZ_SEED=" + std::to_string (seed));
    RequestMaker maker (seed);

    StateFolder folder;
    {
        DriverMachine driver (folder.path());
        ASSERT_TRUE (driver.boot());
        ASSERT_TRUE (driver.plug());

        SettingsModel model (driver);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (fuzzSeconds());
        int sent = 0;
        while (std::chrono::steady_clock::now() < until && !::testing::Test::HasFatalFailure())
        {
            const auto code = maker.controlCode();
            auto opcode = maker.opcode (code);
            // A guard stays pending until cancelled; this loop waits for every request it sends.
            if (code == IOCTL_AUDIO_CHANNEL && opcode == AUDIO_GUARD)
                opcode = AUDIO_STOP;
            auto input = maker.fill (maker.length());
            if (input.size() >= 4)
                writeU32 (input.data(), 0, opcode);
            if (code == IOCTL_DEVICE_COMMAND && input.size() >= 24)
            {
                writeU32 (input.data(), 4, maker.chance (90) ? 48 + maker.below (20) : (std::uint32_t) maker.random());
                for (std::uint32_t a = 0; a < 4; ++a)
                    writeU32 (input.data(), 8 + 4 * a, maker.argument());
            }
            if (code == IOCTL_USB_PASSTHROUGH && opcode == USB_CONTROL && input.size() >= 24)
                writeU32 (input.data(), 20, maker.chance (80) ? maker.below (70) : maker.argument());
            const auto output = maker.fill (maker.length());

            const auto reply = driver.send (code, input, output);
            ++sent;
            ASSERT_NE (reply.status, STATUS_PENDING) << "request " << sent << " never completed";
            ASSERT_EQ (reply.output.size(), output.size());

            const auto defined = replyRecordBytes (code, opcode);
            for (std::size_t i = defined; i < output.size(); ++i)
                ASSERT_EQ (reply.output[i], output[i])
                    << "request " << sent << " (code " << std::hex << code << ", opcode " << std::dec << opcode
                    << ") wrote reply byte " << i;

            ASSERT_EQ (statusText (reply.status),
                       statusText (expectedStatus (code, opcode, input.size(), output.size(), reply.status)))
                << "request " << sent << " (code " << std::hex << code << ", opcode " << std::dec << opcode << ", in "
                << input.size() << ", out " << output.size() << ")";

            if (code == IOCTL_DEVICE_COMMAND && reply.status == STATUS_SUCCESS && opcode == CMD_SET)
                model.apply (readU32 (input.data(), 4), {readU32 (input.data(), 8), readU32 (input.data(), 12),
                                                         readU32 (input.data(), 16), readU32 (input.data(), 20)});
        }
        std::printf ("[ fuzz     ] %d requests, seed %llu\n", sent, (unsigned long long) seed);
        EXPECT_GT (sent, 0);

        const auto status = driver.getStatus();
        EXPECT_EQ (status.status, STATUS_SUCCESS);
        EXPECT_EQ (u32At (status.output, status::idVendor), 0x20B1u) << "the driver no longer answers";
        EXPECT_EQ (model.differences (driver), "");

        // A release may have stopped the streamers and a class request may have set the headset's
        // rate; a rate change starts them again and sends the rate. Then the microphone must still be
        // the clock: the headset configured, one watchdog, and capture blocks reaching the link.
        const auto rate = model.rate;
        for (auto next : {rate == 44100 ? 96000u : 44100u, rate})
            driver.set (SET_RATE, {next});
        EXPECT_EQ (driver.headset()->configuration(), 1u) << "the headset was unconfigured";
        EXPECT_TRUE (driver.headset()->endpointActive (0x82)) << "the microphone no longer streams";
        EXPECT_EQ (vel::kernel::liveSystemThreads(), 1u);
        driver.set (SET_DETACH);
        Bytes attach (audioAttachRecordSize, 0);
        writeU32 (attach.data(), 0, AUDIO_ATTACH);
        const auto attached = driver.send (IOCTL_AUDIO_CHANNEL, attach, Bytes (audioAttachRecordSize, 0));
        ASSERT_EQ (attached.status, STATUS_SUCCESS);
        Bytes control (audioControlRecordSize, 0);
        writeU32 (control.data(), 0, AUDIO_START);
        writeU32 (control.data(), 4, u32At (attached.output, 0));
        ASSERT_EQ (driver.send (IOCTL_AUDIO_CHANNEL, control, Bytes (64, 0)).status, STATUS_SUCCESS);
        std::uint32_t captured = 0;
        writeU32 (control.data(), 0, AUDIO_READ);
        for (int i = 0; i < 20 && captured == 0; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            // The first read after a start clears the FIFOs; the ones after it bring the blocks.
            captured = u32At (driver.send (IOCTL_AUDIO_CHANNEL, control, Bytes (audioDataRecordSize, 0)).output, 0);
        }
        EXPECT_GT (captured, 0u) << "no capture block reached the link: streaming no longer runs";

        std::string error;
        ASSERT_TRUE (driver.machine().stopDevice (error)) << error; // the halt saves volumes and switches
        EXPECT_EQ (model.storedDifferences(), "");
    }
    EXPECT_EQ (driverPoolAllocations(), 0u) << "pool memory left after power-off";
}

} // namespace
} // namespace vel::drivertest
