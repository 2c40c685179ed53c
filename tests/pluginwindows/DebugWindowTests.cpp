// The Debug window's parameter log over the real "VT Tone" bundle, with the parameter changes made
// from threads other than the message thread, as an audio thread or a plug-in's own thread would.
#include "PluginDebugWindow.h"
#include "WindowTestSupport.h"

#include <thread>

namespace vel::windowtest
{
namespace
{

using DebugWindow = WindowsTest;

// The Debug type is expected to hold a PluginDebugWindow as its content; EXPECT_NE records a
// failed cast without ending the test.
pluginwindows::PluginDebugWindow& debugContent (PluginWindow& window)
{
    auto* content = dynamic_cast<pluginwindows::PluginDebugWindow*> (window.getContentComponent());
    EXPECT_NE (content, nullptr);
    return *content;
}

// Runs the message loop until the list shows every line of the log (at most about two seconds).
void waitForList (pluginwindows::PluginDebugWindow& log)
{
    // The loop stops once the list's row count equals the log's line count, so it waits only until
    // the list has caught up with what is already logged. It polls in 10 ms rounds, 200 of them at
    // most.
    for (int i = 0; i < 200 && log.getList().getModel()->getNumRows() != log.getLogLines().size(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

TEST_F (DebugWindow, LogsAChangeAndAGestureMadeOnAnotherThreadAndShowsThemInTheList)
{
    auto tone = toneNode();
    auto* window = host->showWindowFor (tone, PluginWindowType::debug);
    ASSERT_NE (window, nullptr);
    auto& log = debugContent (*window);

    auto* drive = graphtest::parameterNamed (*tone->getProcessor(), "Drive");
    ASSERT_NE (drive, nullptr);
    // The expected text comes from the parameter itself, at the value the other thread sets and
    // with at most 80 characters, so the line matches whatever wording the plug-in uses for 0.75.
    const auto expectedText = drive->getText (0.75f, 80);

    // Start, change and end all come from one other thread, which is joined before the list is
    // read. The log must therefore hold them in exactly this order.
    std::thread other (
        [drive]
        {
            drive->beginChangeGesture();
            drive->setValueNotifyingHost (0.75f);
            drive->endChangeGesture();
        });
    other.join();
    waitForList (log);

    // With the start line there are four lines in all, so a duplicated or extra change also fails
    // the comparison.
    const juce::StringArray expected{"Parameter debug log started", "gesture: Drive start",
                                     "parameter change: Drive (" + expectedText + ")", "gesture: Drive end"};
    EXPECT_EQ (log.getLogLines(), expected) << log.getLogLines().joinIntoString ("|");
    EXPECT_EQ (log.getList().getModel()->getNumRows(), expected.size());
}

TEST_F (DebugWindow, ConcurrentChangesAreAllLoggedWholeWhileTheListRefreshes)
{
    auto tone = toneNode();
    auto* window = host->showWindowFor (tone, PluginWindowType::debug);
    ASSERT_NE (window, nullptr);
    auto& log = debugContent (*window);

    auto& processor = *tone->getProcessor();
    const juce::StringArray names{"Drive", "Telephone band"};
    // Two threads on each of two parameters, 300 changes each, gives 600 lines expected per name
    // and 1200 after the start line.
    constexpr int threadsPerParameter = 2, changesPerThread = 300;

    // Counts the threads still changing values, so that the message thread keeps refreshing the
    // list for as long as changes arrive.
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    for (const auto& name : names)
        for (int t = 0; t < threadsPerParameter; ++t)
        {
            auto* parameter = graphtest::parameterNamed (processor, name);
            ASSERT_NE (parameter, nullptr) << name;
            // Raised before the thread starts. If the thread raised it itself, the loop below
            // could see zero before any thread had begun.
            ++running;
            threads.emplace_back (
                [parameter, t, &running]
                {
                    for (int i = 0; i < changesPerThread; ++i)
                        parameter->setValueNotifyingHost (static_cast<float> ((i + t) % 10) / 10.0f);
                    --running;
                });
        }
    // The message thread refreshes and paints the list meanwhile.
    while (running > 0)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        window->repaint();
    }
    for (auto& thread : threads)
        thread.join();
    waitForList (log);

    const auto lines = log.getLogLines();
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[0], "Parameter debug log started");
    std::map<juce::String, int> changesByName;
    // Every line after the first must be a whole change line. The name is cut between the first ":
    // " and the last " (", so "parameter change: Drive (x)" counts under "Drive".
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        ASSERT_TRUE (line.startsWith ("parameter change: ") && line.endsWithChar (')')) << line;
        ++changesByName[line.fromFirstOccurrenceOf (": ", false, false).upToLastOccurrenceOf (" (", false, false)];
    }
    for (const auto& name : names)
        EXPECT_EQ (changesByName[name], threadsPerParameter * changesPerThread) << name;
    // Any third name, such as one from a line mixed with another, would show up here as an extra
    // key.
    EXPECT_EQ (changesByName.size(), static_cast<size_t> (names.size()));
    EXPECT_EQ (log.getList().getModel()->getNumRows(), lines.size());
}

TEST_F (DebugWindow, ClosingWhileAnotherThreadKeepsChangingIsSafe)
{
    auto tone = toneNode();
    auto* drive = graphtest::parameterNamed (*tone->getProcessor(), "Drive");
    ASSERT_NE (drive, nullptr);

    // Read by the other thread on every round and set only after the last window has closed.
    std::atomic<bool> stop{false};
    std::thread other (
        [drive, &stop]
        {
            // About as often as automation moves a parameter: every few blocks.
            for (int i = 0; !stop; ++i)
            {
                drive->setValueNotifyingHost (static_cast<float> (i % 10) / 10.0f);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
    // Twenty open-and-close rounds on one node, while Drive keeps changing on the other thread
    // throughout.
    for (int round = 0; round < 20; ++round)
    {
        auto* window = host->showWindowFor (tone, PluginWindowType::debug);
        ASSERT_NE (window, nullptr);
        // Closed only once changes are arriving.
        auto& log = debugContent (*window);
        // Waits up to 400 rounds of 5 ms for a second line, that is, the first logged change after
        // the start line.
        for (int i = 0; i < 400 && log.getLogLines().size() < 2; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_GT (log.getLogLines().size(), 1);
        window->closeButtonPressed();
    }
    stop = true;
    other.join();
    // After the last close, the node must record the Debug window as closed.
    EXPECT_FALSE (static_cast<bool> (tone->properties["uiopen_Debug"]));
}

} // namespace
} // namespace vel::windowtest
