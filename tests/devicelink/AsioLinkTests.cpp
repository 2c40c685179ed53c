// MyAsio against a scripted driver behind a real handle server: the order of link requests, the
// streaming exchange, reset requests, the watcher and destruction.
#include "FactoryTemplate.h"
#include "FakeLinkDriver.h"
#include "HandleServer.h"
#include "SystemFolders.h"

#include <vel/channel/Channel.h>

#include <iasio.h>
#include <velplatform.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

using namespace vel::devicelink;
using namespace vel::channel;
using namespace std::chrono_literals;
using vel::testing::FakeLinkDriver;

namespace
{
// The host's callbacks have no context: they report to this.
struct HostSide
{
    // These are counted on the streaming thread and read by the test thread, hence atomic.
    // switches counts buffer switches and resets counts reset requests.
    std::atomic<int> switches{0}, resets{0};
    // Filled by createBuffers. Entries 0 to 5 are the six inputs and 6 to 11 the six outputs on
    // the same channel numbers; the object under test fills in both buffer pointers of each entry.
    ASIOBufferInfo infos[12]{};
    // Restarted from inside its next buffer switch, as a host that reacts to a reset in place does.
    std::atomic<IASIO*> restartInside{nullptr};
    // Guards switchThreads, which streaming threads insert into and the test iterates after
    // stopping.
    std::mutex threadsMutex;
    std::set<pid_t> switchThreads; // every thread that ran a buffer switch
};
// Set in SetUp before the object is created and cleared in TearDown. The callbacks dereference it
// unchecked.
HostSide* host = nullptr;

void onSwitch (long index, ASIOBool)
{
    // Outputs = inputs negated, so the test can tell processed audio from silence.
    for (int c = 0; c < 6; ++c)
    {
        // index picks which of each channel's two buffers holds this period. Each buffer holds 240
        // Int16 samples, the size passed to createBuffers.
        auto* in = static_cast<std::int16_t*> (host->infos[c].buffers[index]);
        auto* out = static_cast<std::int16_t*> (host->infos[6 + c].buffers[index]);
        for (int i = 0; i < 240; ++i)
            out[i] = (std::int16_t) -in[i];
    }
    {
        std::lock_guard lock (host->threadsMutex);
        // The kernel thread id is recorded so the restart test can check later, through /proc,
        // that every streaming thread has ended.
        host->switchThreads.insert ((pid_t)::gettid());
    }
    ++host->switches;
    // exchange clears the pointer as it reads it, so only one switch restarts the object, even
    // though the restarted stream calls back again.
    if (auto* asio = host->restartInside.exchange (nullptr))
    {
        asio->stop();
        asio->start();
    }
}

// Returns 1 for every selector, including the ones it does not count.
long onMessage (long selector, long, void*, double*)
{
    if (selector == kAsioResetRequest)
        ++host->resets;
    return 1;
}

// The fourth entry, the time-info switch, is null, so only onSwitch can deliver periods.
ASIOCallbacks callbacks{onSwitch, [] (ASIOSampleRate) {}, onMessage, nullptr};

class AsioLink : public ::testing::Test
{
protected:
    // The server listens on a socket under a fresh temporary folder, and the system folder is
    // pointed there before create, so the object reaches this fixture's driver. host is set before
    // any callback can run.
    void SetUp() override
    {
        char pattern[] = "/tmp/velasio-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        folder = pattern;
        server = std::make_unique<vel::host::HandleServer> (driver, vel::platform::hostSocketPath (folder / "sys"));
        std::string error;
        ASSERT_TRUE (server->start (error)) << error;
        VelSetSystemFolder ((folder / "sys").c_str());
        host = &side;

        asio = create();
        ASSERT_NE (asio, nullptr);
    }

    // Returns null when the class object cannot be had. The CreateInstance result is not checked,
    // so a failed creation also shows up as a null object.
    static IASIO* create()
    {
        IClassFactory* factory = nullptr;
        IASIO* object = nullptr;
        if (getClassObject (CLSID_VelTaroAsio, IID_IClassFactory, reinterpret_cast<void**> (&factory)) != S_OK)
            return nullptr;
        factory->CreateInstance (nullptr, CLSID_VelTaroAsio, reinterpret_cast<void**> (&object));
        factory->Release();
        return object;
    }

    // The object is released before the server is reset, so its destruction can still send
    // requests; the folder is removed last. asio is null here when a test released the object
    // itself.
    void TearDown() override
    {
        if (asio != nullptr)
            asio->Release();
        server.reset();
        host = nullptr;
        std::filesystem::remove_all (folder);
    }

