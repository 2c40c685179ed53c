// The headset's ASIO device type and device over a scripted driver: the failure texts, the rules
// for rate and buffer size, conversion in the buffer switch, the driver's messages and the reset
// that reopens the device.
#include "AsioDeviceSlots.h"
#include "DeviceTestSupport.h"
#include "FakeAsioDriver.h"
#include "MyASIOAudioIODevice.h"
#include "MyASIOAudioIODeviceType.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vel::engine;
using namespace vel::testing;
using namespace std::chrono_literals;

namespace
{
// Sets bits 0 to count - 1, so firstChannels (4) selects the first four channels; every open in
// this file asks for that mask on both sides.
juce::BigInteger firstChannels (int count)
{
    juce::BigInteger channels;
    channels.setRange (0, count, true);
    return channels;
}

// Each test keeps one FakeDriverWorld across all its make() calls, so script edits carry into
// later devices and the created, inits and switches counters keep adding up within the test.
struct DeviceFixture : public ::testing::Test
{
    // Held through a shared_ptr that fakeFactoryMaker passes to every factory, so the fake
    // driver's script and counters stay readable after the device and its driver are gone.
    std::shared_ptr<FakeDriverWorld> world = std::make_shared<FakeDriverWorld>();
    std::unique_ptr<MyASIOAudioIODeviceType> type;
    std::unique_ptr<juce::AudioIODevice> device;

    // The device is reset before the type because make() gives the device type.get(). After both
    // are gone, the live count must be zero, so every path, failures included, must release its
    // driver object.
    void TearDown() override
    {
        device.reset();
        type.reset();
        EXPECT_EQ (world->live.load(), 0) << "a driver object outlived its device";
    }

    // Builds the device directly rather than through createDevice, with an empty CLSID.
    // Construction already talks to the driver: the rate tests see setRates filled, and the
    // error-query test sees getLastError set before any open. The name matters, because some names
    // change the buffer-size and error rules.
    MyASIOAudioIODevice* make (const juce::String& name = "SAODEV")
    {
        type = std::make_unique<MyASIOAudioIODeviceType> (fakeFactoryMaker (world));
        device = std::make_unique<MyASIOAudioIODevice> (type.get(), name, CLSID{}, 0, fakeFactoryMaker (world));
        // The downcast is sound because device was just made as a MyASIOAudioIODevice; it gives
        // tests access to getSlot and getXRunCount.
        return static_cast<MyASIOAudioIODevice*> (device.get());
    }

    // Opens four inputs and four outputs; the default is 48000 Hz with 240-sample buffers. The
    // result is the error text, and it is empty on success.
    juce::String open (double rate = 48000, int bufferSize = 240)
    {
        return device->open (firstChannels (4), firstChannels (4), rate, bufferSize);
    }

    // Reads under world->lock, the lock the tests also take around lastOutputs. It returns -1 when
    // no buffer creation has been recorded, a value no expected size in this file uses.
    long lastBufferRequest()
    {
        const std::scoped_lock sl (world->lock);
        return world->createBuffersSizes.empty() ? -1 : world->createBuffersSizes.back();
    }
};

//==============================================================================
// The device type

TEST (MyASIOAudioIODeviceType, OffersOnlyTheHeadsetsDevice)
{
    auto world = std::make_shared<FakeDriverWorld>();
    MyASIOAudioIODeviceType type (fakeFactoryMaker (world));
    EXPECT_EQ (type.getTypeName(), "SAO");
    EXPECT_TRUE (type.getDeviceNames (false).isEmpty()); // nothing before the scan

    type.scanForDevices();
    EXPECT_EQ (type.getDeviceNames (false), juce::StringArray ("SAODEV"));
    EXPECT_EQ (type.getDeviceNames (true), juce::StringArray ("SAODEV"));
    EXPECT_EQ (type.getDefaultDeviceIndex (true), 0);
    EXPECT_EQ (type.getDefaultDeviceIndex (false), 0);
    EXPECT_FALSE (type.hasSeparateInputsAndOutputs());
    // A null device has no index rather than defaulting to the single listed one.
    EXPECT_EQ (type.getIndexOfDevice (nullptr, false), -1);

    // An unlisted output name is turned away before any driver is loaded, which is why the created
    // counter still reads zero.
    EXPECT_EQ (type.createDevice ("Speakers", ""), nullptr);
    EXPECT_EQ (world->created.load(), 0) << "a name not listed must not load a driver";

    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("", "SAODEV"));
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "SAODEV");
    EXPECT_EQ (device->getTypeName(), "SAO");
    EXPECT_EQ (type.getIndexOfDevice (device.get(), true), 0);
    EXPECT_TRUE (device->hasControlPanel());
    // Preprocessing cannot be switched on, so the call reports false.
    EXPECT_FALSE (device->setAudioPreprocessingEnabled (true));
}

