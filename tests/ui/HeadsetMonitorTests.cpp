// The main window against a running host: the logo follows the headset as it is unplugged and
// plugged in again, and the engine's steps run in their order each time.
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
// Writes down each step with whether the logo showed "connected" at that moment.
class RecordingSteps : public HeadsetSteps
{
public:
    explicit RecordingSteps (juce::StringArray& journal) : log (journal) {}

    void startEngineForHeadset() override { note ("start"); }
    void refreshEngineFromDevice() override { note ("engine"); }
    void refreshVolumeFromDevice() override { note ("volume"); }
    void stopEngine() override { note ("stop"); }

    std::function<bool()> logoEnabled;

private:
    void note (const juce::String& step)
    {
        const bool enabled = logoEnabled != nullptr && logoEnabled();
        log.add (step + (enabled ? "+" : "-"));
    }

    juce::StringArray& log;
};

class HeadsetMonitor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built (" << vel::testing::binFolder() << ")";

        std::string whyNot;
        ASSERT_TRUE (host.start (whyNot)) << whyNot;
        VelSetSystemFolder (host.systemFolder().c_str());
    }

    void TearDown() override
    {
        component.reset();
        host.stop();
    }

    // Builds the content; the step recorder looks at the logo only once the top bar exists.
    void build()
    {
        auto steps = std::make_unique<RecordingSteps> (journal);
        auto* recorder = steps.get();
        component = std::make_unique<MainComponent> (std::move (steps));
        recorder->logoEnabled = [this] { return component != nullptr && component->getTopPanel().isLogoEnabled(); };
    }

    bool logoEnabled() const { return component->getTopPanel().isLogoEnabled(); }

    juce::ScopedJuceInitialiser_GUI juce;
    vel::uitest::InstallationCopy installation;
    HostProcess host;
    juce::StringArray journal;
    std::unique_ptr<MainComponent> component;
};
} // namespace

TEST_F (HeadsetMonitor, FollowsTheHeadsetOutAndBackIn)
{
    build();

    // The host publishes the headset shortly after it starts; the reconnect timer picks it up.
    ASSERT_TRUE (pumpUntil ([&] { return logoEnabled(); }, 15000)) << host.log();
    ASSERT_TRUE (component->isThreadRunning());
    EXPECT_FALSE (component->isTimerRunning());
    journal.clear();

    ASSERT_EQ (host.control ({"unplug"}).exitCode, 0);
    ASSERT_TRUE (pumpUntil ([&] { return !logoEnabled(); }, 3000));
    EXPECT_EQ (journal, juce::StringArray ("stop+"));
    EXPECT_FALSE (component->isHeadsetPresent());
    EXPECT_TRUE (component->isTimerRunning());
    EXPECT_EQ (component->getTimerInterval(), MainComponent::reconnectIntervalMs);
    EXPECT_TRUE (pumpUntil ([&] { return !component->isThreadRunning(); }, 1000));
    journal.clear();

    ASSERT_EQ (vel::uitest::plugAgain (host), "");
    ASSERT_TRUE (pumpUntil ([&] { return logoEnabled(); }, 10000)) << host.log();
    // Engine first, then the pages read the device, then the logo.
    EXPECT_EQ (journal, juce::StringArray ({"start-", "engine-", "volume-"}));
    EXPECT_TRUE (component->isHeadsetPresent());
    EXPECT_FALSE (component->isTimerRunning());
    EXPECT_TRUE (component->isThreadRunning());
}

TEST_F (HeadsetMonitor, AReleasedHeadsetStaysReleasedWithTheLogoSteady)
{
    build();
    ASSERT_TRUE (pumpUntil ([&] { return logoEnabled(); }, 15000)) << host.log();
    journal.clear();

    const auto released =
        vel::testing::runProgram ("velctl", {"--system-dir", host.systemFolder().string(), "release"});
    ASSERT_EQ (released.exitCode, 0) << released.err;
    ASSERT_TRUE (pumpUntil ([&] { return !logoEnabled(); }, 3000));

    // Three reconnect periods: the device stays released, nothing starts, the logo never lights.
    int logoLit = 0;
    pumpUntil (
        [&]
        {
            logoLit += logoEnabled() ? 1 : 0;
            return false;
        },
        3500);
    EXPECT_EQ (logoLit, 0);
    EXPECT_EQ (journal, juce::StringArray ("stop+"));
    EXPECT_FALSE (component->isHeadsetPresent());
    EXPECT_TRUE (component->isTimerRunning());

    // Plugged in again, the headset is a new device without the flag, and is taken up.
    ASSERT_EQ (host.control ({"unplug"}).exitCode, 0);
    ASSERT_EQ (vel::uitest::plugAgain (host), "");
    EXPECT_TRUE (pumpUntil ([&] { return logoEnabled(); }, 10000)) << host.log();
}

TEST_F (HeadsetMonitor, AtStartUpThePagesReadTheDeviceBeforeTheEngineStarts)
{
    // Wait until the headset is published so that the window finds it while it is built.
    {
        vel::devicelink::XmosDevice probe;
        ASSERT_TRUE (pumpUntil ([&] { return probe.openDevice(); }, 15000)) << host.log();
    }

    build();
    ASSERT_TRUE (component->isHeadsetPresent());
    EXPECT_TRUE (logoEnabled());
    // The recorder cannot see the logo while the window is being built; order is what counts.
    EXPECT_EQ (journal, juce::StringArray ({"engine-", "volume-", "start-"}));
    EXPECT_TRUE (component->isThreadRunning());
    EXPECT_FALSE (component->isTimerRunning());
}

TEST (HeadsetMonitorWithoutHost, StartsDisconnectedAndKeepsTrying)
{
    juce::ScopedJuceInitialiser_GUI juce;
    vel::uitest::InstallationCopy installation;
    vel::uitest::ScratchFolder empty;
    VelSetSystemFolder (empty.getFolder().getFullPathName().toRawUTF8());

    juce::StringArray journal;
    MainComponent component (std::make_unique<RecordingSteps> (journal));
    EXPECT_FALSE (component.getTopPanel().isLogoEnabled());
    EXPECT_TRUE (component.isTimerRunning());
    EXPECT_FALSE (component.isThreadRunning());
    vel::uitest::pump (1200);
    EXPECT_TRUE (journal.isEmpty());
    EXPECT_FALSE (component.getTopPanel().isLogoEnabled());
}
