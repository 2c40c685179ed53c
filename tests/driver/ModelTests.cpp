// What the headset model changes: the display name written for the device, the hardware volume
// request, and the limited mode of a controller that came up in its update loader.
#include "DriverFixture.h"

#include <algorithm>

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;
using usb::HeadsetModel;

bool isVolumeRequest (const usb::ControlLogEntry& entry)
{
    const auto& s = entry.setup;
    return s.bmRequestType == 0x21 && s.bRequest == 0x01 && s.wValue == 0x0200 && s.wIndex == 0x0200;
}

bool isSampleRateRequest (const usb::ControlLogEntry& entry)
{
    const auto& s = entry.setup;
    return s.bmRequestType == 0x22 && s.bRequest == 0x01 && s.wValue == 0x0100;
}

template <typename Predicate> std::size_t countIn (const std::vector<usb::ControlLogEntry>& log, Predicate predicate)
{
    return (std::size_t) std::count_if (log.begin(), log.end(), predicate);
}

struct ModelCase
{
    HeadsetModel model;
    const wchar_t* deviceId;
    const wchar_t* displayName;
    bool sendsVolume;
};

class ModelTest : public DriverFixture, public ::testing::WithParamInterface<ModelCase>
{
};

TEST_P (ModelTest, NamesTheDeviceAndSendsVolumeOnlyWhenUnknown)
{
    const auto& m = GetParam();
    seed (kernel::HiveValue::dword (L"hwPlay12Vol", 0xFE34));
    ASSERT_TRUE (start (m.model));

    auto h = hive();
    const auto key = std::wstring (L"HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\") + m.deviceId + L"\\VT1K00000001";
    const auto name = h.getValue (key, L"FriendlyName");
    ASSERT_TRUE (name.has_value()) << "no display name under the device's key";
    EXPECT_EQ (name->asString(), std::wstring (m.displayName));
    // The device's own key is "Device Parameters" beneath the instance key, as in Windows: the name
    // belongs to the instance key, not to it.
    EXPECT_FALSE (h.getValue (key + L"\\Device Parameters", L"FriendlyName").has_value());

    const auto log = driver->headset()->requestLog();
    const auto volumeRequests = countIn (log, isVolumeRequest);
    EXPECT_EQ (volumeRequests, m.sendsVolume ? 1u : 0u);
    if (m.sendsVolume)
    {
        EXPECT_EQ ((std::uint16_t) driver->headset()->volume(), 0xFE34) << "the stored hardware volume was not sent";
    }

    // Apart from the name and the volume request, the model changes nothing a client sees.
    const auto status = driver->getStatus().output;
    EXPECT_EQ (u32At (status, status::rate), 48000u);
    EXPECT_EQ (u32At (driver->getMixer().output, 8), 100u);
    EXPECT_EQ (countIn (log, isSampleRateRequest), m.model == HeadsetModel::limited ? 0u : 2u);
}

const ModelCase modelCases[] = {
    {HeadsetModel::known1, L"VID_20B1&PID_30D1", L"Vel Taro K1 Headset", false},
    {HeadsetModel::known2, L"VID_20B1&PID_30D2", L"Vel Taro K1 Pro Headset", false},
    {HeadsetModel::other, L"VID_20B1&PID_0008", L"Vel Taro USB Headset", true},
    {HeadsetModel::limited, L"VID_20B1&PID_30D1", L"Vel Taro K1 Headset", false},
};

INSTANTIATE_TEST_SUITE_P (Models, ModelTest, ::testing::ValuesIn (modelCases),
                          [] (const auto& info) { return std::string (usb::toString (info.param.model)); });

//==============================================================================
class LimitedModeTest : public DriverFixture
{
protected:
    void SetUp() override { ASSERT_TRUE (start (HeadsetModel::limited)); }
};

TEST_F (LimitedModeTest, DeviceCommandsStillWork)
{
    driver->set (SET_VOLUME, {VOLUME_REC12, 130});
    EXPECT_EQ (u32At (driver->getMixer().output, 24), 130u);
}

TEST_F (LimitedModeTest, AudioLinkIsRefused)
{
    Bytes attach (audioAttachRecordSize, 0);
    writeU32 (attach.data(), 0, AUDIO_ATTACH);
    const auto reply = driver->send (IOCTL_AUDIO_CHANNEL, attach, Bytes (audioAttachRecordSize, 0xAB));
    EXPECT_EQ (reply.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ (reply.output, Bytes (audioAttachRecordSize, 0xAB));
}

TEST_F (LimitedModeTest, RateChangesOnlyTheSetting)
{
    driver->headset()->clearRequestLog();
    driver->set (SET_RATE, {96000});
    EXPECT_EQ (u32At (driver->getStatus().output, status::rate), 96000u);
    EXPECT_EQ (storedDword (L"rate"), 96000u);

    const auto log = driver->headset()->requestLog();
    EXPECT_EQ (countIn (log, isSampleRateRequest), 0u);
    EXPECT_EQ (countIn (log, isVolumeRequest), 0u);
}

} // namespace
} // namespace vel::drivertest