TEST (MyASIOAudioIODeviceType, SixteenDevicesEachWithItsOwnCallbacks)
{
    auto world = std::make_shared<FakeDriverWorld>();
    MyASIOAudioIODeviceType type (fakeFactoryMaker (world));
    type.scanForDevices();

    std::vector<std::unique_ptr<juce::AudioIODevice>> devices;
    // Each createDevice takes the next free slot, so device i gets slot i while all
    // AsioDeviceSlots::count slots fill in order. One more device finds none and gets nullptr.
    for (int i = 0; i < AsioDeviceSlots::count; ++i)
    {
        devices.emplace_back (type.createDevice ("SAODEV", ""));
        ASSERT_NE (devices.back(), nullptr) << "device " << i;
        EXPECT_EQ (static_cast<MyASIOAudioIODevice*> (devices.back().get())->getSlot(), i);
    }
    EXPECT_EQ (type.createDevice ("SAODEV", ""), nullptr) << "a seventeenth device has no slot";

    // A driver calls back through its slot's functions only: an overload reported through slot k
    // counts on device k and on no other.
    for (int k = 0; k < AsioDeviceSlots::count; ++k)
    {
        // Calling slot k's asioMessage directly stands in for a driver. Because k rises, after
        // pass k devices 0..k each hold one overload. For example, after k = 2, devices 0, 1 and 2
        // report 1 and device 3 onwards report 0.
        const auto set = AsioDeviceSlots::callbacksFor (k);
        EXPECT_EQ (set.asioMessage (kAsioOverload, 0, nullptr, nullptr), 1);
        for (int i = 0; i < AsioDeviceSlots::count; ++i)
            EXPECT_EQ (devices[(std::size_t) i]->getXRunCount(), i <= k ? 1 : 0) << "slot " << k << " device " << i;
    }

    // A freed slot is the one the next device takes.
    devices[5].reset();
    // With devices[5] released and every other slot still taken, the new device can only land in
    // slot 5, which shows that a freed slot is reused.
    std::unique_ptr<juce::AudioIODevice> again (type.createDevice ("SAODEV", ""));
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (static_cast<MyASIOAudioIODevice*> (again.get())->getSlot(), 5);
}

//==============================================================================
// Every failure, with its text; none leaves a driver object behind.

struct FailureCase
{
    // Becomes the generated test's name through the name generator at the end of the
    // instantiation.
    const char* name;
    // Edits the fake driver before make(), because some failures (no object, throwing on creation)
    // strike during construction.
    std::function<void (FakeDriverScript&)> script;
    // Expected both as open()'s return value and as getLastError afterwards.
    const char* text;
};

class DeviceFailures : public DeviceFixture, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (DeviceFailures, ReportTheirText)
{
    // The script is applied before make(); TearDown then also checks that each failing path freed
    // its driver.
    GetParam().script (world->script);
    make();
    EXPECT_EQ (open(), GetParam().text);
    EXPECT_EQ (device->getLastError(), GetParam().text);
    EXPECT_FALSE (device->isOpen());
}

