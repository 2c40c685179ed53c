// Several clients, each on its own handle as a process would be, hammer the driver in random order
// with release, rate, the audio link, passthrough, volumes and switches, while Plug and Play stops,
// starts, powers down and unplugs the headset under them. Bounded for CI (VEL_STRESS_SECONDS, 3 by
// default; longer by hand), with a seed from VEL_STRESS_SEED or the clock, printed for replay.
//
// At the end the headset must stream, GET_STATUS, the headset, the published filter and the link
// must agree on the rate, the settings (in the driver and stored) must be what the last accepted
// requests set, and after power-off no system thread or pool block may be left. Each client owns
// some of the volumes and switches, so that "the last accepted request" for each is well defined;
// the rate is everyone's.
#include "DeviceAgreement.h"
#include "DriverFixture.h"
#include "SettingsModel.h"

#include <vel/KernelHost.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;
using namespace std::chrono_literals;

constexpr int clientCount = 4;

double stressSeconds()
{
    if (const char* text = std::getenv ("VEL_STRESS_SECONDS"))
        if (const auto seconds = std::atof (text); seconds > 0)
            return seconds;
    return 3.0;
}

std::uint64_t stressSeed()
{
    if (const char* text = std::getenv ("VEL_STRESS_SEED"))
        return std::strtoull (text, nullptr, 0);
    return (std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
}

class StressTest : public DriverFixture
{
protected:
    struct Client
    {
        host::FileId handle = 0;
        std::mt19937_64 random;
        std::uint32_t linkId = 0;
        int requests = 0;

        std::uint32_t below (std::uint32_t bound)
        {
            return std::uniform_int_distribution<std::uint32_t> (0, bound - 1) (random);
        }
    };

    // Switch sub-codes and volume indices, dealt out to the clients.
    static bool owns (int client, std::uint32_t item) { return (int) (item % clientCount) == client; }

    Reply send (Client& client, std::uint32_t code, Bytes input, std::size_t outputBytes)
    {
        ++client.requests;
        return driver->send (client.handle, code, std::move (input), Bytes (outputBytes, 0));
    }

    void setCommand (Client& client, std::uint32_t subCode, std::array<std::uint32_t, 4> arguments)
    {
        const auto reply =
            send (client, IOCTL_DEVICE_COMMAND, commandRecord (CMD_SET, subCode, {arguments.begin(), arguments.end()}),
                  deviceCommandRecordSize);
        EXPECT_EQ (reply.status, STATUS_SUCCESS) << "sub-code " << subCode;
        if (reply.status == STATUS_SUCCESS)
        {
            std::lock_guard guard (modelLock);
            model->apply (subCode, arguments);
        }
    }

    Reply linkRequest (Client& client, std::uint32_t opcode, Bytes extra = {}, std::size_t outputBytes = 64)
    {
        Bytes input (8, 0);
        writeU32 (input.data(), 0, opcode);
        writeU32 (input.data(), 4, client.linkId);
        input.insert (input.end(), extra.begin(), extra.end());
        if (input.size() < audioControlRecordSize)
            input.resize (audioControlRecordSize, 0);
        return send (client, IOCTL_AUDIO_CHANNEL, std::move (input), outputBytes);
    }

    void step (int index, Client& client)
    {
        static constexpr std::uint32_t rates[] = {44100, 48000, 96000, 32000};
        static constexpr std::uint32_t switches[] = {
            SET_SWITCH_MONITOR,     SET_SWITCH_DODGE,       SET_SWITCH_PROCESS_MUSIC,
            SET_SWITCH_CLOSE_MIC,   SET_SWITCH_CLOSE_MUSIC, SET_SWITCH_CLOSE_LIVE,
            SET_SWITCH_CLOSE_INREC, SET_SWITCH_MIC_6DB,     SET_SWITCH_LR_REVERSE};
        switch (client.below (12))
        {
            case 0:
                setCommand (client, SET_RELEASE, {});
                break;
            case 1:
                setCommand (client, SET_RATE, {rates[client.below (4)]});
                break;
            case 2:
            {
                const auto subCode = switches[client.below (9)];
                if (owns (index, subCode))
                    setCommand (client, subCode, {client.below (3)});
                break;
            }
            case 3:
            {
                const auto volume = 1 + client.below (5);
                if (owns (index, volume))
                    setCommand (client, SET_VOLUME, {volume, client.below (200)});
                break;
            }
            case 4:
                // usbbuf and asiobuf have one owner each too.
                if (index == 0)
                    setCommand (client, SET_USBBUF, {client.below (10)});
                else if (index == 1)
                    setCommand (client, SET_ASIOBUF, {32u << client.below (6)});
                break;
            case 5:
            {
                Bytes attach (audioAttachRecordSize, 0);
                writeU32 (attach.data(), 0, AUDIO_ATTACH);
                const auto reply = send (client, IOCTL_AUDIO_CHANNEL, attach, audioAttachRecordSize);
                if (reply.status == STATUS_SUCCESS)
                {
                    client.linkId = u32At (reply.output, 0);
                    linkRequest (client, AUDIO_START);
                }
                break;
            }
            case 6:
            {
                Bytes block (4 + 2880, 0);
                writeU32 (block.data(), 0, 2880);
                linkRequest (client, AUDIO_WRITE, block);
                linkRequest (client, AUDIO_READ, {}, audioDataRecordSize);
                break;
            }
            case 7:
                linkRequest (client, client.below (2) == 0 ? AUDIO_DETACH : AUDIO_STOP);
                break;
            case 8:
                setCommand (client, SET_DETACH, {});
                break;
            case 9:
            {
                // A raw query, one that is refused, and the routing matrix.
                setCommand (client, SET_USB_QUERY, {0x1C, 0x81, 0x0100, 0x82});
                setCommand (client, SET_USB_QUERY, {0, 0, 0, 0});
                Bytes route (4 + routingMatrixBytes, 0);
                writeU32 (route.data(), 0, ROUTE_GET);
                send (client, IOCTL_USB_PASSTHROUGH, route, routingMatrixBytes);
                break;
            }
            case 10:
            {
                Bytes control (usbControlRecordSize, 0);
                writeU32 (control.data(), 0, USB_CONTROL);
                writeU32 (control.data(), 4, client.below (2) == 0 ? 0x17 : 0x00); // vendor read, or refused
                control[8] = 0x01;
                writeU32 (control.data(), 20, 4);
                control[24] = 1;
                send (client, IOCTL_USB_PASSTHROUGH, control, usbControlRecordSize);
                break;
            }
            default:
                send (client, IOCTL_DEVICE_COMMAND,
                      commandRecord (CMD_GET, client.below (2) ? GET_STATUS : GET_MIXER, {}), deviceCommandRecordSize);
                break;
        }
    }

    // Plug and Play, in random order; the headset is left started, powered and plugged.
    void plugAndPlay (std::mt19937_64& random, const std::atomic<bool>& running)
    {
        auto& machine = driver->machine();
        std::string error;
        bool stopped = false;
        bool poweredDown = false;
        while (running)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5 + random() % 40));
            switch (random() % 4)
            {
                case 0:
                    if (!poweredDown)
                    {
                        EXPECT_TRUE (stopped ? machine.startDevice (error) : machine.stopDevice (error)) << error;
                        stopped = !stopped;
                    }
                    break;
                case 1:
                    if (!stopped)
                    {
                        EXPECT_TRUE (machine.setDevicePower (poweredDown ? PowerDeviceD0 : PowerDeviceD3, error))
                            << error;
                        poweredDown = !poweredDown;
                    }
                    break;
                case 2:
                    if (!stopped && !poweredDown)
                        replug (random);
                    break;
                default:
                    break;
            }
        }
        if (poweredDown)
        {
            EXPECT_TRUE (machine.setDevicePower (PowerDeviceD0, error)) << error;
        }
        if (stopped)
        {
            EXPECT_TRUE (machine.startDevice (error)) << error;
        }
    }

    // Unplugged under the clients' requests; the removal finishes once every handle is closed, then
    // the headset comes back and the clients open new handles.
    void replug (std::mt19937_64& random)
    {
        std::string error;
        EXPECT_TRUE (driver->machine().unplug (error)) << error;
        std::this_thread::sleep_for (std::chrono::milliseconds (random() % 20));
        std::unique_lock guard (handlesLock);
        for (auto& client : clients)
        {
            driver->machine().closeFile (client.handle);
            client.handle = 0;
            client.linkId = 0;
        }
        driver->closeControl();
        ASSERT_TRUE (driver->plug());
        for (auto& client : clients)
            client.handle = driver->openHandle();
        ++replugs;
    }

    Client clients[clientCount];
    std::shared_mutex handlesLock; // clients share it; a replug takes it alone
    std::mutex modelLock;
    std::unique_ptr<SettingsModel> model;
    int replugs = 0;
};

