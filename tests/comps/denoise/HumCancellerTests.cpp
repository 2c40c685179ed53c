// The hum canceller alone: what it takes out of mains hum, what it leaves of everything else, and
// the promises the noise reducer builds on (depth 0 changes nothing, no learning while told not to,
// digital silence clears it).
#include "HumCanceller.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vel::denoise::test
{
namespace
{
constexpr double hopSeconds = 0.005;

// Runs the canceller the way the noise reducer does: an update every hop, blocks of one hop.
std::vector<float> cancel (HumCanceller& canceller, double rate, std::vector<float> signal, float depth, float learning)
{
    const auto hop = (size_t) (rate * hopSeconds);
    for (size_t start = 0; start < signal.size(); start += hop)
    {
        canceller.update();
        canceller.process (signal.data() + start, (int) std::min (hop, signal.size() - start), depth, learning);
    }
    return signal;
}

std::vector<float> cancel (double rate, const std::vector<float>& signal, float depth = 1.0f, float learning = 1.0f)
{
    HumCanceller canceller;
    canceller.prepare (rate, 1.0 / hopSeconds, 2048);
    return cancel (canceller, rate, signal, depth, learning);
}

// Level of what was taken out, against the input, over [from, to) s.
double removedDb (const std::vector<float>& in, const std::vector<float>& out, double rate, double from, double to)
{
    std::vector<float> removed (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        removed[i] = in[i] - out[i];
    const auto b = (size_t) (from * rate), e = (size_t) (to * rate);
    return decibels (rms (removed, b, e) / rms (in, b, e));
}

double residualDb (const std::vector<float>& in, const std::vector<float>& out, double rate, double from, double to)
{
    const auto b = (size_t) (from * rate), e = (size_t) (to * rate);
    return decibels (rms (out, b, e) / rms (in, b, e));
}

struct MainsCase
{
    const char* name;
    double rate;
    double mainsHz;
};

class Mains : public ::testing::TestWithParam<MainsCase>
{
};

TEST_P (Mains, BuzzIsTakenOutWithinASecond)
{
    const auto& c = GetParam();
    const auto buzz = mainsBuzz (c.rate, 3.0, c.mainsHz, 3);
    HumCanceller canceller;
    canceller.prepare (c.rate, 1.0 / hopSeconds, 2048);
    const auto out = cancel (canceller, c.rate, buzz, 1.0f, 1.0f);
    EXPECT_EQ (canceller.mainsHz(), c.mainsHz);
    EXPECT_LT (residualDb (buzz, out, c.rate, 1.0, 3.0), -15.0);
}

TEST_P (Mains, UnderSpeechTheVoiceStays)
{
    // Learnt in the first second (a pause), then the voice starts and learning stops, as the
    // noise reducer does while the user talks: the buzz keeps going out and the voice stays.
    const auto& c = GetParam();
    const auto voice = syntheticSpeech (c.rate, 4.0, 8);
    const auto buzz = mainsBuzz (c.rate, 4.0, c.mainsHz, 4);
    std::vector<float> clean (voice.size(), 0.0f), noisy (voice.size());
    for (size_t i = 0; i < voice.size(); ++i)
    {
        clean[i] = i >= (size_t) c.rate ? voice[i] : 0.0f;
        noisy[i] = clean[i] + 0.1f * buzz[i];
    }
    HumCanceller canceller;
    canceller.prepare (c.rate, 1.0 / hopSeconds, 2048);
    const auto learnt = cancel (canceller, c.rate, {noisy.begin(), noisy.begin() + (long) c.rate}, 1.0f, 1.0f);
    const auto talked = cancel (canceller, c.rate, {noisy.begin() + (long) c.rate, noisy.end()}, 1.0f, 0.0f);
    std::vector<float> out = learnt;
    out.insert (out.end(), talked.begin(), talked.end());

    const auto from = (size_t) (1.5 * c.rate);
    const double before = snrAgainst (clean, noisy, 0, from, clean.size());
    const double after = snrAgainst (clean, out, 0, from, clean.size());
    EXPECT_GT (after - before, 15.0) << "input " << before << " dB, output " << after << " dB";
}

INSTANTIATE_TEST_SUITE_P (Rates, Mains,
                          ::testing::Values (MainsCase{"fifty48k", 48000.0, 50.0}, MainsCase{"sixty48k", 48000.0, 60.0},
                                             MainsCase{"fifty44k", 44100.0, 50.0}, MainsCase{"sixty44k", 44100.0, 60.0},
                                             MainsCase{"sixty96k", 96000.0, 60.0},
                                             MainsCase{"fifty22k", 22050.0, 50.0}),
                          [] (const auto& info) { return std::string (info.param.name); });

struct NotHumCase
{
    const char* name;
    std::vector<float> (*make) (double rate, double seconds);
};

class NotHum : public ::testing::TestWithParam<NotHumCase>
{
};

TEST_P (NotHum, IsLeftAlone)
{
    // Nothing here repeats at the mains period, so however freely it learns, the canceller must
    // take out next to nothing.
    constexpr double rate = 48000.0;
    const auto in = GetParam().make (rate, 6.0);
    const auto out = cancel (rate, in);
    EXPECT_LT (removedDb (in, out, rate, 0.0, 6.0), -40.0);
}

INSTANTIATE_TEST_SUITE_P (
    Signals, NotHum,
    ::testing::Values (NotHumCase{"speech", [] (double r, double s) { return syntheticSpeech (r, s, 2); }},
                       NotHumCase{"white", [] (double r, double s) { return whiteNoise (r, s, 2); }},
                       NotHumCase{"pink", [] (double r, double s) { return pinkNoise (r, s, 2); }},
                       NotHumCase{"brown", [] (double r, double s) { return brownNoise (r, s, 2); }},
                       NotHumCase{"noisySpeech", [] (double r, double s)
                                  { return mix (syntheticSpeech (r, s, 3), pinkNoise (r, s, 3), 0.0); }}),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HumCanceller, AtDepthZeroOrWithoutLearningTheSamplesStayAsTheyAre)
{
    constexpr double rate = 48000.0;
    const auto buzz = mainsBuzz (rate, 2.0, 50.0, 5);
    EXPECT_EQ (cancel (rate, buzz, 0.0f, 1.0f), buzz);
    EXPECT_EQ (cancel (rate, buzz, 1.0f, 0.0f), buzz);
}

TEST (HumCanceller, DigitalSilenceClearsWhatWasLearnt)
{
    // After enough zeros the canceller is as fresh: skipping the silence and processing it lead to
    // the same output, which is what lets a host stop calling for a silent channel.
    constexpr double rate = 48000.0;
    constexpr int silence = 2048;
    const auto buzz = mainsBuzz (rate, 1.0, 60.0, 6);
    // The buzz comes back at the first hop boundary after enough silence.
    const auto hop = (size_t) (rate * hopSeconds);
    const size_t resume = (buzz.size() + (size_t) silence + hop - 1) / hop * hop;
    std::vector<float> signal = buzz;
    signal.resize (resume, 0.0f);
    signal.insert (signal.end(), buzz.begin(), buzz.end());

    HumCanceller used;
    used.prepare (rate, 1.0 / hopSeconds, silence);
    const auto out = cancel (used, rate, signal, 1.0f, 1.0f);

    HumCanceller fresh;
    fresh.prepare (rate, 1.0 / hopSeconds, silence);
    std::vector<float> tail (signal.begin() + (long) resume, signal.end());
    const auto expected = cancel (fresh, rate, tail, 1.0f, 1.0f);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ (out[resume + i], expected[i]) << "sample " << i << " after the silence";
}

TEST (HumCanceller, AtARateNoMainsPeriodDividesTheSpectralStageIsLeftWithTheHum)
{
    constexpr double rate = 11025.0; // 220.5 and 183.75 samples a period
    const auto buzz = mainsBuzz (rate, 1.0, 50.0, 7);
    HumCanceller canceller;
    canceller.prepare (rate, 1.0 / hopSeconds, 2048);
    EXPECT_EQ (cancel (canceller, rate, buzz, 1.0f, 1.0f), buzz);
    EXPECT_EQ (canceller.mainsHz(), 0.0);
}

} // namespace
} // namespace vel::denoise::test