    // The six inputs and six outputs sit on channels 0 to 5. One 240-frame period of 12-byte
    // frames (six Int16 samples) is 2880 bytes.
    void createBuffers()
    {
        for (int c = 0; c < 6; ++c)
        {
            side.infos[c] = {ASIOTrue, c, {nullptr, nullptr}};
            side.infos[6 + c] = {ASIOFalse, c, {nullptr, nullptr}};
        }
        ASSERT_EQ (asio->createBuffers (side.infos, 12, 240, &callbacks), ASE_OK);
    }

    FakeLinkDriver driver;
    HostSide side;
    std::filesystem::path folder;
    std::unique_ptr<vel::host::HandleServer> server;
    IASIO* asio = nullptr;
};

// Counts the handles the process holds, for before-and-after leak checks. A failed query leaves
// the count at 0.
DWORD openHandles()
{
    DWORD count = 0;
    GetProcessHandleCount (GetCurrentProcess(), &count);
    return count;
}

bool threadAlive (pid_t thread)
{
    // A thread of this process is alive while its entry under /proc/self/task exists.
    return std::filesystem::exists ("/proc/self/task/" + std::to_string (thread));
}

// Polls up to 300 times, 10 ms apart (about three seconds), then checks once more so the result
// matches the state at return.
bool eventually (const std::function<bool()>& condition)
{
    for (int i = 0; i < 300 && !condition(); ++i)
        std::this_thread::sleep_for (10ms);
    return condition();
}

std::vector<std::uint8_t> ramp (std::size_t bytes)
{
    // Byte i is (i × 7 + 1) mod 256, giving 1, 8, 15, and so on. Neighbouring samples differ, so a
    // shifted or reordered sample shows up in the comparisons.
    std::vector<std::uint8_t> block (bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        block[i] = (std::uint8_t) (i * 7 + 1);
    return block;
}
} // namespace

TEST_F (AsioLink, InitAttachesWithTheEventAndLeavesTheGuardPending)
{
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    // Init must send attach, then the guard. The driver holds the guard without completing it.
    EXPECT_TRUE (driver.waitFor ([&] { return driver.opcodes.size() >= 2; }));
    EXPECT_EQ (driver.opcodes, (std::vector<std::uint32_t>{AUDIO_ATTACH, AUDIO_GUARD}));
    EXPECT_TRUE (driver.attachHadEvent);

    long a = 0, b = 0, preferred = 0, g = 0;
    asio->getBufferSize (&a, &b, &preferred, &g);
    // The preferred size is the 240-frame period, not the 128 carried by the attach reply.
    EXPECT_EQ (preferred, 240) << "the driver's asiobuf (128) is not the period";
    ASIOSampleRate rate = 0;
    asio->getSampleRate (&rate);
    EXPECT_EQ (rate, 48000.0);
    // Only the link's 48000 rate is offered: another rate reports no clock, while setting 48000
    // succeeds.
    EXPECT_EQ (asio->canSampleRate (44100.0), ASE_NoClock);
    EXPECT_EQ (asio->setSampleRate (48000.0), ASE_OK);

    // Asks about channel 3 as an output, since isInput is false.
    ASIOChannelInfo info{3, ASIOFalse, 0, 0, 0, {}};
    ASSERT_EQ (asio->getChannelInfo (&info), ASE_OK);
    EXPECT_STREQ (info.name, "Channel 3");
    EXPECT_EQ (info.type, ASIOSTInt16LSB);
    EXPECT_EQ (info.isActive, ASIOTrue);
}

TEST_F (AsioLink, StartAndStopSendOneRequestEachAndDestructionDetaches)
{
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    createBuffers();
    // A stop before any start, a second start and a second stop send nothing, so exactly one start
    // and one stop reach the driver.
    EXPECT_EQ (asio->stop(), ASE_OK);
    EXPECT_EQ (asio->start(), ASE_OK);
    EXPECT_EQ (asio->start(), ASE_OK);
    EXPECT_EQ (asio->stop(), ASE_OK);
    EXPECT_EQ (asio->stop(), ASE_OK);
    EXPECT_EQ (driver.count (AUDIO_START), 1u);
    EXPECT_EQ (driver.count (AUDIO_STOP), 1u);

    EXPECT_EQ (asio->start(), ASE_OK);
    asio->Release();
    asio = nullptr;
    // Destruction: stop, detach, the guard cancelled and waited for, the handle closed.
    EXPECT_EQ (driver.count (AUDIO_STOP), 2u);
    EXPECT_EQ (driver.count (AUDIO_DETACH), 1u);
    EXPECT_TRUE (driver.waitFor ([&] { return driver.guardCancelled && driver.filesClosed == 1; }));
    // A count of 0 shows that this Release dropped the last reference.
    EXPECT_EQ (CUnknown::liveObjectCount(), 0);
}

TEST_F (AsioLink, CaptureIsCutIntoPeriodsAndTheirOutputsWrittenBack)
{
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    createBuffers();
    ASSERT_EQ (asio->start(), ASE_OK);

    const auto block = ramp (3000);
    // 1992 bytes are 166 whole 12-byte frames, short of the 240-frame period, so no switch runs
    // and nothing is written.
    driver.pushCapture (std::vector<std::uint8_t> (block.begin(), block.begin() + 1992));
    // countHeld is used because waitFor already holds the driver's mutex while it evaluates the
    // condition.
    ASSERT_TRUE (driver.waitFor ([&] { return driver.countHeld (AUDIO_READ) >= 1; }));
    std::this_thread::sleep_for (50ms);
    EXPECT_EQ (side.switches.load(), 0);
    EXPECT_TRUE (driver.written.empty()) << "nothing produced, nothing written";

    // The other 1008 bytes add 84 frames, 250 in all. One 240-frame period is switched and its
    // 2880 output bytes written back; 10 frames wait for the next period.
    driver.pushCapture (std::vector<std::uint8_t> (block.begin() + 1992, block.end()));
    ASSERT_TRUE (driver.waitFor ([&] { return driver.written.size() == 1; }));
    EXPECT_EQ (side.switches.load(), 1);
    ASSERT_EQ (driver.written[0].size(), 2880u);
    for (std::size_t i = 0; i < 2880; i += 2)
    {
        // Samples are little-endian Int16. Each output must be the negated input at the same byte,
        // so the written block is the switched period in input order.
        const auto in = (std::int16_t) (block[i] | (block[i + 1] << 8));
        const auto out = (std::int16_t) (driver.written[0][i] | (driver.written[0][i + 1] << 8));
        ASSERT_EQ (out, (std::int16_t) -in) << "byte " << i;
    }

    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    asio->getSamplePosition (&position, &stamp);
    // The position counts frames handed to the host, here one period of 240.
    EXPECT_EQ (position.lo, 240u);
    EXPECT_EQ (asio->stop(), ASE_OK);
}

TEST_F (AsioLink, AWakeUpThatReadsNothingWritesNothing)
{
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    createBuffers();
    ASSERT_EQ (asio->start(), ASE_OK);

    // One exact period empties the ring; the next signal brings no capture at all.
    driver.pushCapture (ramp (2880));
    ASSERT_TRUE (driver.waitFor ([&] { return driver.written.size() == 1; }));
    // The capture queue is empty, so this wake-up's read is answered with length 0.
    driver.signalClient();
    ASSERT_TRUE (driver.waitFor ([&] { return driver.countHeld (AUDIO_READ) >= 2; }));
    std::this_thread::sleep_for (50ms);
    // A read of nothing must not lead to a write; only the full period's write may exist.
    EXPECT_EQ (driver.count (AUDIO_WRITE), 1u) << "the previous period was written again";
    EXPECT_EQ (side.switches.load(), 1);
    // The read after a write and a full reply found both records as clean as the first.
    EXPECT_EQ (driver.recordsNotClean, 0u);
    EXPECT_EQ (asio->stop(), ASE_OK);
}

TEST_F (AsioLink, FailedReadEndsStreamingWithExactlyOneResetRequest)
{
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    createBuffers();
    ASSERT_EQ (asio->start(), ASE_OK);
    // Every read now fails. After the first failure the streaming thread must stop, so the second
    // signal brings no further read and exactly one reset.
    driver.failReads();
    driver.signalClient();
    ASSERT_TRUE (driver.waitFor ([&] { return driver.countHeld (AUDIO_READ) >= 1; }));
    std::this_thread::sleep_for (50ms);
    driver.signalClient();
    std::this_thread::sleep_for (50ms);
    EXPECT_EQ (side.resets.load(), 1);
    EXPECT_EQ (driver.count (AUDIO_READ), 1u) << "the streaming thread went on after the failure";
    EXPECT_EQ (asio->stop(), ASE_OK);
}

TEST_F (AsioLink, ReleaseFlagMakesTheWatcherCloseTheDevice)
{
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    createBuffers();
    ASSERT_EQ (asio->start(), ASE_OK);
    const auto raised = std::chrono::steady_clock::now();
    // The driver's status reply carries the raised release flag, and the watcher must close the
    // control handle within 500 ms.
    driver.raiseRelease();
    ASSERT_TRUE (driver.waitFor ([&] { return driver.filesClosed == 1; }));
    EXPECT_LT (std::chrono::steady_clock::now() - raised, 500ms);

    // The streaming thread is woken and its read fails: the host is asked to reset.
    for (int i = 0; i < 100 && side.resets.load() == 0; ++i)
        std::this_thread::sleep_for (10ms);
    EXPECT_EQ (side.resets.load(), 1);
    EXPECT_EQ (asio->stop(), ASE_OK);
    // Once the watcher has closed the device, start reports it as not present.
    EXPECT_EQ (asio->start(), ASE_NotPresent);
}

TEST_F (AsioLink, StopAndStartInsideTheCallbackKeepOneStreamingThread)
{
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    createBuffers();
    // Counted after init and createBuffers but before start, so the count after stop must match
    // it.
    const auto handlesAttached = openHandles();

    ASSERT_EQ (asio->start(), ASE_OK);
    side.restartInside = asio;
    driver.pushCapture (ramp (2880));
    // Two start requests are expected: the test's own and the one made inside the switch.
    ASSERT_TRUE (driver.waitFor ([&] { return driver.countHeld (AUDIO_START) == 2; }));

    // Streaming goes on after the restart, every period once.
    for (int i = 2; i <= 4; ++i)
    {
        driver.pushCapture (ramp (2880));
        ASSERT_TRUE (driver.waitFor ([&] { return driver.written.size() == (std::size_t) i; }));
    }
    EXPECT_EQ (side.switches.load(), 4);

    // Stopped, no thread that ever streamed is left: a second one would still wait for capture.
    EXPECT_EQ (asio->stop(), ASE_OK);
    // Held while iterating, since streaming threads write switchThreads.
    std::lock_guard lock (side.threadsMutex);
    for (const auto thread : side.switchThreads)
        EXPECT_TRUE (eventually ([&] { return !threadAlive (thread); })) << "streaming thread " << thread << " goes on";
    // Handles return to the pre-start count: each streaming thread's handle was closed.
    EXPECT_EQ (openHandles(), handlesAttached) << "a streaming thread's handle was left open";
}

TEST_F (AsioLink, InitAfterTheWatcherClosedTheDeviceLeaksNothing)
{
    // The fixture's object is released so the baseline count is taken with no object alive; then a
    // fresh object is created.
    asio->Release();
    const auto handlesBefore = openHandles();
    asio = create();
    ASSERT_NE (asio, nullptr);

    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    driver.raiseRelease();
    ASSERT_TRUE (driver.waitFor ([&] { return driver.filesClosed == 1; }));
    // With the flag lowered, the next init attaches again, making a second attach request.
    driver.lowerRelease();
    ASSERT_EQ (asio->init (nullptr), ASIOTrue) << "the headset is back: the object attaches again";
    EXPECT_EQ (driver.count (AUDIO_ATTACH), 2u);

    asio->Release();
    asio = nullptr;
    // Releasing the object closes the second file, and the handle count must fall back to the
    // baseline.
    EXPECT_TRUE (driver.waitFor ([&] { return driver.filesClosed == 2; }));
    EXPECT_EQ (openHandles(), handlesBefore) << "a watcher's handle was left open";
}

TEST_F (AsioLink, CaptureThatIsNotWholeFramesIsDroppedAndLaterFramesKeepTheirChannels)
{
    ASSERT_EQ (asio->init (nullptr), ASIOTrue);
    createBuffers();
    ASSERT_EQ (asio->start(), ASE_OK);

    // 2000 is not a multiple of 12. The comparison below starts at byte 0 of the later block, so
    // the whole read was dropped, not just its trailing 8 bytes.
    driver.pushCapture (std::vector<std::uint8_t> (2000, 0x55)); // 166 frames and 8 bytes: no driver sends this
    ASSERT_TRUE (driver.waitFor ([&] { return driver.countHeld (AUDIO_READ) >= 1; }));
    const auto block = ramp (2880);
    driver.pushCapture (block);
    ASSERT_TRUE (driver.waitFor ([&] { return driver.written.size() == 1; }));
    ASSERT_EQ (driver.written[0].size(), 2880u);
    for (std::size_t i = 0; i < 2880; i += 2)
    {
        const auto in = (std::int16_t) (block[i] | (block[i + 1] << 8));
        const auto out = (std::int16_t) (driver.written[0][i] | (driver.written[0][i + 1] << 8));
        ASSERT_EQ (out, (std::int16_t) -in) << "byte " << i;
    }
    EXPECT_EQ (asio->stop(), ASE_OK);
}
