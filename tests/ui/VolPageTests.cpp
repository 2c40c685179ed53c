// The volume page inside the main window against a host with the headset, driven with mouse
// events on its real controls: the levels and the monitor reach the driver, the page reads the
// driver back when the headset comes again, and the noise reducer's strength reaches the
// component. Its stored settings, also damaged ones, come back as the page wrote them.
#include "ComponentSlots.h"
#include "HostProcess.h"
#include "HostReplug.h"
#include "MainComponent.h"
#include "PageClicks.h"
#include "SettingsStore.h"
#include "UiTestSupport.h"
#include "VolPanel.h"

#include <velplatform.h>

#include <gtest/gtest.h>

using namespace vel::ui;
using vel::panels::VolPanel;
using vel::testing::HostProcess;
using vel::uitest::click;
using vel::uitest::clickSliderAt;
using vel::uitest::pumpUntil;

namespace
{
// Google Test builds the framework, the installation copy and the host before SetUp runs, so the
// settings are emptied and the host started inside a running framework.
class VolumePage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vel::uitest::startWithoutSettings();
        // The test skips when velhost is not built; the host then starts and the platform points
        // at its folder, so a MainComponent built later talks to this host.
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built (" << vel::testing::binFolder() << ")";

        std::string whyNot;
        ASSERT_TRUE (host.start (whyNot)) << whyNot;
        VelSetSystemFolder (host.systemFolder().c_str());
    }

    void TearDown() override
    {
        // The page goes before its host stops.
        component.reset();
        host.stop();
    }

    void build()
    {
        // build waits up to 15 s for the headset, printing the host's log when it never comes,
        // then pumps 200 ms more before the test touches the page.
        component = std::make_unique<MainComponent>();
        ASSERT_TRUE (pumpUntil ([&] { return component->isHeadsetPresent(); }, 15000)) << host.log();
        vel::uitest::pump (200);
    }

    VolPanel& page() { return component->getRightPanel().getVolumePage(); }

    // One value of `velctl mixer --json`, as the driver holds it.
    int mixerValue (const std::string& name)
    {
        // A missing key gives -1, so it fails the equality checks instead of reading as a level of
        // 0.
        const auto result =
            vel::testing::runProgram ("velctl", {"--system-dir", host.systemFolder().string(), "mixer", "--json"});
        EXPECT_EQ (result.exitCode, 0) << result.err;
        const auto parsed = juce::JSON::parse (juce::String (result.out));
        const auto value = parsed.getProperty (juce::String (name), {});
        return value.isVoid() ? -1 : (int) value;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    vel::uitest::InstallationCopy installation;
    HostProcess host;
    std::unique_ptr<MainComponent> component;
};
} // namespace

TEST_F (VolumePage, LevelSlidersSendTheirChannelsAtTheSliderStep)
{
    build();

    // Slider 3 is the device's channel 4 (recmainvol), slider 4 its channel 3 (playmainvol).
    const struct
    {
        int slider;
        const char* driverValue;
        double target;
    } cases[] = {{3, "recmainvol", 37.0}, {4, "playmainvol", 63.0}, {3, "recmainvol", 0.0}};

    for (const auto& each : cases)
    {
        SCOPED_TRACE (each.driverValue);
        auto& slider = page().getLevelSlider (each.slider);
        clickSliderAt (slider, each.target);
        const auto shown = slider.getValue();
        EXPECT_NEAR (shown, each.target, 1.0);
        EXPECT_EQ ((int) shown % VolPanel::levelStep, 0) << shown;
        EXPECT_EQ (mixerValue (each.driverValue), (int) shown);
    }
}

TEST_F (VolumePage, MonitorSwitchChangesTheDriversMonitor)
{
    build();
    // Each click must flip the driver's value, so after two clicks it is back where it started.
    const int before = mixerValue ("switchMonitor");
    ASSERT_GE (before, 0);
    EXPECT_EQ (page().getMonitorSwitch().getToggleState(), before != 0);

    click (page().getMonitorSwitch());
    EXPECT_EQ (mixerValue ("switchMonitor"), before != 0 ? 0 : 1);
    click (page().getMonitorSwitch());
    EXPECT_EQ (mixerValue ("switchMonitor"), before != 0 ? 1 : 0);
}

