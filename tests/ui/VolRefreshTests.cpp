// The volume page against a scripted control device: mixer replies the driver never sends (levels
// past 100, a failed query) and a closed device. The page takes each level only when it is in
// range, moves its controls without sending anything back, and sends nothing while the device is
// closed.
#include "MyDevice.h"
#include "UiTestSupport.h"
#include "VolPanel.h"

#include <vel/channel/Channel.h>

#include <gtest/gtest.h>

#include <vector>

using vel::panels::VolPanel;
namespace channel = vel::channel;

namespace
{
// A device held in memory: exchange records each request and fills every mixer slot of the reply
// from mixer, returning result. While closed it returns -1 and records nothing; passthrough and
// controlTransfer always fail with -2.
class ScriptedDevice : public vel::devicelink::MyDevice
{
public:
    bool openDevice() override { return open = true; }
    // closeDevice sets open to false and reports true.
    bool closeDevice() override { return !(open = false); }
    bool isOpen() const override { return open; }
    int passthrough (void*, DWORD, void*, DWORD) override { return -2; }
    int controlTransfer (DWORD, BYTE, WORD, WORD, DWORD, BYTE*, BYTE) override { return -2; }

    int exchange (void* input, DWORD inputSize, void* output, DWORD outputSize) override
    {
        if (!open)
            return -1;
        // Both buffers must be one command record.
        EXPECT_EQ (inputSize, channel::deviceCommandRecordSize);
        EXPECT_EQ (outputSize, channel::deviceCommandRecordSize);
        requests.push_back (channel::readCommandRequest (input));
        for (int slot = 0; slot < channel::mixerSlotCount; ++slot)
            channel::writeU32 (output, channel::mixerSlotOffset (slot), mixer[(size_t) slot]);
        return result;
    }

    bool open = true;
    int result = 1;
    std::array<std::uint32_t, channel::mixerSlotCount> mixer{};
    std::vector<channel::CommandRequest> requests;
};

class VolumePageRefresh : public ::testing::Test
{
protected:
    // The page is declared after the device, so it is built on a device that already exists, with
    // the two other arguments null.
    void SetUp() override { vel::uitest::startWithoutSettings(); }

    std::array<double, 5> levels()
    {
        std::array<double, 5> values{};
        for (int number = 1; number <= 5; ++number)
            values[(size_t) number - 1] = page.getLevelSlider (number).getValue();
        return values;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    vel::uitest::InstallationCopy installation;
    ScriptedDevice device;
    VolPanel page{device, nullptr, nullptr};
};
} // namespace

TEST_F (VolumePageRefresh, LevelsInRangeMoveTheirSlidersAndNothingIsSentBack)
{
    // Worked case 2: 250 and 101 are rejected, and 0xffffffff read as unsigned is rejected too, so
    // those sliders keep 50, while 100 and 0 are taken. The sliders map to channels 1, 2, 4, 3 and
    // 5.
    const struct
    {
        const char* what;
        std::uint32_t play12, play34, playMain, recMain, rec12;
        std::array<double, 5> expected; // sliders 1..5 (channels 1, 2, 4, 3, 5), each from 50
    } cases[] = {
        {"all in range", 10, 20, 30, 40, 50, {10, 20, 40, 30, 50}},
        {"past 100 and negative read as unsigned", 250, 101, 0, 100, 0xffffffffu, {50, 50, 100, 0, 50}},
        {"the edges", 0, 100, 100, 0, 0, {0, 100, 0, 100, 0}},
    };

    for (const auto& each : cases)
    {
        SCOPED_TRACE (each.what);
        // Every slider is reset to 50 without notification, so a rejected level shows as an
        // unchanged 50.
        for (int number = 1; number <= 5; ++number)
            page.getLevelSlider (number).setValue (50.0, juce::dontSendNotification);
        device.mixer = {};
        device.mixer[channel::mixerSwitchMonitor] = 1;
        device.mixer[channel::mixerSwitchDodge] = 7; // any non-zero word is on
        device.mixer[channel::mixerPlay12Vol] = each.play12;
        device.mixer[channel::mixerPlay34Vol] = each.play34;
        device.mixer[channel::mixerPlayMainVol] = each.playMain;
        device.mixer[channel::mixerRecMainVol] = each.recMain;
        device.mixer[channel::mixerRec12Vol] = each.rec12;
        device.requests.clear();

        page.refresh();

        EXPECT_EQ (levels(), each.expected);
        EXPECT_TRUE (page.getMonitorSwitch().getToggleState());
        EXPECT_TRUE (page.getSecondSwitch().getToggleState());
        // Exactly one request, a GET_MIXER, proves that moving the sliders sent no level command
        // back.
        ASSERT_EQ (device.requests.size(), 1u);
        EXPECT_EQ (device.requests[0].opcode, channel::CMD_GET);
        EXPECT_EQ (device.requests[0].subCode, channel::GET_MIXER);
    }
}

TEST_F (VolumePageRefresh, AFailedQueryOrAClosedDeviceLeavesTheControlsAndSendsNothing)
{
    device.mixer[channel::mixerSwitchMonitor] = 1;
    device.mixer[channel::mixerRecMainVol] = 0;

    // With result -2 the reply is ignored even though exchange filled it: the sliders keep the 100
    // they start at and the monitor stays off, although the mixer says 1.
    device.result = -2;
    page.refresh();
    EXPECT_EQ (levels(), (std::array<double, 5>{100, 100, 100, 100, 100}));
    EXPECT_FALSE (page.getMonitorSwitch().getToggleState());
    EXPECT_EQ (device.requests.size(), 1u);

    device.requests.clear();
    // While closed, refresh and control changes send nothing, yet slider 3 still moves to 40.
    device.open = false;
    page.refresh();
    page.getLevelSlider (3).setValue (40.0, juce::sendNotificationSync);
    page.getMonitorSwitch().setToggleState (true, juce::sendNotification);
    EXPECT_EQ (levels()[2], 40.0);
    EXPECT_TRUE (device.requests.empty());

    // Open again, the same change is a level command for the slider's channel.
    device.open = true;
    // Slider 3 is channel 4, so the command carries 4 and the value 20.
    page.getLevelSlider (3).setValue (20.0, juce::sendNotificationSync);
    ASSERT_EQ (device.requests.size(), 1u);
    EXPECT_EQ (device.requests[0].opcode, channel::CMD_SET);
    EXPECT_EQ (device.requests[0].subCode, channel::SET_VOLUME);
    EXPECT_EQ (device.requests[0].arguments[0], 4u);
    EXPECT_EQ (device.requests[0].arguments[1], 20u);
}
