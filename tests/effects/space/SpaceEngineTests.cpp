// The whole space path: the dry voice untouched when nothing is mixed in, every control swept while
// a tone plays without clicks, and loud and quiet voices neither clipping nor vanishing.
#include "SpaceEngine.h"
#include "SpaceMeasures.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace vel::effects::test
{
namespace
{
// Processes channels in place, in blocks of blockSize with the last block shorter: 48000 samples
// in blocks of 333 make 144 full blocks and one of 48. beforeBlock receives start / total, which
// is 0 for the first block and stays below 1. Only the first two channels get pointers; a mono run
// passes nullptr as the second.
void runEngine (SpaceEngine& engine, std::vector<std::vector<float>>& channels, int blockSize,
                const std::function<void (double)>& beforeBlock = {})
{
    const int total = int (channels[0].size());
    for (int start = 0; start < total; start += blockSize)
    {
        if (beforeBlock)
            beforeBlock (double (start) / total);
        const int n = std::min (blockSize, total - start);
        float* pointers[2] = {channels[0].data() + start, channels.size() > 1 ? channels[1].data() + start : nullptr};
        engine.process (pointers, int (channels.size()), n);
    }
}

// Feedback is set to 0.9 so that any leak from the echo path would build up and show; equality is
// exact, sample for sample.
TEST (SpaceEngine, WithNothingMixedInTheVoicePassesBitForBit)
{
    for (int numChannels : {1, 2})
    {
        SpaceEngine engine;
        engine.prepare (48000.0, 333);
        SpaceSettings settings;
        settings.reverb = 0.0f;
        settings.echo = 0.0f;
        settings.repeats.feedback = 0.9f;
        engine.setSettings (settings);
        // One second of vowel at 140 Hz, peak 0.8, copied to each channel.
        const auto voice = vowel (48000.0, 1.0, 140.0, adultVowel(), 0.8f);
        std::vector<std::vector<float>> channels (size_t (numChannels), voice);
        runEngine (engine, channels, 333);
        for (const auto& channel : channels)
            EXPECT_EQ (channel, voice) << numChannels << " channels";
    }
}

struct Sweep
{
    const char* name;
    // Each sweep moves one control; pingPong flips once, at p > 0.5.
    std::function<void (SpaceSettings&, double)> apply; // position 0..1 along the sweep
};

class SpaceSweep : public testing::TestWithParam<Sweep>
{
};

TEST_P (SpaceSweep, MovingTheControlWhileATonePlaysDoesNotClick)
{
    const double rate = 48000.0, hz = 330.0;
    SpaceEngine engine;
    engine.prepare (rate, 64);
    SpaceSettings settings;
    settings.reverb = 0.5f;
    settings.echo = 0.4f;
    settings.room.size = 0.5f;
    engine.setSettings (settings);
    // A 2.5 s tone at 330 Hz, level 0.5, on both channels, in blocks of 64 so settings change
    // every 64 samples.
    std::vector<std::vector<float>> channels (2, steadyTone (rate, 2.5, hz, 0.5f));
    runEngine (engine, channels, 64,
               [&] (double position)
               {
                   // Held for the first fifth, so the sweep starts from a settled tail.
                   GetParam().apply (settings, std::clamp ((position - 0.2) / 0.6, 0.0, 1.0));
                   engine.setSettings (settings);
               });
    // For 330 Hz at 48 kHz, smooth is about 0.00187, so the limit is about 0.0056.
    const double smooth = std::pow (2.0 * std::numbers::pi * hz / rate, 2.0);
    for (const auto& channel : channels)
        EXPECT_LT (roughness (channel), 3.0 * smooth) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (
    Controls, SpaceSweep,
    testing::Values (
        Sweep{"dry", [] (SpaceSettings& s, double p) { s.dry = float (1.0 - p); }},
        Sweep{"reverb", [] (SpaceSettings& s, double p) { s.reverb = float (0.5 + 0.5 * p); }},
        Sweep{"echo", [] (SpaceSettings& s, double p) { s.echo = float (0.4 * (1.0 - p)); }},
        Sweep{"decay", [] (SpaceSettings& s, double p) { s.room.decaySeconds = float (0.3 + 5.0 * p); }},
        Sweep{"damping", [] (SpaceSettings& s, double p) { s.room.dampingHz = float (20000.0 - 18000.0 * p); }},
        Sweep{"predelay", [] (SpaceSettings& s, double p) { s.room.predelayMs = float (200.0 * p); }},
        Sweep{"size", [] (SpaceSettings& s, double p) { s.room.size = float (p); }},
        Sweep{"width", [] (SpaceSettings& s, double p) { s.room.width = float (1.0 - p); }},
        Sweep{"echoTime", [] (SpaceSettings& s, double p) { s.repeats.timeMs = float (350.0 + 900.0 * p); }},
        Sweep{"echoFeedback", [] (SpaceSettings& s, double p) { s.repeats.feedback = float (0.95 * p); }},
        Sweep{"echoHighCut", [] (SpaceSettings& s, double p) { s.repeats.highCutHz = float (1000.0 + 19000.0 * p); }},
        Sweep{"pingPong", [] (SpaceSettings& s, double p) { s.repeats.pingPong = p > 0.5; }}),
    [] (const testing::TestParamInfo<Sweep>& info) { return std::string (info.param.name); });

struct LevelCase
{
    const char* name;
    float peak;
    SpaceSettings settings;
};

// Only the three levels vary; room and echo are fixed at a moderate room with a 250 ms ping-pong
// echo.
SpaceSettings withHeadroom (float dry, float reverb, float echo)
{
    SpaceSettings s;
    s.dry = dry;
    s.reverb = reverb;
    s.echo = echo;
    s.room.decaySeconds = 1.4f;
    s.room.size = 0.35f;
    s.room.dampingHz = 7000.0f;
    s.repeats.timeMs = 250.0f;
    s.repeats.feedback = 0.35f;
    s.repeats.pingPong = true;
    return s;
}

class SpaceLevels : public testing::TestWithParam<LevelCase>
{
};

// A voice already at full scale leaves no room for a tail on top: the levels here lower the dry
// voice by 3 to 4 dB to make that room, as a mix for such a voice would.
TEST_P (SpaceLevels, VoicesNeitherClipNorVanish)
{
    const double rate = 48000.0;
    SpaceEngine engine;
    engine.prepare (rate, 480);
    engine.setSettings (GetParam().settings);
    const auto voice = phrase (rate, 4.0, GetParam().peak);
    std::vector<std::vector<float>> channels (2, voice);
    // Blocks of 480 are 10 ms at 48 kHz.
    runEngine (engine, channels, 480);
    for (const auto& channel : channels)
    {
        for (float s : channel)
            ASSERT_TRUE (std::isfinite (s));
        EXPECT_LE (peakOf (channel), 1.0);
        // The output's RMS over the voice's RMS, in dB, must lie between -6 and +3: an output at
        // half the voice's RMS gives -6.02 dB and fails.
        const double gainDb =
            20.0 * std::log10 (rmsOf (channel.data(), int (channel.size())) / rmsOf (voice.data(), int (voice.size())));
        EXPECT_GT (gainDb, -6.0);
        EXPECT_LT (gainDb, 3.0);
    }
}

// The same two mixes are run at peak 0.99 to check for clipping and at 0.01 to check the voice
// does not vanish.
INSTANTIATE_TEST_SUITE_P (Voices, SpaceLevels,
                          testing::Values (LevelCase{"loudRoom", 0.99f, withHeadroom (0.65f, 0.2f, 0.0f)},
                                           LevelCase{"loudRoomAndEcho", 0.99f, withHeadroom (0.6f, 0.15f, 0.2f)},
                                           LevelCase{"quietRoom", 0.01f, withHeadroom (0.65f, 0.2f, 0.0f)},
                                           LevelCase{"quietRoomAndEcho", 0.01f, withHeadroom (0.6f, 0.15f, 0.2f)}),
                          [] (const testing::TestParamInfo<LevelCase>& info) { return std::string (info.param.name); });
} // namespace
} // namespace vel::effects::test
