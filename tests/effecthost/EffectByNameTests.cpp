// Effects loaded by name: the request posted to the engine control panel travels the relay (engine
// control panel, host, document, editing area) and the editing area loads "effect/<name>.efx" from
// the application's folder. Missing files and folders are ignored without a word; requests are
// served in the order they were posted.
#include "EffectFolders.h"
#include "EffectHostTestSupport.h"
#include "FixtureInstance.h"
#include "MyMessage.h"
#include "VstPanel.h"

#include <gtest/gtest.h>

using namespace vel;
using namespace vel::testing;
using vel::hosttest::pump;
using vel::hosttest::pumpUntil;

namespace
{
struct EffectByName : public ::testing::Test
{
    void SetUp() override
    {
        manager = std::make_unique<FakeDriverManager> (world);
        panel = std::make_unique<host::VstPanel> (device, *manager, &settings);
        // The graph gets the device's four channels each way once it runs.
        panel->startEngineForHeadset();
        ASSERT_TRUE (pumpUntil ([&] { return graph().getFile().getFileName() == "default.efx"; }, 2000));
    }

    void TearDown() override
    {
        panel.reset();
        manager.reset();
    }

    engine::PluginGraph& graph() { return panel->getEffectHost().getGraphDocument().getGraph(); }

    void request (const juce::String& name) { ui::postMyMessage (panel.get(), ui::messageCode::loadEffect, name); }

    // Lets every hop of the relay run.
    void settle() { pump (200); }

    hosttest::TestInstallation installation;
    hosttest::ScriptedDevice device;
    juce::PropertySet settings;
    std::shared_ptr<FakeDriverWorld> world = std::make_shared<FakeDriverWorld>();
    std::unique_ptr<FakeDriverManager> manager;
    std::unique_ptr<host::VstPanel> panel;
};
} // namespace

TEST_F (EffectByName, TheNameIsCategoryAndEffectUnderTheEffectFolder)
{
    struct Case
    {
        const char* name;
        int outputs;
    };
    const Case cases[] = {
        {"变声/男变女", 1},       // a category folder
        {"plain", 3},             // no category: straight in "effect"
        {"变声/深/低音 磁性", 4}, // deeper, with a blank
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String::fromUTF8 (c.name);
        const auto file = installation.writeEffect (name, c.outputs);
        EXPECT_EQ (host::getEffectFile (name), file);

        request (name);
        ASSERT_TRUE (pumpUntil ([&] { return graph().getFile() == file; }, 2000));
        EXPECT_EQ ((int) graph().graph.getConnections().size(), c.outputs);
    }
}

TEST_F (EffectByName, AMissingNameLeavesTheLoadedEffectPlayingAndShowsNothing)
{
    const auto telephone = installation.writeEffect (juce::String::fromUTF8 ("变声/电话效果"), 3);
    request (juce::String::fromUTF8 ("变声/电话效果"));
    ASSERT_TRUE (pumpUntil ([&] { return graph().getFile() == telephone; }, 2000));
    const auto ids = graph().graph.getNodes().size();

    installation.file (juce::String::fromUTF8 ("effect/变声/文件夹.efx")).createDirectory();
    for (const char* missing : {"变声/怪兽", "没有/这个", "", "变声", "变声/文件夹"})
    {
        SCOPED_TRACE (missing);
        request (juce::String::fromUTF8 (missing));
        settle();
        EXPECT_EQ (graph().getFile(), telephone);
        EXPECT_EQ (graph().graph.getConnections().size(), 3u);
        EXPECT_EQ (graph().graph.getNodes().size(), ids);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    }
}

TEST_F (EffectByName, AFileThatFailsToLoadLeavesTheGraphAloneWithoutAMessage)
{
    const auto telephone = installation.writeEffect ("telephone", 3);
    request ("telephone");
    ASSERT_TRUE (pumpUntil ([&] { return graph().getFile() == telephone; }, 2000));

    installation.file ("effect/broken.efx").replaceWithText ("not an effect file at all");
    request ("broken");
    settle();
    EXPECT_EQ (graph().getFile(), telephone);
    EXPECT_EQ (graph().graph.getConnections().size(), 3u);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F (EffectByName, RequestsAreServedInTheOrderTheyWerePosted)
{
    const auto first = installation.writeEffect ("first", 1);
    const auto second = installation.writeEffect ("second", 2);

    request ("first");
    request ("second");
    settle();
    EXPECT_EQ (graph().getFile(), second) << "the second one wins";

    request ("second");
    request ("first");
    request ("missing");
    settle();
    EXPECT_EQ (graph().getFile(), first);

    // Each load is a recently opened file, most recent first.
    juce::RecentlyOpenedFilesList recent;
    recent.restoreFromString (settings.getValue ("recentFilterGraphFiles"));
    ASSERT_GE (recent.getNumFiles(), 3);
    EXPECT_EQ (recent.getFile (0), first);
    EXPECT_EQ (recent.getFile (1), second);
    EXPECT_EQ (recent.getFile (2), installation.file ("effect/default.efx"));
}

TEST_F (EffectByName, EachHopPassesTheRequestOnItsOwnTurn)
{
    const auto target = installation.writeEffect ("hops", 2);
    request ("hops");
    // The panel, the host, the document and the editing area each post to the next: nothing is
    // loaded before the messages ahead of them have been delivered.
    EXPECT_NE (graph().getFile(), target);
    ASSERT_TRUE (pumpUntil ([&] { return graph().getFile() == target; }, 2000));

    // Posted straight to the editing area, it is the last hop alone.
    const auto direct = installation.writeEffect ("direct", 1);
    ui::postMyMessage (&panel->getEffectHost().getGraphDocument().getEditorPanel(), ui::messageCode::loadEffect,
                       "direct");
    ASSERT_TRUE (pumpUntil ([&] { return graph().getFile() == direct; }, 2000));
}

TEST_F (EffectByName, AnEffectSavedWithItsEditorOpenOpensItAndItGoesWithTheDocument)
{
    const auto file = installation.writeEffectWithOpenEditor ("editor");
    ASSERT_TRUE (file.existsAsFile());
    request ("editor");
    ASSERT_TRUE (pumpUntil ([&] { return graph().getFile() == file; }, 5000));
    auto& windows = panel->getEffectHost().getGraphDocument().getWindowHost();
    EXPECT_EQ (windows.getNumWindows(), 1);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 1);

    // The next effect replaces the graph and its windows.
    request ("default");
    ASSERT_TRUE (pumpUntil ([&] { return graph().getFile().getFileName() == "default.efx"; }, 5000));
    EXPECT_EQ (windows.getNumWindows(), 0);

    request ("editor");
    ASSERT_TRUE (pumpUntil ([&] { return graph().getFile() == file; }, 5000));
    EXPECT_EQ (windows.getNumWindows(), 1);
    panel.reset();
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}