INSTANTIATE_TEST_SUITE_P (
    MyASIOAudioIODevice, DeviceFailures,
    ::testing::Values (
        FailureCase{"NoDriverObject", [] (auto& s) { s.factoryMakesNothing = true; }, "No Driver"},
        FailureCase{"DriverCrashesWhenMade", [] (auto& s) { s.throwOnCreate = true; }, "No such device"},
        FailureCase{"InitFailsSilently", [] (auto& s) { s.initSucceeds = false; }, "Driver failed to initialise"},
        FailureCase{"InitFailsWithItsOwnText",
                    [] (auto& s)
                    {
                        // When initialisation fails and the driver has its own error message, that
                        // message replaces the generic initialisation failure text.
                        s.initSucceeds = false;
                        s.errorMessage = "Headset not found";
                    },
                    "Headset not found"},
        FailureCase{"NoChannels", [] (auto& s) { s.channelsSucceed = false; }, "Can't detect asio channels"},
        FailureCase{"NoBufferSizes", [] (auto& s) { s.bufferSizeSucceeds = false; }, "Can't detect buffer sizes"},
        FailureCase{"BuffersRefusedTwice", [] (auto& s) { s.createBuffersFailures = 3; }, "Can't create i/o buffers"},
        FailureCase{"StartRefused", [] (auto& s) { s.startSucceeds = false; }, "Can't start device"},
        FailureCase{"NoBufferSwitch", [] (auto& s) { s.switchesWhenStarted = false; },
                    "Device didn't start correctly"}),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (DeviceFixture, DenonDriversAreAskedForAnErrorEvenWhenInitSucceeds)
{
    // The error text is scripted while initialisation still succeeds. The device asks the driver
    // for an error during construction only under the first name, so the same script gives an
    // empty error for the headset's name.
    world->script.errorMessage = "Denon says no";
    make ("Denon DJ ASIO");
    EXPECT_EQ (device->getLastError(), "Denon says no");
    make ("SAODEV");
    EXPECT_EQ (device->getLastError(), "");
}

//==============================================================================
// Sample rates

TEST_F (DeviceFixture, ADriverWithoutAUsableRateIsSetTo44100BeforeTheDeviceIsOffered)
{
    // A current rate of 0 or of 250000 is treated as unusable. During make() the device sets 44100
    // as the first rate, so the device is never offered at the odd rate.
    for (double odd : {0.0, 250000.0})
    {
        world->script.rate = odd;
        world->script.acceptedRates = {44100, 48000};
        // Cleared so that front() is the first rate set by this construction, not by the previous
        // pass.
        world->setRates.clear();
        make();
        ASSERT_FALSE (world->setRates.empty()) << "rate " << odd;
        EXPECT_EQ (world->setRates.front(), 44100.0);
        EXPECT_EQ (device->getCurrentSampleRate(), 44100.0);
        EXPECT_EQ (device->getAvailableSampleRates(), (juce::Array<double>{44100.0, 48000.0}));
    }
}

TEST_F (DeviceFixture, OffersTheRatesTheDriverAcceptsOrElseItsCurrentOne)
{
    world->script.acceptedRates = {96000, 44100};
    make();
    // The accepted rates are listed in ascending order, whatever order the driver gives them in.
    EXPECT_EQ (device->getAvailableSampleRates(), (juce::Array<double>{44100.0, 96000.0}));

    // When the driver accepts none of the probed rates, its current rate is the only one offered.
    world->script.acceptedRates = {};
    world->script.rate = 48000;
    make();
    EXPECT_EQ (device->getAvailableSampleRates(), (juce::Array<double>{48000.0}));
}

TEST_F (DeviceFixture, ARateTheDriverDoesNotOfferGivesWayToTheFirstOffered)
{
    world->script.acceptedRates = {44100, 48000};
    for (double asked : {96000.0, 0.0})
    {
        world->script.rate = 48000;
        make();
        ASSERT_EQ (open (asked), "");
        EXPECT_EQ (device->getCurrentSampleRate(), 44100.0) << "asked " << asked;
        EXPECT_EQ (world->script.rate, 44100.0);
    }
    make();
    // A rate that is offered is kept as asked.
    ASSERT_EQ (open (48000), "");
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
}

//==============================================================================
// Buffer sizes

struct BufferCase
{
    // Used as the generated test's name.
    const char* name;
    // Passed to make(); one case uses its own name to show the name-based rule.
    const char* deviceName;
    // Scripted into the driver before make(), so the device reads these as the driver's sizes at
    // construction.
    long minSize, maxSize, preferred;
    // The size passed to open().
    int requested;
    // Runs after make() and before open(), to change the driver between the device's first read of
    // its sizes and the open.
    std::function<void (FakeDriverScript&)> beforeOpen;
    // Checked both as the last size sent to buffer creation and as the device's current buffer
    // size.
    long expected;
};

class BufferSizes : public DeviceFixture, public ::testing::WithParamInterface<BufferCase>
{
};

TEST_P (BufferSizes, FollowTheDriversRules)
{
    const auto& c = GetParam();
    world->script.minSize = c.minSize;
    world->script.maxSize = c.maxSize;
    world->script.preferredSize = c.preferred;
    // -1 is ASIO's granularity for power-of-two sizes between the minimum and maximum.
    world->script.granularity = -1;
    make (c.deviceName);
    if (c.beforeOpen)
        c.beforeOpen (world->script);
    ASSERT_EQ (open (48000, c.requested), "");
    EXPECT_EQ (lastBufferRequest(), c.expected);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), (int) c.expected);
}

