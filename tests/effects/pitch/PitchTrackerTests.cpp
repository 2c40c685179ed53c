// The f0 tracker on voices whose pitch is known: accurate across the voice range at every host rate,
// not fooled by a low voice's ringing first formant, quiet on noise and silence, and quick to
// follow a new note.
#include "PitchTracker.h"
#include "ShifterMeasures.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

namespace vel::effects
{
namespace
{
// Feeds a signal in short blocks and calls look (sampleIndex) after each, once the tracker has had
// warmUpSeconds of it.
template <typename Look>
void track (PitchTracker& tracker, const std::vector<float>& signal, double sampleRate, double warmUpSeconds, Look look)
{
    // Only whole 64-sample blocks are pushed, so a short tail is never seen. For example, 0.6 s at
    // 44100 Hz is 26460 samples: that gives 413 blocks, and the last 28 samples are dropped.
    constexpr int block = 64;
    for (size_t start = 0; start + block <= signal.size(); start += block)
    {
        tracker.push (signal.data() + start, block);
        // The warm-up is tested on the block's start, and the look gets the block's end. With 0.1
        // s at 48000 Hz, the first look follows the block starting at 4800 and is passed 4864.
        if (double (start) >= warmUpSeconds * sampleRate)
            look (start + block);
    }
}

// The parameters are (host rate, f0 in Hz). The suite below crosses 3 rates with 7 pitches, giving
// 21 cases.
class TrackerAccuracy : public testing::TestWithParam<std::tuple<double, double>>
{
};

TEST_P (TrackerAccuracy, EveryEstimateOfASteadyVowelIsWithinFiveCents)
{
    const auto [rate, f0] = GetParam();
    PitchTracker tracker;
    tracker.prepare (rate);
    double worstCents = 0.0;
    int unvoiced = 0;
    track (tracker, test::vowel (rate, 0.6, f0, test::adultVowel()), rate, 0.1,
           [&] (size_t)
           {
               // A report of zero or less is the tracker's unvoiced answer. It is counted apart,
               // so centsBetween only ever sees voiced estimates.
               if (tracker.getFrequency() <= 0.0f)
                   ++unvoiced;
               else
                   worstCents = std::max (worstCents, std::abs (test::centsBetween (tracker.getFrequency(), f0)));
           });
    EXPECT_EQ (unvoiced, 0);
    EXPECT_LE (worstCents, 5.0);
    // Confidence is checked once, after the whole vowel, not at each look.
    EXPECT_GT (tracker.getConfidence(), 0.8f);
}

INSTANTIATE_TEST_SUITE_P (VoiceRange, TrackerAccuracy,
                          testing::Combine (testing::Values (44100.0, 48000.0, 96000.0),
                                            testing::Values (80.0, 110.0, 165.0, 220.0, 330.0, 500.0, 800.0)),
                          [] (const auto& info)
                          {
                              // This names each case in the form 44100Hz_f0_80.
                              return std::to_string (int (std::get<0> (info.param))) + "Hz_f0_"
                                     + std::to_string (int (std::get<1> (info.param)));
                          });

struct RingingVoice
{
    // These are the host rate, the voice's pitch, and the centre and bandwidth of the ringing
    // formant, all in Hz.
    double rate, f0, firstFormantHz, bandwidthHz;
};

class TrackerOnRingingVoice : public testing::TestWithParam<RingingVoice>
{
};

TEST_P (TrackerOnRingingVoice, ReportsTheFundamentalNotTheFirstFormant)
{
    // A period (13 ms) longer than a short analysis window holds only one pulse's ringing, which
    // repeats every formant period: every estimate must still be the voice's own f0.
    const auto voice = GetParam();
    PitchTracker tracker;
    tracker.prepare (voice.rate);
    int wrong = 0;
    // This keeps the highest wrong frequency, so the failure message shows a formant-rate guess
    // rather than a near miss.
    float worst = 0.0f;
    track (tracker, test::ringingLowVoice (voice.rate, 0.5, voice.f0, voice.firstFormantHz, voice.bandwidthHz),
           voice.rate, 0.2,
           [&] (size_t)
           {
               const float frequency = tracker.getFrequency();
               // The band here is 20 cents, wider than the accuracy test's 5. The error being
               // caught is far larger: at 48 kHz a 75 Hz period is 640 samples, while an 870 Hz
               // ring repeats about every 55.
               if (frequency <= 0.0f || std::abs (test::centsBetween (frequency, voice.f0)) > 20.0)
               {
                   ++wrong;
                   worst = std::max (worst, frequency);
               }
           });
    EXPECT_EQ (wrong, 0) << wrong << " wrong, one of them " << worst << " Hz";
}

INSTANTIATE_TEST_SUITE_P (LowVoices, TrackerOnRingingVoice,
                          testing::Values (RingingVoice {48000.0, 75.0, 870.0, 60.0},
                                           RingingVoice {48000.0, 76.0, 850.0, 90.0},
                                           RingingVoice {44100.0, 75.0, 870.0, 60.0},
                                           RingingVoice {96000.0, 76.0, 850.0, 90.0}),
                          [] (const auto& info)
                          {
                              const auto& v = info.param;
                              return std::to_string (int (v.rate)) + "Hz_f0_" + std::to_string (int (v.f0)) + "_F1_"
                                     + std::to_string (int (v.firstFormantHz)) + "_bw_"
                                     + std::to_string (int (v.bandwidthHz));
                          });

TEST (PitchTracker, AQuietVoiceIsTrackedAsWell)
{
    PitchTracker tracker;
    tracker.prepare (48000.0);
    int voiced = 0, looks = 0;
    // The fifth argument scales this vowel to 0.01, the value the shifter's level test uses for a
    // quiet voice.
    track (tracker, test::vowel (48000.0, 0.5, 220.0, test::adultVowel(), 0.01f), 48000.0, 0.1,
           [&] (size_t)
           {
               ++looks;
               // Every look must land within 5 cents, so one miss fails the test.
               voiced += std::abs (test::centsBetween (tracker.getFrequency(), 220.0)) < 5.0 ? 1 : 0;
           });
    EXPECT_EQ (voiced, looks);
}

struct Unvoiced
{
    // The name becomes the suffix of the test case's name.
    const char* name;
    // Builds one second of signal at the given rate.
    std::vector<float> (*make) (double sampleRate);
};

const Unvoiced unvoicedSignals[] = {
    {"silence", [] (double rate) { return std::vector<float> (size_t (rate), 0.0f); }},
    {"whiteNoise",
     [] (double rate)
     {
         // A fixed seed gives the same noise on every run, so a result repeats.
         std::mt19937 random (3);
         std::normal_distribution<float> normal (0.0f, 0.2f);
         std::vector<float> noise (static_cast<size_t> (rate));
         for (auto& s : noise)
             s = normal (random);
         return noise;
     }},
    {"rumble", // noise through a low one-pole: most of its energy below 200 Hz, still no period
     [] (double rate)
     {
         std::mt19937 random (4);
         std::normal_distribution<float> normal (0.0f, 0.2f);
         std::vector<float> noise (static_cast<size_t> (rate));
         float y = 0.0f;
         for (auto& s : noise)
             s = y += 0.03f * (normal (random) - y);
         return noise;
     }},
};

class TrackerVoicing : public testing::TestWithParam<Unvoiced>
{
};

TEST_P (TrackerVoicing, StaysUnvoiced)
{
    PitchTracker tracker;
    tracker.prepare (48000.0);
    int voiced = 0, looks = 0;
    track (tracker, GetParam().make (48000.0), 48000.0, 0.05,
           [&] (size_t)
           {
               ++looks;
               voiced += tracker.getFrequency() > 0.0f ? 1 : 0;
           });
    // At most one voiced estimate in 50 is allowed. One second at 48 kHz with 0.05 s of warm-up
    // gives 712 looks, so up to 14 may be voiced.
    EXPECT_LE (voiced, looks / 50) << voiced << " of " << looks << " estimates voiced";
}

INSTANTIATE_TEST_SUITE_P (Signals, TrackerVoicing, testing::ValuesIn (unvoicedSignals),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PitchTracker, FollowsANewNoteWithinItsWindowAndTenMilliseconds)
{
    // A fifth up, as a singer steps: the estimate must reach the new note (within 20 cents) no
    // later than the analysis window's own delay plus 10 ms.
    constexpr double rate = 48000.0;
    auto signal = test::vowel (rate, 0.3, 150.0, test::adultVowel());
    const auto second = test::vowel (rate, 0.3, 225.0, test::adultVowel());
    // The step is 0.3 s at 48 kHz, which is 14400 samples. That is exactly 225 blocks, so a block
    // boundary falls on the note change. The earliest possible settledAt is therefore 64.
    const size_t step = signal.size();
    signal.insert (signal.end(), second.begin(), second.end());

    PitchTracker tracker;
    tracker.prepare (rate);
    long settledAt = -1;
    track (tracker, signal, rate, 0.1,
           [&] (size_t newest)
           {
               const bool onNewNote = std::abs (test::centsBetween (tracker.getFrequency(), 225.0)) < 20.0;
               // A look off the new note resets settledAt. The result is thus where the final
               // unbroken run on the new note began, and an early hit that later drops out is
               // forgotten.
               if (newest > step && onNewNote && settledAt < 0)
                   settledAt = long (newest - step);
               if (!onNewNote)
                   settledAt = -1;
           });
    ASSERT_GE (settledAt, 0) << "never settled on the new note";
    // At 48 kHz the slack is 480 samples, and the next line caps the reported delay itself at 960
    // samples.
    EXPECT_LE (settledAt, tracker.getDelaySamples() + long (0.010 * rate));
    EXPECT_LE (tracker.getDelaySamples(), int (0.020 * rate));
}

} // namespace
} // namespace vel::effects
