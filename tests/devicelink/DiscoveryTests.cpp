// Discovery and the control device over a scripted Windows: which device is taken, what is kept,
// released and opened, and how requests are carried.
#include "FakeWindows.h"
#include "XmosDevice.h"

#include <vel/channel/Channel.h>

#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vel::channel;
using vel::devicelink::XmosDevice;
using vel::testing::FakeAudioDevice;
using vel::testing::fakeWindows;

namespace
{

// The headset's control path below is this path with its last component, after the final
// backslash, replaced.
const std::wstring headsetInterface =
    L"\\\\?\\usb#vid_20b1&pid_30d1#5&1a2b3c4d&0&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global";
const std::wstring headsetControlPath =
    L"\\\\?\\usb#vid_20b1&pid_30d1#5&1a2b3c4d&0&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\xmosctl";

// A present device with one interface. Only the service name varies, for case or suffix tests.
FakeAudioDevice headset (std::wstring service = L"veltaro-qtn42-service")
{
    return {L"USB\\VID_20B1&PID_30D1\\5&1A2B3C4D&0&1", std::move (service), {headsetInterface}, true};
}

// A present audio device under another service, numbered by n so that several can coexist.
FakeAudioDevice otherAudioDevice (int n)
{
    return {L"HDAUDIO\\FUNC_01\\" + std::to_wstring (n),
            L"HdAudAddService",
            {L"\\\\?\\hdaudio#func_01#" + std::to_wstring (n) + L"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave"},
            true};
}

class Discovery : public ::testing::Test
{
protected:
    // Each test starts from a scripted system with no devices, no recorded calls and no failures
    // set.
    void SetUp() override { vel::testing::resetFakeWindows(); }

    // The live sets, allocations and handles counted by the fake must all be zero once an object
    // is gone or its open has failed.
    void expectNothingHeld()
    {
        EXPECT_EQ (fakeWindows().liveSets, 0);
        EXPECT_EQ (fakeWindows().liveAllocations, 0);
        EXPECT_EQ (fakeWindows().liveHandles, 0);
    }
};

} // namespace