TEST_F (StressTest, ClientsAndPlugAndPlayInRandomOrderLeaveTheDeviceWhole)
{
    const auto seed = stressSeed();
    SCOPED_TRACE ("VEL_STRESS_SEED=" + std::to_string (seed));
    RecordProperty ("seed", std::to_string (seed));
    ASSERT_TRUE (start());
    model = std::make_unique<SettingsModel> (*driver);
    for (int i = 0; i < clientCount; ++i)
    {
        clients[i].random.seed (seed + (std::uint64_t) i);
        ASSERT_NE (clients[i].handle = driver->openHandle(), 0u);
    }

    std::atomic<bool> running{true};
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (stressSeconds());
    std::vector<std::thread> threads;
    for (int i = 0; i < clientCount; ++i)
        threads.emplace_back (
            [&, i]
            {
                while (running && !HasFatalFailure())
                {
                    std::shared_lock guard (handlesLock);
                    step (i, clients[i]);
                }
            });
    std::thread pnp (
        [&, seed]
        {
            std::mt19937_64 random (seed ^ 0x5EED);
            plugAndPlay (random, running);
        });
    while (std::chrono::steady_clock::now() < until && !HasFatalFailure())
        std::this_thread::sleep_for (10ms);
    running = false;
    for (auto& thread : threads)
        thread.join();
    pnp.join();

    int requests = 0;
    for (auto& client : clients)
    {
        requests += client.requests;
        driver->machine().closeFile (client.handle);
        client.handle = 0;
    }
    std::printf ("[ stress   ] %d requests, %d replugs, seed %llu\n", requests, replugs, (unsigned long long) seed);

    // The clients are gone and their links with them; a release may have stopped the streamers,
    // which a rate change starts again.
    EXPECT_EQ (model->differences (*driver, false), "");
    const auto rate = u32At (driver->getStatus().output, status::rate);
    driver->set (SET_DETACH);
    for (auto next : {rate == 44100 ? 96000u : 44100u, rate})
        driver->set (SET_RATE, {next});
    const auto views = rateViews (*driver);
    EXPECT_TRUE (views.agree()) << views.text();
    EXPECT_EQ (kernel::liveSystemThreads(), 1u) << "not exactly one capture watchdog while streaming";
    EXPECT_TRUE (driver->headset()->endpointActive (0x82)) << "the microphone no longer streams";

    std::string error;
    ASSERT_TRUE (driver->machine().stopDevice (error)) << error; // the halt saves volumes and switches
    EXPECT_EQ (model->storedDifferences (false), "");
    EXPECT_EQ (storedDword (L"rate"), rate);

    driver->machine().powerOff();
    EXPECT_EQ (kernel::liveSystemThreads(), 0u) << "a system thread outlived the driver";
}

} // namespace
} // namespace vel::drivertest
