/*
 * Implements the scripted driver and its factory. Every factory the maker returns, and every
 * driver that factory makes, reads and updates one shared FakeDriverWorld. A driver answers
 * queries from the world's script and logs requested rates and buffer sizes under the world's
 * lock. On createBuffers it allocates two halves per channel record and stores the host's
 * callbacks in the world. start spawns a thread that loops switchOnce; when the world is paused,
 * switchNow runs that same switch on the caller's thread through deliverOne, and no switch reaches
 * the host before createBuffers has succeeded.
 */
#include "FakeAsioDriver.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vel::testing
{

namespace
{
// Byte width of one sample of the given ASIO type. Any type not listed counts as 4 bytes.
int bytesPerSample (ASIOSampleType type)
{
    switch (type)
    {
        case ASIOSTInt16LSB:
        case ASIOSTInt16MSB:
            return 2;
        case ASIOSTInt24LSB:
        case ASIOSTInt24MSB:
            return 3;
        case ASIOSTFloat64LSB:
        case ASIOSTFloat64MSB:
            return 8;
        default:
            return 4;
    }
}

// COM-style driver whose lifetime is its reference count. Construction and destruction update the
// world's created, released and live counters, so a test can check that each driver made was
// released.
class FakeDriver final : public IASIO
{
public:
    explicit FakeDriver (std::shared_ptr<FakeDriverWorld> w) : world (std::move (w))
    {
        ++world->created;
        ++world->live;
    }

    ~FakeDriver()
    {
        stopThread();
        ++world->released;
        --world->live;
    }

    // Answers any interface id with itself and adds a reference, so the caller owns one more.
    HRESULT QueryInterface (REFIID, void** ppv) override
    {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return (ULONG) ++references; }
    // The last Release deletes the driver; its destructor then joins the streaming thread.
    ULONG Release() override
    {
        const int left = --references;
        if (left == 0)
            delete this;
        return (ULONG) left;
    }

    ASIOBool init (void*) override
    {
        ++world->inits;
        // Counts every init attempt, then succeeds or fails as scripted.
        return world->script.initSucceeds ? ASIOTrue : ASIOFalse;
    }
    void getDriverName (char* name) override { std::strcpy (name, "Fake"); }
    long getDriverVersion() override { return 1; }
    void getErrorMessage (char* text) override { std::strcpy (text, world->script.errorMessage.c_str()); }

    ASIOError start() override
    {
        // Counted even when the scripted start fails.
        ++world->starts;
        if (!world->script.startSucceeds)
            return ASE_HWMalfunction;
        // A second start while running spawns no second thread. deliverOne is set before the
        // thread exists, so switchNow works as soon as start returns.
        if (world->script.switchesWhenStarted && !running)
        {
            running = true;
            world->deliverOne = [this] { switchOnce(); };
            streaming = std::thread ([this] { stream(); });
        }
        return ASE_OK;
    }

    ASIOError stop() override
    {
        ++world->stops;
        // Joins the streaming thread but leaves the buffers in place.
        stopThread();
        return ASE_OK;
    }

    ASIOError getChannels (long* ins, long* outs) override
    {
        if (!world->script.channelsSucceed)
            return ASE_NotPresent;
        *ins = world->script.inputs;
        *outs = world->script.outputs;
        return ASE_OK;
    }
    ASIOError getLatencies (long* in, long* out) override
    {
        *in = 10;
        *out = 20;
        return ASE_OK;
    }
    ASIOError getBufferSize (long* minSize, long* maxSize, long* preferred, long* granularity) override
    {
        if (!world->script.bufferSizeSucceeds)
            return ASE_NotPresent;
        *minSize = world->script.minSize;
        *maxSize = world->script.maxSize;
        *preferred = world->script.preferredSize;
        *granularity = world->script.granularity;
        return ASE_OK;
    }
    ASIOError canSampleRate (ASIOSampleRate rate) override
    {
        // A rate is supported only if it equals a scripted rate exactly; 44100 against the default
        // {48000} gives ASE_NoClock.
        for (auto accepted : world->script.acceptedRates)
            if (accepted == rate)
                return ASE_OK;
        return ASE_NoClock;
    }
    ASIOError getSampleRate (ASIOSampleRate* rate) override
    {
        *rate = world->script.rate;
        return ASE_OK;
    }
    ASIOError setSampleRate (ASIOSampleRate rate) override
    {
        {
            const std::scoped_lock sl (world->lock);
            // Logged before the check, so refused rates appear in setRates too. Only an accepted
            // rate becomes what getSampleRate reports.
            world->setRates.push_back (rate);
        }
        if (canSampleRate (rate) != ASE_OK)
            return ASE_NoClock;
        world->script.rate = rate;
        return ASE_OK;
    }
    ASIOError getClockSources (ASIOClockSource* clocks, long* count) override
    {
        // Always one clock source, reference 0, which is the only reference setClockSource
        // accepts.
        clocks[0] = {0, -1, -1, ASIOTrue, "Internal"};
        *count = 1;
        return ASE_OK;
    }
    ASIOError setClockSource (long reference) override { return reference == 0 ? ASE_OK : ASE_NotPresent; }
    ASIOError getSamplePosition (ASIOSamples*, ASIOTimeStamp*) override { return ASE_NotPresent; }
    ASIOError getChannelInfo (ASIOChannelInfo* info) override
    {
        info->type = world->script.sampleType;
        info->isActive = ASIOTrue;
        info->channelGroup = 0;
        // The name comes from the isInput and channel the caller filled in, so input channel 2 is
        // "In 2".
        std::snprintf (info->name, sizeof (info->name), "%s %ld", info->isInput ? "In" : "Out", info->channel);
        return ASE_OK;
    }

    ASIOError createBuffers (ASIOBufferInfo* infos, long count, long size, ASIOCallbacks* hostCallbacks) override
    {
        // The streaming thread is joined first, so it never reads records or storage while they
        // are replaced.
        stopThread();
        {
            const std::scoped_lock sl (world->lock);
            // The size is logged before any scripted failure, so failed attempts are recorded too.
            world->createBuffersSizes.push_back (size);
        }
        if (createFailuresLeft() > 0)
            return ASE_InvalidMode;

        frames = size;
        // Each half holds size samples of the scripted type; 240 frames of Int24 take 720 bytes.
        const auto halfBytes = (std::size_t) (size * bytesPerSample (world->script.sampleType));
        records.assign ((std::size_t) count, {});
        // Two halves per record, prefilled with 0xAA, so output bytes the host left unwritten keep
        // that value in lastOutputs.
        storage.assign ((std::size_t) count * 2, std::vector<unsigned char> (halfBytes, 0xAA));
        for (long r = 0; r < count; ++r)
        {
            records[(std::size_t) r] = infos[r];
            for (int half = 0; half < 2; ++half)
                infos[r].buffers[half] = storage[(std::size_t) (2 * r + half)].data();
        }
        std::copy (infos, infos + count, records.begin());
        // From here on, bufferSwitch, sendMessage and sendRateChange reach the host.
        world->callbacks = hostCallbacks;
        return ASE_OK;
    }
    ASIOError disposeBuffers() override { return ASE_OK; }
    ASIOError controlPanel() override
    {
        // Blocks the caller while the message loop runs, so messages posted meanwhile are
        // dispatched inside this call.
        if (world->script.controlPanelMs > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (world->script.controlPanelMs);
        return ASE_OK;
    }
    ASIOError future (long, void*) override { return ASE_NotPresent; }
    ASIOError outputReady() override { return ASE_NotPresent; }

private:
    // Uses up one scripted failure per call. With createBuffersFailures = 2, the first two
    // createBuffers calls return ASE_InvalidMode and the third succeeds.
    int createFailuresLeft()
    {
        auto& failures = world->script.createBuffersFailures;
        if (failures > 0)
        {
            --failures;
            return 1;
        }
        return 0;
    }

    void stopThread()
    {
        // Only a driver that started clears deliverOne, so stopping an idle driver leaves another
        // started driver's hook in the shared world.
        if (running)
            world->deliverOne = nullptr;
        running = false;
        // A thread cannot join itself, so the join is skipped when this is reached on the
        // streaming thread from inside a switch.
        if (streaming.joinable() && streaming.get_id() != std::this_thread::get_id())
            streaming.join();
    }

    void stream()
    {
        // Runs until stopThread clears running. While paused it polls every millisecond instead of
        // switching.
        while (running)
        {
            if (world->paused)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            else
                switchOnce();
        }
    }

public:
    // One buffer switch: inputs filled, the host called, the outputs kept.
    void switchOnce()
    {
        const auto& script = world->script;
        {
            for (std::size_t r = 0; r < records.size(); ++r)
                if (records[r].isInput)
                {
                    const auto channel = (std::size_t) records[r].channelNum;
                    // A channel with a non-empty entry in inputSamples uses that entry; every
                    // other channel uses the shared inputSample.
                    const auto& pattern = channel < script.inputSamples.size() && !script.inputSamples[channel].empty()
                                              ? script.inputSamples[channel]
                                              : script.inputSample;
                    // Only the half for the current index is filled, which is the half
                    // bufferSwitch is told about.
                    auto& half = storage[2 * r + (std::size_t) index];
                    // Only whole copies of the pattern are written. A 2-byte pattern fills a
                    // 480-byte half 240 times; a pattern that does not divide the half leaves the
                    // tail as it was.
                    for (std::size_t i = 0; i + pattern.size() <= half.size(); i += pattern.size())
                        std::memcpy (half.data() + i, pattern.data(), pattern.size());
                }

            // Both hooks get the count before this switch, so the first switch is number 0.
            const int number = world->switches;
            if (world->beforeSwitch)
                world->beforeSwitch (number);
            // Without callbacks the host is skipped, but the hooks and output capture still run.
            if (auto* hostCallbacks = world->callbacks.load())
                hostCallbacks->bufferSwitch (index, ASIOTrue);
            if (world->afterSwitch)
                world->afterSwitch (number);

            {
                // Copied under the lock because tests read lastOutputs from another thread. The
                // driver only ever grows lastOutputs, to the number of output records.
                const std::scoped_lock sl (world->lock);
                std::size_t outputsSeen = 0;
                for (std::size_t r = 0; r < records.size(); ++r)
                    if (!records[r].isInput)
                    {
                        if (world->lastOutputs.size() <= outputsSeen)
                            world->lastOutputs.resize (outputsSeen + 1);
                        world->lastOutputs[outputsSeen++] = storage[2 * r + (std::size_t) index];
                    }
            }
            ++world->switches;
            // Toggles 0, 1, 0, and so on, so the next switch uses the other half.
            index = 1 - index;
            // The 1 ms sleep paces the streaming thread. A paused world skips it, so switchNow
            // returns as soon as its switch is done.
            if (!world->paused)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

private:
    std::shared_ptr<FakeDriverWorld> world;
    std::atomic<int> references{0};
    std::atomic<bool> running{false};
    std::thread streaming;
    long frames = 0;
    long index = 0;
    std::vector<ASIOBufferInfo> records;
    std::vector<std::vector<unsigned char>> storage;
};

// Shares the world with every driver it makes, and deletes itself on its last Release.
class FakeFactory final : public IClassFactory
{
public:
    explicit FakeFactory (std::shared_ptr<FakeDriverWorld> w) : world (std::move (w)) {}

    HRESULT QueryInterface (REFIID, void** ppv) override
    {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return (ULONG) ++references; }
    ULONG Release() override
    {
        const int left = --references;
        if (left == 0)
            delete this;
        return (ULONG) left;
    }
    HRESULT CreateInstance (IUnknown*, REFIID, void** ppv) override
    {
        // This leaves CreateInstance as a C++ exception rather than an HRESULT.
        if (world->script.throwOnCreate)
            throw std::runtime_error ("the driver crashed while being made");
        auto* driver = new FakeDriver (world);
        // The new driver starts with one reference, owned by the caller through ppv.
        driver->AddRef();
        *ppv = static_cast<IASIO*> (driver);
        return S_OK;
    }
    HRESULT LockServer (BOOL) override { return S_OK; }

private:
    std::shared_ptr<FakeDriverWorld> world;
    std::atomic<int> references{0};
};
} // namespace

// Returns false when no started driver has installed a hook; otherwise runs one switch on the
// calling thread.
bool FakeDriverWorld::switchNow()
{
    if (!deliverOne)
        return false;
    deliverOne();
    return true;
}

long FakeDriverWorld::sendMessage (long selector, long value)
{
    // Goes to the host's asioMessage, or returns -1 while no callbacks are installed.
    if (auto* hostCallbacks = callbacks.load())
        return hostCallbacks->asioMessage (selector, value, nullptr, nullptr);
    return -1;
}

void FakeDriverWorld::sendRateChange (double newRate)
{
    if (auto* hostCallbacks = callbacks.load())
        hostCallbacks->sampleRateDidChange (newRate);
}

// Each call of the returned function makes a new factory holding one reference for the caller, or
// returns nullptr when scripted to.
std::function<IClassFactory*()> fakeFactoryMaker (std::shared_ptr<FakeDriverWorld> world)
{
    return [world]() -> IClassFactory*
    {
        if (world->script.factoryMakesNothing)
            return nullptr;
        auto* factory = new FakeFactory (world);
        factory->AddRef();
        return factory;
    };
}

} // namespace vel::testing