TEST_F (Discovery, FindsTheHeadsetBehindOtherAudioDevicesWhateverTheCaseOfItsService)
{
    // The fake is reset each round, so the recorded calls and counts below cover that round only.
    for (const std::wstring service : {L"veltaro-qtn42-service", L"VelTaro-QTN42-Service"})
    {
        vel::testing::resetFakeWindows();
        // Two other audio devices come first, so the search must go past them to reach the
        // headset.
        fakeWindows().devices = {otherAudioDevice (1), otherAudioDevice (2), headset (service)};

        {
            XmosDevice device;
            ASSERT_TRUE (device.openDevice());
            EXPECT_TRUE (device.isOpen());
            EXPECT_EQ (fakeWindows().openedPaths, std::vector<std::wstring>{headsetControlPath});

            // The present audio devices, then the headset's own interfaces by its instance id.
            const auto& calls = fakeWindows().classDevsCalls;
            ASSERT_EQ (calls.size(), 2u);
            EXPECT_EQ (calls[0].flags, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
            EXPECT_EQ (calls[0].enumerator, L"");
            EXPECT_EQ (calls[1].flags, (DWORD) DIGCF_DEVICEINTERFACE);
            EXPECT_EQ (calls[1].enumerator, headset().instanceId);
            // Exactly one interface detail was read, the headset's.
            EXPECT_EQ (fakeWindows().detailSizes, std::vector<DWORD>{6});

            // The first set and the interface detail stay with the object; the second set is gone.
            EXPECT_EQ (fakeWindows().liveSets, 1);
            EXPECT_EQ (fakeWindows().liveAllocations, 1);
        }
        // Leaving the scope destroys the object, releasing the set and detail it kept.
        expectNothingHeld();
    }
}

TEST_F (Discovery, FindsNothingWithoutTheHeadset)
{
    struct Case
    {
        const char* what;
        std::vector<FakeAudioDevice> devices;
        bool classDevsFails;
    };

    auto unreadable = otherAudioDevice (1);
    // This device's service reads as absent.
    unreadable.service.reset();
    auto absent = headset();
    absent.present = false;
    auto withoutInterfaces = headset();
    withoutInterfaces.interfacePaths.clear();

    // Every case must fail with nothing opened and nothing held, even where the search stops part
    // way.
    const Case cases[] = {
        {"no audio devices", {}, false},
        {"only other services", {otherAudioDevice (1), otherAudioDevice (2)}, false},
        {"a similar service name", {headset (L"veltaro-qtn42-service2")}, false},
        // A device whose service cannot be read ends the search, even with the headset behind it.
        {"unreadable service first", {unreadable, headset()}, false},
        {"headset not present", {absent}, false},
        {"headset without interfaces", {withoutInterfaces}, false},
        {"enumeration fails", {headset()}, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        vel::testing::resetFakeWindows();
        fakeWindows().devices = c.devices;
        fakeWindows().classDevsFails = c.classDevsFails;

        XmosDevice device;
        EXPECT_FALSE (device.openDevice());
        EXPECT_FALSE (device.isOpen());
        EXPECT_TRUE (fakeWindows().openedPaths.empty());
        expectNothingHeld();
    }
}

TEST_F (Discovery, ReadsTheServiceOfEachDeviceIntoAFullSizeRecord)
{
    fakeWindows().devices = {otherAudioDevice (1), headset()};
    XmosDevice device;
    ASSERT_TRUE (device.openDevice());

    const auto& sizes = fakeWindows().devInfoSizes;
    // One device record is read per device visited, two here, each passed with the full
    // SP_DEVINFO_DATA size.
    ASSERT_EQ (sizes.size(), 2u);
    EXPECT_TRUE (std::all_of (sizes.begin(), sizes.end(), [] (DWORD s) { return s == sizeof (SP_DEVINFO_DATA); }));
}

TEST_F (Discovery, AnInterfacePathTooLongForTheControlPathIsNotOpened)
{
    // 1020 characters whose last component is three long: "xmosctl" and its terminator would end
    // one unit past the 1024-unit buffer.
    auto longHeadset = headset();
    // The backslash lands at index 1016. Replacing "abc" with the seven-unit control component
    // gives 1024 units, so the terminator at index 1024 falls past the 1024-unit buffer.
    std::wstring path = L"\\\\?\\usb#";
    path.resize (1016, L'x');
    path += L"\\abc";
    ASSERT_EQ (path.size(), 1020u);
    longHeadset.interfacePaths = {path};
    fakeWindows().devices = {longHeadset};

    XmosDevice device;
    EXPECT_FALSE (device.openDevice());
    EXPECT_FALSE (device.isOpen());
    EXPECT_TRUE (fakeWindows().openedPaths.empty());

    // One unit shorter before the backslash fits exactly.
    path.erase (1015, 1);
    fakeWindows().devices[0].interfacePaths = {path};
    // The same object opens successfully after a failed attempt.
    EXPECT_TRUE (device.openDevice());
    ASSERT_EQ (fakeWindows().openedPaths.size(), 1u);
    EXPECT_EQ (fakeWindows().openedPaths[0].size(), 1023u);
}

TEST_F (Discovery, ReopeningClosesTheHandleAndReleasesTheLastSearch)
{
    fakeWindows().devices = {headset()};
    XmosDevice device;

    // Each open releases the previous handle, set and detail before taking new ones, so every live
    // count stays at one.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (device.openDevice());
        EXPECT_EQ (fakeWindows().liveHandles, 1);
        EXPECT_EQ (fakeWindows().liveSets, 1);
        EXPECT_EQ (fakeWindows().liveAllocations, 1);
    }

    // The headset is gone: the next open fails and holds nothing.
    fakeWindows().devices.clear();
    // A failed open also gives up what the last successful open held.
    EXPECT_FALSE (device.openDevice());
    expectNothingHeld();
}

TEST_F (Discovery, AFailedCreateLeavesTheDeviceClosed)
{
    fakeWindows().devices = {headset()};
    fakeWindows().createFileFails = true;

    XmosDevice device;
    EXPECT_FALSE (device.openDevice());
    EXPECT_FALSE (device.isOpen());
    // The control path was tried once; the failed create leaves no live handle.
    EXPECT_EQ (fakeWindows().openedPaths.size(), 1u);
    EXPECT_EQ (fakeWindows().liveHandles, 0);
}

TEST_F (Discovery, RequestsCarryTheirControlCodesAndResults)
{
    fakeWindows().devices = {headset()};
    XmosDevice device;
    BYTE request[128] = {24, 0, 0, 0, 51};
    BYTE reply[128] = {};

    // Without an open device both calls return -1 and send nothing.
    EXPECT_EQ (device.exchange (request, 128, reply, 128), -1);
    EXPECT_EQ (device.passthrough (request, 64, reply, 64), -1);
    EXPECT_TRUE (fakeWindows().requests.empty());

    ASSERT_TRUE (device.openDevice());
    // Once open, this fake gives 1 for exchange and 0 for passthrough. With ioFails both return
    // -2.
    EXPECT_EQ (device.exchange (request, 128, reply, 128), 1);
    EXPECT_EQ (device.passthrough (request, 64, reply, 64), 0);

    fakeWindows().ioFails = true;
    EXPECT_EQ (device.exchange (request, 128, reply, 128), -2);
    EXPECT_EQ (device.passthrough (request, 64, reply, 64), -2);

    const auto& requests = fakeWindows().requests;
    // Only the four calls made while open reached the fake. The caller's reply buffer is passed
    // straight through as the output, with the caller's size.
    ASSERT_EQ (requests.size(), 4u);
    EXPECT_EQ (requests[0].controlCode, IOCTL_DEVICE_COMMAND);
    EXPECT_EQ (requests[1].controlCode, IOCTL_USB_PASSTHROUGH);
    EXPECT_EQ (requests[0].output, (void*) reply);
    EXPECT_EQ (requests[0].outputSize, 128u);

    // closeDevice reports whether a handle was closed, so the second call returns false; requests
    // after it return -1 again.
    EXPECT_TRUE (device.closeDevice());
    EXPECT_FALSE (device.closeDevice());
    EXPECT_EQ (device.exchange (request, 128, reply, 128), -1);
}

TEST_F (Discovery, ControlTransferBuildsTheUsbControlRecord)
{
    fakeWindows().devices = {headset()};
    XmosDevice device;
    BYTE data[usbControlRecordSize];
    // Bytes 1, 2, 3 and so on make each copied byte traceable to its offset.
    for (int i = 0; i < (int) usbControlRecordSize; ++i)
        data[i] = (BYTE) (i + 1);

    EXPECT_EQ (device.controlTransfer (0x1A, 0x81, 0x0100, 0x0409, 18, data, 1), -1);
    ASSERT_TRUE (device.openDevice());
    EXPECT_EQ (device.controlTransfer (0x1A, 0x81, 0x0100, 0x0409, 18, data, 1), 0);

    ASSERT_EQ (fakeWindows().requests.size(), 1u);
    const auto& sent = fakeWindows().requests[0];
    EXPECT_EQ (sent.controlCode, IOCTL_USB_PASSTHROUGH);
    ASSERT_EQ (sent.input.size(), usbControlRecordSize);
    // Record layout: 32-bit values at offsets 0 to 20 (the USB_CONTROL tag, then the arguments in
    // order up to the length 18), the last argument's byte at 24, zeros to 32, 64 data bytes from
    // 32 to 95, and zeros to the end.
    EXPECT_EQ (readU32 (sent.input.data(), 0), (std::uint32_t) USB_CONTROL);
    EXPECT_EQ (readU32 (sent.input.data(), 4), 0x1Au);
    EXPECT_EQ (readU32 (sent.input.data(), 8), 0x81u);
    EXPECT_EQ (readU32 (sent.input.data(), 12), 0x0100u);
    EXPECT_EQ (readU32 (sent.input.data(), 16), 0x0409u);
    EXPECT_EQ (readU32 (sent.input.data(), 20), 18u);
    EXPECT_EQ (sent.input[24], 1);
    for (int i = 25; i < 32; ++i)
        EXPECT_EQ (sent.input[(std::size_t) i], 0) << i;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (sent.input[32 + (std::size_t) i], data[i]) << i;
    for (std::size_t i = 96; i < usbControlRecordSize; ++i)
        EXPECT_EQ (sent.input[i], 0) << i;

    // The reply goes into the caller's data buffer, sized as a whole record.
    EXPECT_EQ (sent.output, (void*) data);
    EXPECT_EQ (sent.outputSize, usbControlRecordSize);
}
