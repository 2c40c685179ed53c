// The echo's repeats, measured: where they land, how much each is below the one before, the high
// cut darkening them, ping-pong alternating sides, and no click when the time changes.
#include "Echo.h"
#include "SpaceMeasures.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vel::effects::test
{
namespace
{
// A 10 ms Hann-windowed tone burst at the start of a silent signal.
std::vector<float> burst (double sampleRate, double seconds, double hz)
{
    std::vector<float> signal (size_t (seconds * sampleRate), 0.0f);
    const int length = int (0.01 * sampleRate);
    for (int n = 0; n < length; ++n)
    {
        // The Hann window rises from 0 and falls back over the burst, so the tone starts and stops
        // without a step.
        const double window = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * n / length);
        signal[size_t (n)] = float (0.5 * window * std::sin (2.0 * std::numbers::pi * hz * n / sampleRate));
    }
    return signal;
}

std::vector<std::vector<float>> runEcho (double sampleRate, const EchoSettings& settings,
                                         std::vector<std::vector<float>> channels, int blockSize = 256)
{
    Echo echo;
    echo.prepare (sampleRate);
    echo.setSettings (settings);
    echo.snapToSettings();
    const int total = int (channels[0].size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        // A mono run passes null for the second channel. The same pointers serve as input and
        // output, so processing happens in place.
        float* pointers[2] = {channels[0].data() + start, channels.size() > 1 ? channels[1].data() + start : nullptr};
        echo.process (pointers, pointers, int (channels.size()), n);
    }
    return channels;
}

// Where the burst best matches the signal near the expected place, and the level there.
struct Repeat
{
    int offset;
    double db;
};

Repeat findRepeat (const std::vector<float>& signal, const std::vector<float>& reference, int expected, int search)
{
    const int length = int (reference.size());
    double referenceEnergy = 0.0;
    for (float r : reference)
        referenceEnergy += double (r) * r;
    Repeat best{0, -300.0};
    double bestCorrelation = -1.0;
    // A copy of the burst at half its amplitude scores −6.02 dB. A non-positive correlation falls
    // to the −300 dB floor.
    for (int lag = expected - search; lag <= expected + search; ++lag)
    {
        double c = 0.0;
        for (int n = 0; n < length && lag + n < int (signal.size()); ++n)
            c += double (signal[size_t (lag + n)]) * reference[size_t (n)];
        if (c > bestCorrelation)
        {
            bestCorrelation = c;
            best.offset = lag;
        }
    }
    best.db = 20.0 * std::log10 (std::max (1e-15, bestCorrelation / referenceEnergy));
    return best;
}

struct RepeatCase
{
    double sampleRate;
    float timeMs;
    float feedback;
};

class EchoRepeats : public testing::TestWithParam<RepeatCase>
{
};

TEST_P (EchoRepeats, LandAtTheSetTimeEachAtTheFeedbackLevel)
{
    const auto [rate, timeMs, feedback] = GetParam();
    EchoSettings settings;
    settings.timeMs = timeMs;
    settings.feedback = feedback;
    settings.highCutHz = 20000.0f;
    const int repeats = 5;
    // The input holds five repeats plus 50 ms. At 250 ms that is 1.55 s.
    const auto input = burst (rate, (repeats + 1) * timeMs / 1000.0 + 0.05, 800.0);
    const auto output = runEcho (rate, settings, {input})[0];

    const std::vector<float> reference (input.begin(), input.begin() + int (0.01 * rate));
    // For example, 120 ms at 44100 Hz is exactly 5292 samples.
    const int period = int (std::lround (timeMs * rate / 1000.0));
    const double feedbackDb = 20.0 * std::log10 (feedback);
    double previousDb = 0.0; // the input's own level
    for (int k = 1; k <= repeats; ++k)
    {
        const auto repeat = findRepeat (output, reference, k * period, period / 4);
        // The loop runs in whole samples: each pass may be half a sample off.
        EXPECT_NEAR (repeat.offset, k * period, 1 + k / 2) << "repeat " << k;
        // Each repeat after the first is that many dB below the previous one: −6.02 dB at a
        // feedback of 0.5, −1.94 at 0.8, −10.46 at 0.3 and −0.45 at 0.95.
        EXPECT_NEAR (repeat.db - previousDb, k == 1 ? 0.0 : feedbackDb, 0.5) << "repeat " << k;
        previousDb = repeat.db;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesTimesFeedbacks, EchoRepeats,
                          testing::Values (RepeatCase{48000.0, 250.0f, 0.5f}, RepeatCase{44100.0, 120.0f, 0.8f},
                                           RepeatCase{96000.0, 400.0f, 0.3f}, RepeatCase{48000.0, 20.0f, 0.95f}));

TEST (Echo, HighCutDarkensEveryRepeat)
{
    const double rate = 48000.0;
    EchoSettings settings;
    settings.timeMs = 100.0f;
    settings.feedback = 0.7f;
    settings.highCutHz = 2000.0f;
    // This is 4800 samples. The 0.55 s input covers the fourth repeat, which falls at 0.4 s.
    const int period = int (0.1 * rate);
    auto levelAfter = [&] (double hz, int k)
    {
        const auto input = burst (rate, 0.55, hz);
        const auto output = runEcho (rate, settings, {input})[0];
        const std::vector<float> reference (input.begin(), input.begin() + int (0.01 * rate));
        return findRepeat (output, reference, k * period, 20).db;
    };
    // Low tones repeat at the feedback level; high ones lose more at every pass.
    const double lowDrop = levelAfter (300.0, 4) - levelAfter (300.0, 1);
    const double highDrop = levelAfter (5000.0, 4) - levelAfter (5000.0, 1);
    // Three passes at 0.7 lose about 3.10 dB each, for about −9.29 dB in total.
    EXPECT_NEAR (lowDrop, 3.0 * 20.0 * std::log10 (0.7), 0.5);
    EXPECT_LT (highDrop, lowDrop - 20.0);
}

TEST (Echo, PingPongAlternatesSides)
{
    const double rate = 48000.0;
    EchoSettings settings;
    settings.timeMs = 150.0f;
    settings.feedback = 0.6f;
    settings.highCutHz = 20000.0f;
    settings.pingPong = true;
    const auto input = burst (rate, 0.65, 1000.0);
    const auto output = runEcho (rate, settings, {input, input});
    const std::vector<float> reference (input.begin(), input.begin() + int (0.01 * rate));
    const int period = int (0.15 * rate);
    for (int k = 1; k <= 3; ++k)
    {
        // Repeats 1 and 3 are sought on the left channel (index 0) and repeat 2 on the right,
        // although both inputs carry the burst.
        const int loud = k % 2 == 1 ? 0 : 1;
        const double loudDb = findRepeat (output[size_t (loud)], reference, k * period, 2).db;
        const double quietDb = findRepeat (output[size_t (1 - loud)], reference, k * period, 2).db;
        // Each later repeat is 4.44 dB below the one before, the level set by a feedback of 0.6.
        EXPECT_NEAR (loudDb, (k - 1) * 20.0 * std::log10 (0.6), 0.5) << "repeat " << k;
        EXPECT_LT (quietDb, loudDb - 60.0) << "repeat " << k << " stays on its side";
    }
}

TEST (Echo, FeedbackAboveTheMaximumIsHeldThereAndDies)
{
    const double rate = 48000.0;
    EchoSettings settings;
    settings.timeMs = 20.0f;
    settings.feedback = 3.0f;
    settings.highCutHz = 20000.0f;
    auto input = glide (rate, 12.0, 200.0, 2000.0, 0.99f);
    // The glide is silenced after 2 s, so the last 10 s hold only the echo's tail.
    std::fill (input.begin() + int (2.0 * rate), input.end(), 0.0f);
    const auto output = runEcho (rate, settings, {input})[0];
    // A 0.99 input repeated at Echo::maximumFeedback sums at most to this geometric bound. The
    // extra 0.01 is margin.
    EXPECT_LT (peakOf (output), 0.99 / (1.0 - Echo::maximumFeedback) + 0.01);
    const int second = int (rate);
    // The rms over 11–12 s must be 60 dB below the rms over 1–2 s, while the input was still
    // playing.
    EXPECT_LT (rmsOf (output.data() + 11 * second, second), 1e-3 * rmsOf (output.data() + second, second));
}

TEST (Echo, ChangingTheTimeWhilePlayingDoesNotClick)
{
    const double rate = 48000.0;
    EchoSettings settings;
    settings.timeMs = 100.0f;
    settings.feedback = 0.6f;
    settings.highCutHz = 8000.0f;
    Echo echo;
    echo.prepare (rate);
    echo.setSettings (settings);
    echo.snapToSettings();

    const double hz = 440.0;
    auto signal = steadyTone (rate, 3.0, hz, 0.5f);
    const int block = 64;
    // 3 s at 48 kHz is exactly 2250 blocks, so the time gets 2250 new values.
    for (int start = 0; start + block <= int (signal.size()); start += block)
    {
        // Sweeps the time up and back down, a new value every block.
        const double t = double (start) / signal.size();
        // The time rises from 100 ms to 700 ms at mid-signal and falls back to 100 ms by the end.
        settings.timeMs = float (100.0 + 600.0 * std::sin (std::numbers::pi * t));
        echo.setSettings (settings);
        float* pointer[1] = {signal.data() + start};
        echo.process (pointer, pointer, 1, block);
    }
    // (2π·440/48000)² ≈ 0.00332 is the ratio of a 440 Hz sine's second difference to the sine
    // itself. The limit is three times that.
    const double smooth = std::pow (2.0 * std::numbers::pi * hz / rate, 2.0);
    EXPECT_LT (roughness (signal), 3.0 * smooth);
}
} // namespace
} // namespace vel::effects::test
