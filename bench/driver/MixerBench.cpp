// The mixer's cost per capture transfer at each rate, beside the whole transfer path (host
// controller, capture completion, mixer, playback submission) and beside the audio time one
// transfer carries, the budget it must stay far below.
#include <DeviceState.h>
#include <Machine.h>
#include <Mixer.h>

#include <vel/channel/Channel.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <unistd.h>

// Handed to every Machine here as its driver entry.
extern "C" NTSTATUS DriverEntry (PDRIVER_OBJECT, PUNICODE_STRING);

namespace
{
using namespace vel;

// Sets how much audio one transfer carries, and so each benchmark's time budget.
constexpr ULONG packetsPerTransfer = 5; // the default "usbbuf"

// A machine in virtual time with a headset plugged in, a tone on its microphone, monitoring on,
// and the given rate set. It aborts if boot or plug fails.
struct RunningHeadset
{
    std::filesystem::path folder;
    std::unique_ptr<host::Machine> machine;
    host::FileId control = 0;

    explicit RunningHeadset (std::uint32_t rate)
    {
        char pattern[] = "/tmp/velbench-XXXXXX";
        folder = ::mkdtemp (pattern);
        host::Machine::Options options;
        options.stateFolder = folder;
        options.driverEntry = DriverEntry;
        // The clock moves only through advanceClock, so wholeTransfer drives the whole transfer
        // path by stepping it.
        options.clock = host::ClockMode::virtualTime;
        machine = std::make_unique<host::Machine> (options);
        std::string error;
        if (! machine->boot (error) || ! machine->plug (usb::HeadsetModel::known1, "VT1K00000001", error))
            std::abort();

        for (auto& device : machine->publishedDevices())
            for (auto& item : device.interfaces)
                if (item.symbolicLink.ends_with (L"\\xmosctl"))
                    machine->createFile (item.symbolicLink, control);

        std::string toneError;
        machine->headset()->setMicrophoneSource (usb::MicrophoneSource::tone (1000.0, -20.0, toneError));
        // Monitoring is switched on before the rate is set, so every transfer reaches the mixer at
        // the chosen rate.
        command (channel::SET_SWITCH_MONITOR, 1);
        command (channel::SET_RATE, rate);
    }

    ~RunningHeadset()
    {
        // The machine keeps its state in the folder, so it is destroyed before the folder is
        // removed.
        machine.reset();
        std::filesystem::remove_all (folder);
    }

    // Sends CMD_SET with one value on the control file and blocks until it completes.
    void command (std::uint32_t subCode, std::uint32_t value)
    {
        auto request = std::make_shared<host::IoRequest>();
        request->file = control;
        request->controlCode = channel::IOCTL_DEVICE_COMMAND;
        request->input.assign (channel::deviceCommandRecordSize, 0);
        request->hostOutput.assign (channel::deviceCommandRecordSize, 0);
        channel::writeCommandRequest (request->input.data(), channel::CMD_SET, subCode, {value});
        std::promise<void> done;
        request->onComplete = [&] (host::IoRequest&, NTSTATUS, ULONG_PTR) { done.set_value(); };
        machine->deviceIoControl (request);
        done.get_future().wait();
    }

    // The device state of the first interface whose physical device object leads to a KS device,
    // or nullptr if none does.
    veldrv::DeviceState* state()
    {
        for (auto& record : kernel::deviceInterfaces())
            if (auto* device = KsGetDeviceForDeviceObject (IoGetAttachedDeviceReference (record.physicalDeviceObject)))
                return veldrv::deviceStateOf (device);
        return nullptr;
    }
};

// Microseconds of audio one transfer of the default size carries (the 96 kHz stream sends a packet
// every half millisecond).
double transferMicroseconds (std::uint32_t rate) { return packetsPerTransfer * (rate == 96000 ? 500.0 : 1000.0); }

void mixerAlone (benchmark::State& bench)
{
    const auto rate = (std::uint32_t) bench.range (0);
    RunningHeadset headset (rate);
    auto* state = headset.state();

    // A microphone block as the headset delivers it: 48 frames a packet (44 or 45 at 44.1 kHz).
    const ULONG framesPerPacket = rate == 44100 ? 44 : 48;
    // At 44.1 kHz four packets of 88 bytes and a fifth of 90 give a total of 442; at the other
    // rates five packets of 96 give 480. The block's extra 2 bytes make room for that 45th frame.
    ULONG lengths[packetsPerTransfer];
    std::vector<std::uint8_t> block (2 * framesPerPacket * packetsPerTransfer + 2);
    ULONG total = 0;
    for (ULONG i = 0; i < packetsPerTransfer; ++i)
    {
        lengths[i] = 2 * (framesPerPacket + (rate == 44100 && i == 4 ? 1 : 0));
        total += lengths[i];
    }
    // Fills the block with 16-bit samples from -10000 to 9999 that vary from one frame to the
    // next.
    for (std::size_t i = 0; i < block.size() / 2; ++i)
        reinterpret_cast<std::int16_t*> (block.data())[i] = (std::int16_t) ((i * 977) % 20000 - 10000);

    KIRQL irql;
    // The mixer is timed at DISPATCH_LEVEL; the old IRQL is restored after the loop.
    KeRaiseIrql (DISPATCH_LEVEL, &irql);
    for (auto _ : bench)
        veldrv::mixPacket (state->mixer, block.data(), total, lengths, packetsPerTransfer);
    KeLowerIrql (irql);

    bench.counters["audio_us_per_transfer"] = transferMicroseconds (rate);
}

void wholeTransfer (benchmark::State& bench)
{
    const auto rate = (std::uint32_t) bench.range (0);
    RunningHeadset headset (rate);
    // For example, 96 kHz gives 5 × 500 = 2500 µs per step, and 48 kHz gives 5000 µs.
    const auto step = std::chrono::microseconds ((long) transferMicroseconds (rate));
    // Four transfers are run before timing so that every queue on the path holds data.
    headset.machine->advanceClock (step * 4); // fill the queues first
    for (auto _ : bench)
        headset.machine->advanceClock (step);
    bench.counters["audio_us_per_transfer"] = transferMicroseconds (rate);
}

// Each benchmark runs once per rate: 44100, 48000 and 96000.
BENCHMARK (mixerAlone)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (wholeTransfer)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
