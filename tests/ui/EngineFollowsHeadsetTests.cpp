// The main window's content with the real engine steps, against a host of the test's own: the audio
// device opens when the headset is found, closes within the monitor's polling once it is unplugged,
// and opens again, once, each time it comes back.
#include "AsioDeviceSlots.h"
#include "HostProcess.h"
#include "HostReplug.h"
#include "MainComponent.h"
#include "UiTestSupport.h"
#include "XmosDevice.h"

#include <velplatform.h>

#include <gtest/gtest.h>

using namespace vel::ui;
using vel::testing::HostProcess;
using vel::uitest::pumpUntil;

namespace
{
int occupiedDeviceSlots()
{
    int occupied = 0;
    for (int slot = 0; slot < vel::engine::AsioDeviceSlots::count; ++slot)
        occupied += vel::engine::AsioDeviceSlots::occupant (slot) != nullptr ? 1 : 0;
    return occupied;
}
} // namespace

TEST (EngineFollowsHeadset, OpensClosesWithinThePollAndOpensOnceAgain)
{
    if (!vel::testing::hostAvailable())
        GTEST_SKIP() << "velhost is not built (" << vel::testing::binFolder() << ")";
    juce::ScopedJuceInitialiser_GUI juce;
    vel::uitest::InstallationCopy installation;
    HostProcess host;
    std::string whyNot;
    ASSERT_TRUE (host.start (whyNot)) << whyNot;
    VelSetSystemFolder (host.systemFolder().c_str());

    {
        MainComponent component;
        auto& manager = component.getRightPanel().getAudioManager();
        auto deviceOpen = [&] { return manager.getCurrentAudioDevice() != nullptr; };

        ASSERT_TRUE (pumpUntil (deviceOpen, 15000)) << host.log();
        EXPECT_TRUE (manager.stereoPassThrough);
        EXPECT_EQ (occupiedDeviceSlots(), 1);

        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE (round);
            ASSERT_EQ (host.control ({"unplug"}).exitCode, 0);
            const auto unplugged = juce::Time::getMillisecondCounterHiRes();
            ASSERT_TRUE (pumpUntil ([&] { return !deviceOpen(); }, 3000));
            const double stoppedAfter = juce::Time::getMillisecondCounterHiRes() - unplugged;
            std::printf ("engine stopped %.0f ms after the unplug\n", stoppedAfter);
            // One poll is 50 ms; the rest is the message that carries the loss to the window.
            EXPECT_LT (stoppedAfter, 500.0);
            EXPECT_EQ (occupiedDeviceSlots(), 0);

            ASSERT_EQ (vel::uitest::plugAgain (host), "");
            const auto plugged = juce::Time::getMillisecondCounterHiRes();
            ASSERT_TRUE (pumpUntil (deviceOpen, 10000)) << host.log();
            std::printf ("engine open %.0f ms after the plug\n", juce::Time::getMillisecondCounterHiRes() - plugged);
            EXPECT_TRUE (manager.getCurrentAudioDevice()->isPlaying());
            EXPECT_EQ (occupiedDeviceSlots(), 1) << "one device, whatever came before";
        }
    }
    EXPECT_EQ (occupiedDeviceSlots(), 0) << "the window's end closes the device";
}