INSTANTIATE_TEST_SUITE_P (
    MyASIOAudioIODevice, BufferSizes,
    ::testing::Values (BufferCase{"InRange", "SAODEV", 64, 2048, 512, 256, {}, 256},
                       BufferCase{"BelowEight", "SAODEV", 4, 2048, 512, 4, {}, 512},
                       BufferCase{"Above16384", "SAODEV", 64, 32768, 512, 20000, {}, 512},
                       BufferCase{"AboveTheDriversMaximum", "SAODEV", 64, 2048, 512, 4096, {}, 512},
                       BufferCase{"BelowTheDriversMinimum", "SAODEV", 128, 2048, 512, 64, {}, 512},
                       BufferCase{"Digidesign", "Digidesign HD", 64, 2048, 512, 256, {}, 512},
                       BufferCase{"PreferredChangedSinceRead", "SAODEV", 64, 2048, 512, 1024,
                                  [] (auto& s) { s.preferredSize = 128; }, 128},
                       BufferCase{"SizesUnreadableWhenOpening", "SAODEV", 64, 2048, 512, 4,
                                  [] (auto& s) { s.bufferSizeSucceeds = false; }, 1024},
                       BufferCase{"RetriedOnceAtThePreferredSize", "SAODEV", 64, 2048, 512, 256,
                                  [] (auto& s) { s.createBuffersFailures = 1; }, 512},
                       BufferCase{"TheHeadsetsFixedPeriod", "SAODEV", 240, 240, 240, 512, {}, 240}),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (DeviceFixture, OffersTheDriversSizes)
{
    world->script.minSize = 64;
    world->script.maxSize = 1024;
    world->script.preferredSize = 240;
    world->script.granularity = -1;
    make();
    // With power-of-two granularity, the powers of two from 64 to 1024 are offered, and the
    // preferred 240 is inserted in sorted order between 128 and 256. The preferred size is also
    // the default.
    EXPECT_EQ (device->getAvailableBufferSizes(), (juce::Array<int>{64, 128, 240, 256, 512, 1024}));
    EXPECT_EQ (device->getDefaultBufferSize(), 240);

    world->script.minSize = world->script.maxSize = world->script.preferredSize = 240;
    // With granularity 0 and all three sizes equal, only that one size is offered.
    world->script.granularity = 0;
    make();
    EXPECT_EQ (device->getAvailableBufferSizes(), (juce::Array<int>{240}));
}

//==============================================================================
// The buffer switch

TEST_F (DeviceFixture, ConvertsEveryBlockBetweenTheDriversLayoutAndFloats)
{
    // The driver's samples are 24-bit big-endian. The bytes 40 00 00 read as 0x400000 = 4194304,
    // and 4194304 / 8388608 (2^23) = 0.5.
    world->script.sampleType = ASIOSTInt24MSB;
    world->script.inputSample = {0x40, 0x00, 0x00}; // 0.5
    make();
    ASSERT_EQ (open(), "");
    // The bit depth comes from the driver's sample type: 24 for this layout.
    EXPECT_EQ (device->getCurrentBitDepth(), 24);

    // Before a callback is set the device writes silence.
    ASSERT_TRUE (runMessagesUntil ([&] { return world->switches > 5; }, 2s));
    {
        // With no callback set, each of the four outputs is 240 samples × 3 bytes = 720 zero
        // bytes. The wait for more than five switches before this check lets the buffer switch run
        // for a while first.
        const std::scoped_lock sl (world->lock);
        ASSERT_GE (world->lastOutputs.size(), 4u);
        for (const auto& output : world->lastOutputs)
            EXPECT_EQ (output, std::vector<unsigned char> (240 * 3, 0x00));
    }

    // This callback puts -0.25 on every output sample. In the 24-bit layout that is E0 00 00:
    // 0xE00000 as signed 24 bits is -2097152, and -2097152 / 8388608 = -0.25.
    RecordingCallback callback (-0.25f);
    device->start (&callback);
    EXPECT_EQ (callback.starts.load(), 1);
    // The switch count is taken after start(), so the wait covers switches that ran with the
    // callback in place.
    const int before = world->switches;
    ASSERT_TRUE (runMessagesUntil ([&] { return callback.blocks > 3 && world->switches > before + 3; }, 2s));
    EXPECT_EQ (callback.lastInputs.load(), 4);
    EXPECT_EQ (callback.lastOutputs.load(), 4);
    EXPECT_EQ (callback.lastSamples.load(), 240);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (callback.firstInputSample[c].load(), 0.5f) << "input " << c;
    {
        const std::scoped_lock sl (world->lock);
        std::vector<unsigned char> expected;
        for (int i = 0; i < 240; ++i)
            expected.insert (expected.end(), {0xE0, 0x00, 0x00});
        // Exactly four outputs, one for each opened output channel.
        ASSERT_EQ (world->lastOutputs.size(), 4u);
        for (const auto& output : world->lastOutputs)
            EXPECT_EQ (output, expected);
    }

    device->stop();
    EXPECT_EQ (callback.stops.load(), 1);
    // The block count is taken after stop(). If it is unchanged 30 ms later, no switch reached the
    // callback once stop() had returned.
    const int blocksAfterStop = callback.blocks;
    runMessagesFor (30ms);
    EXPECT_EQ (callback.blocks.load(), blocksAfterStop);
    EXPECT_FALSE (device->isPlaying());
}

//==============================================================================
// The driver's messages

struct MessageCase
{
    // The fixture's own name for the generated test.
    const char* name;
    // selector and value go through the driver's message callback, and answer is what that call
    // must return. For support queries, value holds the selector being asked about.
    long selector, value, answer;
    // Whether the message must lead to a new driver object.
    bool reopens;
};

class DriverMessages : public DeviceFixture, public ::testing::WithParamInterface<MessageCase>
{
};

TEST_P (DriverMessages, AreAnsweredAsTheHostDoes)
{
    const auto& c = GetParam();
    auto* asio = make();
    ASSERT_EQ (open(), "");
    // Counts the driver objects made so far, including those from make() and open().
    const int createdBefore = world->created;
    EXPECT_EQ (world->sendMessage (c.selector, c.value), c.answer);
    // Only an overload message raises the xrun count, and it raises it by exactly one.
    EXPECT_EQ (asio->getXRunCount(), c.selector == kAsioOverload ? 1 : 0);

    // A reset waits half a second, then makes a new driver object; anything else never does.
    runMessagesFor (400ms);
    EXPECT_EQ (world->created.load(), createdBefore);
    runMessagesUntil ([&] { return world->created > createdBefore; }, 800ms);
    EXPECT_EQ (world->created.load(), createdBefore + (c.reopens ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P (
    MyASIOAudioIODevice, DriverMessages,
    ::testing::Values (MessageCase{"SupportsResetRequest", kAsioSelectorSupported, kAsioResetRequest, 1, false},
                       MessageCase{"SupportsEngineVersion", kAsioSelectorSupported, kAsioEngineVersion, 1, false},
                       MessageCase{"SupportsResync", kAsioSelectorSupported, kAsioResyncRequest, 1, false},
                       MessageCase{"SupportsLatencies", kAsioSelectorSupported, kAsioLatenciesChanged, 1, false},
                       MessageCase{"SupportsInputMonitor", kAsioSelectorSupported, kAsioSupportsInputMonitor, 1, false},
                       MessageCase{"SupportsOverload", kAsioSelectorSupported, kAsioOverload, 1, false},
                       MessageCase{"NotBufferSizeChangeQuery", kAsioSelectorSupported, kAsioBufferSizeChange, 0, false},
                       MessageCase{"NotTimeInfoQuery", kAsioSelectorSupported, kAsioSupportsTimeInfo, 0, false},
                       MessageCase{"EngineVersion", kAsioEngineVersion, 0, 2, false},
                       MessageCase{"ResetRequest", kAsioResetRequest, 0, 1, true},
                       MessageCase{"BufferSizeChange", kAsioBufferSizeChange, 0, 1, true},
                       MessageCase{"ResyncRequest", kAsioResyncRequest, 0, 1, true},
                       MessageCase{"LatenciesChanged", kAsioLatenciesChanged, 0, 1, false},
                       MessageCase{"Overload", kAsioOverload, 0, 1, false},
                       MessageCase{"TimeInfo", kAsioSupportsTimeInfo, 0, 0, false},
                       MessageCase{"TimeCode", kAsioSupportsTimeCode, 0, 0, false},
                       MessageCase{"Unknown", 99, 0, 0, false}),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The reset

struct ListenerCount : public juce::AudioIODeviceType::Listener
{
    // Counts list-change notifications; the reset test takes the first one as the sign that the
    // reopen has finished.
    void audioDeviceListChanged() override { ++changes; }
    int changes = 0;
};

TEST_F (DeviceFixture, AResetReopensWithTheSameChannelsAndRestartsTheCallback)
{
    world->script.acceptedRates = {48000, 96000};
    make();
    ListenerCount listener;
    type->addListener (&listener);
    ASSERT_EQ (open (48000), "");
    RecordingCallback callback;
    device->start (&callback);

    // The headset comes back at another rate and says so through the rate callback.
    world->script.rate = 96000;
    // The script is changed before the rate callback fires, so the driver object made by the reset
    // reports 96000 and accepts only that rate.
    world->script.acceptedRates = {96000};
    const int createdBefore = world->created;
    world->sendRateChange (96000);

    // The 1500 ms allowance covers the half-second reset delay plus the reopen.
    ASSERT_TRUE (runMessagesUntil ([&] { return listener.changes > 0; }, 1500ms));
    EXPECT_EQ (world->created.load(), createdBefore + 1);
    EXPECT_TRUE (device->isOpen());
    EXPECT_EQ (device->getCurrentSampleRate(), 96000.0);
    // The reopen keeps the channel masks from the first open.
    EXPECT_EQ (device->getActiveInputChannels(), firstChannels (4));
    EXPECT_EQ (device->getActiveOutputChannels(), firstChannels (4));
    // The callback is started again (a second start), this time at the new rate.
    EXPECT_EQ (callback.starts.load(), 2);
    EXPECT_EQ (callback.startRate.load(), 96000.0);
    const int blocks = callback.blocks;
    EXPECT_TRUE (runMessagesUntil ([&] { return callback.blocks > blocks + 3; }, 1s)) << "blocks flow again";
    // The list changed exactly once for this one reset.
    EXPECT_EQ (listener.changes, 1);
    type->removeListener (&listener);
}

TEST_F (DeviceFixture, AResetWhileTheControlPanelIsOpenWaitsForItToClose)
{
    // The fake control panel stays open for 900 ms.
    world->script.controlPanelMs = 900;
    make();
    ASSERT_EQ (open(), "");
    const int createdBefore = world->created;
    world->sendMessage (kAsioResetRequest, 0);

    // Timing starts before the panel opens. No new driver object may exist when showControlPanel
    // returns; after that the reopen must come within 1300 ms, which is the panel's 900 ms plus a
    // margin for the 100 ms retries.
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_TRUE (device->showControlPanel()) << "a panel open that long may have changed the buffer size";
    EXPECT_EQ (world->created.load(), createdBefore) << "reopened under the open control panel";

    ASSERT_TRUE (runMessagesUntil ([&] { return world->created > createdBefore; }, 1s));
    const auto reopenedAfter = std::chrono::steady_clock::now() - opened;
    EXPECT_LT (reopenedAfter, 900ms + 400ms) << "the retries come every 100 ms";
    EXPECT_TRUE (device->isOpen());
}

TEST_F (DeviceFixture, AResetWhileTheHeadsetIsGoneLeavesTheDeviceClosedWithTheReason)
{
    make();
    ASSERT_EQ (open(), "");
    RecordingCallback callback;
    device->start (&callback);

    world->script.initSucceeds = false;
    world->sendMessage (kAsioResetRequest, 0);
    // Waits for the reset's attempt to initialise the driver, then allows 50 ms for the failed
    // reopen to leave the device closed.
    ASSERT_TRUE (runMessagesUntil ([&] { return world->inits >= 2; }, 1500ms));
    runMessagesFor (50ms);
    EXPECT_FALSE (device->isOpen());
    EXPECT_EQ (device->getLastError(), "Driver failed to initialise");

    // Asked again once the headset is back, it opens.
    world->script.initSucceeds = true;
    // With initialisation succeeding again, an explicit open works on the same device object.
    EXPECT_EQ (open(), "");
    EXPECT_TRUE (device->isOpen());
}
} // namespace
