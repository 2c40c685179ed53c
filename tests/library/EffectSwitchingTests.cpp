// Switching effects while the voice speaks, as a user clicking through the microphone page does:
// the graph fades the old effect out before the new file replaces it and fades the new one in, so
// no switch steps further from one sample to the next than the voice itself does through the
// effects on either side.
#include "LibraryVoices.h"
#include "VoiceMeasures.h"

#include "PluginGraph.h"
#include "SwitchingGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

namespace vel::librarytest
{
namespace
{
// Every effect follows every other at least once in this order: each one in turn, then back the
// other way, so both directions of each neighbouring pair are heard.
std::vector<std::string> switchingOrder()
{
    const std::vector<std::string> library{"default",       "原声/纯原声",   "唱歌/唱歌主持", "唱歌/唱歌电音",
                                           "唱歌/低音磁性", "唱歌/强烈电音", "唱歌/压声喊麦", "唱歌/变年轻一点",
                                           "变声/男变女",   "变声/女变男",   "变声/电话效果", "变声/怪兽",
                                           "变声/小黄人",   "变声/魔音效果"};
    auto order = library;
    order.insert (order.end(), library.rbegin() + 1, library.rend());
    return order;
}

// The four speakers one after another, over and over, as long as the switches need.
std::vector<float> longVoice (size_t length)
{
    std::vector<float> voice;
    while (voice.size() < length)
        for (const auto& speaker : speakers())
            voice.insert (voice.end(), spoken (speaker).begin(), spoken (speaker).end());
    return voice;
}

struct Switch
{
    std::string to;
    int requestedAt = 0; // the fade-out begins
    int loadedAt = 0;    // the new graph renders from here
    int settledAt = 0;   // its delay and fade-in have passed
};

TEST (EffectSwitching, SwitchesWhileTheVoiceSpeaksDoNotClick)
{
    const auto order = switchingOrder();
    const auto fade = int (engine::SwitchingGraph::fadeSeconds * rate) + 1;
    const auto voice = longVoice (size_t (0.8 * rate) * order.size() + size_t (rate));
    const auto levels = frameLevelsDb (voice, 960);
    const double loudest = *std::max_element (levels.begin(), levels.end());

    auto& player = vel::librarytest::player();
    ASSERT_TRUE (player.load (juce::String::fromUTF8 (order[0].c_str())).wasOk());
    listening::StereoSignal out;
    std::vector<Switch> switches;
    int position = 0;
    for (size_t next = 1; next < order.size(); ++next)
    {
        // At least 0.6 s of the effect, then the switch in the first 20 ms frame where the voice
        // speaks within 10 dB of its loudest: a cut there could not hide in a pause.
        int at = position + int (0.6 * rate);
        while (at / 960 < int (levels.size()) && levels[size_t (at / 960)] < loudest - 10.0)
            at += 960;
        ASSERT_LT (at, int (voice.size()) - int (rate)) << "the voice ran out";
        player.process (voice.data() + position, at - position, out);
        position = at;

        Switch s{order[next], at};
        int used = 0;
        const auto r = player.switchTo (juce::String::fromUTF8 (order[next].c_str()), voice.data() + position,
                                        int (voice.size()) - position, out, used);
        ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
        position += used;
        s.loadedAt = position;
        // The fade-in's hold starts with the first block the new graph renders.
        s.settledAt = position + player.getLatencySamples() + fade + 480;
        switches.push_back (s);
    }
    player.process (voice.data() + position, int (rate), out);

    // Each stretch between two switches is an effect playing steadily; its own largest step is
    // what the voice does through it.
    const double dryStep = largestStep (voice);
    auto steadyStep = [&] (size_t i) // the stretch before switch i (i == size: after the last)
    {
        const int from = i == 0 ? 0 : switches[i - 1].settledAt;
        const int to = i == switches.size() ? int (out.left.size()) : switches[i].requestedAt;
        return std::max (largestStep (out.left, from, to), largestStep (out.right, from, to));
    };

    int clicks = 0;
    for (size_t i = 0; i < switches.size(); ++i)
    {
        const auto& s = switches[i];
        const double step = std::max (largestStep (out.left, s.requestedAt, s.settledAt),
                                      largestStep (out.right, s.requestedAt, s.settledAt));
        const double own = std::max ({dryStep, steadyStep (i), steadyStep (i + 1)});
        const bool click = step > own;
        clicks += click;
        std::printf ("  to %-18s at %5.2f s: faded out in %4.1f ms, largest step %.4f (the voice's own %.4f)%s\n",
                     s.to.c_str(), s.requestedAt / rate, 1000.0 * (s.loadedAt - s.requestedAt) / rate, step, own,
                     click ? "  CLICK" : "");
        EXPECT_LE (step, own) << "switching to " << s.to;
        EXPECT_LE (s.loadedAt - s.requestedAt, fade + 480) << "the fade-out takes a few milliseconds";
    }
    std::printf ("  %d of %zu switches step further than the voice\n", clicks, switches.size());
}

// Starting a new effect or removing every node in the graph editor changes the graph under a
// playing device as well: the voice fades out there too instead of stopping dead. The device is a
// thread rendering a steady tone through the plain voice's graph in real time while the message
// thread acts; a tone makes a cut plain, since its own steps are small and alike everywhere, and a
// cut anywhere but within a few samples of a zero crossing steps further (so each action is done
// three times).
TEST (EffectSwitching, ClearingTheGraphInTheEditorFadesTheVoiceOut)
{
    constexpr double amplitude = 0.5;
    constexpr int period = 128; // 375 Hz: a whole number of periods in the looped tone
    std::vector<float> tone (static_cast<size_t> (rate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float (amplitude * std::sin (2.0 * std::numbers::pi * double (i % period) / period));
    const double ownStep = largestStep (tone);
    const double fadeStep = amplitude / (engine::SwitchingGraph::fadeSeconds * rate);

    auto& player = vel::librarytest::player();
    struct Clearing
    {
        const char* name;
        void (engine::PluginGraph::*action)();
    };
    for (const auto& clearing : {Clearing{"a new effect", &engine::PluginGraph::startNewEffect},
                                 Clearing{"removing every node", &engine::PluginGraph::removeAllNodes}})
        for (int time = 0; time < 3; ++time)
        {
            ASSERT_TRUE (player.load (juce::String::fromUTF8 ("原声/纯原声")).wasOk());
            listening::StereoSignal out;
            std::atomic<bool> playing{true};
            std::thread device (
                [&]
                {
                    constexpr int block = 240;
                    for (size_t position = 0; playing; position = (position + block) % tone.size())
                    {
                        player.process (tone.data() + position, block, out);
                        std::this_thread::sleep_for (std::chrono::microseconds (2500));
                    }
                });
            std::this_thread::sleep_for (std::chrono::milliseconds (60 + 7 * time)); // a different phase each time
            (player.document().*clearing.action)();
            listening::settleMessages();
            std::this_thread::sleep_for (std::chrono::milliseconds (60));
            playing = false;
            device.join();

            const double step = std::max (largestStep (out.left), largestStep (out.right));
            const double after = peakDb (std::vector<float> (out.left.end() - 480, out.left.end()));
            std::printf ("  %-20s largest step %.4f (the tone's own %.4f, the fade's %.4f), last 10 ms at %.0f dBFS\n",
                         clearing.name, step, ownStep, fadeStep, after);
            EXPECT_LE (step, ownStep + fadeStep) << clearing.name;
            EXPECT_LT (after, -120.0) << clearing.name << " left the voice playing";
        }
}

} // namespace
} // namespace vel::librarytest
