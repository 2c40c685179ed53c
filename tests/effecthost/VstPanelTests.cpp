// The engine control panel over a scripted control device and a scripted driver: starting the
// engine for the headset, reading the music-processing switch back, stopping, and asking for the
// "default" effect when it is built.
#include "EffectHostTestSupport.h"
#include "FixtureInstance.h"
#include "VstPanel.h"

#include <vel/channel/Channel.h>

#include <gtest/gtest.h>

using namespace vel;
using namespace vel::testing;
using vel::hosttest::pumpUntil;
using Command = std::array<std::uint32_t, 3>;

namespace
{
const Command musicOn{channel::CMD_SET, channel::SET_SWITCH_PROCESS_MUSIC, 1};
const Command readMixer{channel::CMD_GET, channel::GET_MIXER, 0};

struct EngineControl : public ::testing::Test
{
    void SetUp() override
    {
        manager = std::make_unique<FakeDriverManager> (world);
        manager->micDenoiseEnabled = false;
    }

    void TearDown() override
    {
        panel.reset();
        manager.reset();
        EXPECT_EQ (world->live.load(), 0);
    }

    void makePanel() { panel = std::make_unique<host::VstPanel> (device, *manager, nullptr); }

    engine::PluginGraph& graph() { return panel->getEffectHost().getGraphDocument().getGraph(); }

    hosttest::TestInstallation installation;
    hosttest::ScriptedDevice device;
    std::shared_ptr<FakeDriverWorld> world = std::make_shared<FakeDriverWorld>();
    std::unique_ptr<FakeDriverManager> manager;
    std::unique_ptr<host::VstPanel> panel;
};
} // namespace

TEST_F (EngineControl, WithTheHeadsetStartingSendsMusicProcessingPassesTheMusicAndOpensTheDevice)
{
    makePanel();
    device.sent.clear();

    panel->startEngineForHeadset();
    EXPECT_EQ (device.sent, std::vector<Command> ({musicOn}));
    EXPECT_TRUE (manager->stereoPassThrough);
    ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (manager->getCurrentAudioDevice()->isPlaying());
    EXPECT_EQ (world->created.load(), 1);

    // Again while the device runs: the command again, but no second device.
    panel->startEngineForHeadset();
    EXPECT_EQ (device.sent.size(), 2u);
    EXPECT_EQ (world->created.load(), 1);

    panel->stopEngine();
    EXPECT_EQ (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (world->live.load(), 0);

    // The headset back: the device opens again, still one at a time.
    panel->startEngineForHeadset();
    ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (world->live.load(), 1);
}

TEST_F (EngineControl, WithoutTheControlDeviceNothingIsSentAndNoDeviceOpens)
{
    device.open = false;
    makePanel();
    panel->startEngineForHeadset();
    EXPECT_TRUE (device.sent.empty());
    EXPECT_TRUE (manager->stereoPassThrough) << "the pass-through is set all the same";
    EXPECT_EQ (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (world->created.load(), 0);
}

TEST_F (EngineControl, ADeviceThatFailsToOpenIsLeftClosedUntilTheNextArrival)
{
    world->script.startSucceeds = false;
    makePanel();
    panel->startEngineForHeadset();
    EXPECT_EQ (manager->getCurrentAudioDevice(), nullptr);

    world->script.startSucceeds = true;
    panel->startEngineForHeadset();
    EXPECT_NE (manager->getCurrentAudioDevice(), nullptr);
}

TEST_F (EngineControl, TheMusicSwitchIsReadBackIntoThePassThrough)
{
    struct Case
    {
        bool before;
        int result;
        std::uint32_t processMusic;
        bool after;
    };
    const Case cases[] = {
        {true, 1, 0, false}, // the driver's switch off
        {false, 1, 1, true}, // on
        {false, 1, 7, true}, // any non-zero word is on
        {true, -2, 0, true}, // no reply: kept
        {false, -2, 1, false},
    };
    makePanel();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.before << " " << c.result << " " << c.processMusic);
        manager->stereoPassThrough = c.before;
        device.exchangeResult = c.result;
        device.processMusic = c.processMusic;
        device.sent.clear();
        panel->refreshFromDevice();
        EXPECT_EQ (device.sent, std::vector<Command> ({readMixer}));
        EXPECT_EQ (manager->stereoPassThrough, c.after);
    }

    // Closed: nothing asked, nothing changed.
    device.open = false;
    device.sent.clear();
    manager->stereoPassThrough = true;
    panel->refreshFromDevice();
    EXPECT_TRUE (device.sent.empty());
    EXPECT_TRUE (manager->stereoPassThrough);
}

TEST_F (EngineControl, BuildingItReadsTheSwitchAndAsksForTheDefaultEffect)
{
    device.processMusic = 1;
    makePanel();
    EXPECT_EQ (device.sent, std::vector<Command> ({readMixer}));
    EXPECT_TRUE (manager->stereoPassThrough);

    // Asked for, not yet loaded: the request travels the relay on the message thread.
    EXPECT_EQ (graph().getFile(), juce::File());
    ASSERT_TRUE (pumpUntil ([&] { return graph().getFile() == installation.file ("effect/default.efx"); }, 2000));
    EXPECT_EQ (graph().graph.getConnections().size(), 2u) << "the microphone on both capture channels";
}