TEST_F (VolumePage, LevelsSetElsewhereAppearAfterTheHeadsetComesBack)
{
    build();
    const auto set = [&] (const char* name, const char* value)
    {
        return vel::testing::runProgram ("velctl", {"--system-dir", host.systemFolder().string(), "set", name, value})
            .exitCode;
    };
    // These levels reach the driver through velctl, not the page; only the unplug and replug make
    // the page read them.
    ASSERT_EQ (set ("recmainvol", "24"), 0);
    ASSERT_EQ (set ("playmainvol", "0"), 0);

    ASSERT_EQ (host.control ({"unplug"}).exitCode, 0);
    ASSERT_TRUE (pumpUntil ([&] { return !component->isHeadsetPresent(); }, 3000));
    ASSERT_EQ (vel::uitest::plugAgain (host), "");
    ASSERT_TRUE (pumpUntil ([&] { return component->isHeadsetPresent(); }, 10000)) << host.log();
    vel::uitest::pump (200);

    EXPECT_EQ (page().getLevelSlider (3).getValue(), 24.0);
    EXPECT_EQ (page().getLevelSlider (4).getValue(), 0.0);
    // Moving the sliders from the device sent nothing back.
    EXPECT_EQ (mixerValue ("recmainvol"), 24);
    EXPECT_EQ (mixerValue ("playmainvol"), 0);
}

TEST_F (VolumePage, NoiseSliderSetsTheReducersThresholdAndStrength)
{
    // The components are copied and loaded before build, so the page finds the noise slot; an
    // empty string from loadComponents means no error.
    vel::uitest::getBuildBinFolder().getChildFile ("comps").copyDirectoryTo (installation.file ("comps"));
    ASSERT_EQ (vel::engine::loadComponents(), juce::String());
    build();

    auto& slot = vel::engine::getNoiseSlot (vel::engine::NoiseSlot::d);
    ASSERT_NE (slot.getParameter (7), nullptr);
    // Parameter 6 starts at 0.8; at slider 50 both parameters read 0.4, and the store holds "50".
    EXPECT_NEAR (slot.getParameter (6)->getValue(), 0.8f, 1.0e-4f);

    clickSliderAt (page().getNoiseSlider(), 50.0);
    EXPECT_EQ (page().getNoiseSlider().getValue(), 50.0);
    EXPECT_NEAR (slot.getParameter (6)->getValue(), 0.4f, 1.0e-4f);
    EXPECT_NEAR (slot.getParameter (7)->getValue(), 0.4f, 1.0e-4f);
    EXPECT_EQ (getUserSettings().getValue ("enc val"), "50");

    // The page goes before the components it drives are released.
    component.reset();
    vel::engine::releaseComponents();
}

TEST_F (VolumePage, NoiseSwitchIsRemembered)
{
    build();
    // The switch starts on with empty settings; after one click the store holds "0", and
    // rebuilding must show it off.
    EXPECT_TRUE (page().getNoiseSwitch().getToggleState());
    click (page().getNoiseSwitch());
    EXPECT_EQ (getUserSettings().getValue ("enc switch"), "0");
    // Written through at once, not after the store's delay.
    const auto onDisk = juce::parseXML (getSettingsOptions().getDefaultFile());
    ASSERT_NE (onDisk, nullptr);
    EXPECT_TRUE (onDisk->toString().contains ("enc switch"));

    component.reset();
    build();
    EXPECT_FALSE (page().getNoiseSwitch().getToggleState());
}

TEST_F (VolumePage, DamagedStoredValuesFallBackAndLoseNothingElse)
{
    const struct
    {
        const char* encVal;
        const char* encSwitch;
        double slider;
        bool switchOn;
    } cases[] = {
        {"150", "1", 100.0, true}, {"abc", "yes", 100.0, false}, {"42", "0", 42.0, false}, {"", "", 100.0, false}};

    for (const auto& each : cases)
    {
        SCOPED_TRACE (each.encVal);
        auto& settings = getUserSettings();
        settings.setValue ("enc val", each.encVal);
        settings.setValue ("enc switch", each.encSwitch);
        settings.setValue ("diyeq1", "keep me");
        settings.saveIfNeeded();

        // The component is built without build(), since only stored values are read. Worked cases:
        // "150" is out of range and falls back to 100, "abc" also gives 100, and only "1" turns
        // the switch on ("yes" and "" leave it off). The stored strings stay as written and
        // "diyeq1" is untouched.
        component = std::make_unique<MainComponent>();
        EXPECT_EQ (page().getNoiseSlider().getValue(), each.slider);
        EXPECT_EQ (page().getNoiseSwitch().getToggleState(), each.switchOn);
        EXPECT_EQ (settings.getValue ("enc val"), each.encVal);
        EXPECT_EQ (settings.getValue ("diyeq1"), "keep me");
        component.reset();
    }
}
