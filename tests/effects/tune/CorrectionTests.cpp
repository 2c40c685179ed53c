// The corrector's decisions on their own, fed tracked frequencies directly: how fast the
// correction reaches the note for a retune time, how much of it the amount applies, and how the
// ratio lets go when the voice stops.
#include "PitchCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vel::effects
{
namespace
{
constexpr double rate = 48000.0;
constexpr int step = 32;

// Output pitch in cents relative to a note, for an input at inputHz and the ratio applied to it.
double centsFrom (int note, float inputHz, float ratio)
{
    return 1200.0 * std::log2 (double (inputHz) * ratio / frequencyOfPitch (float (note)));
}

PitchCorrection makeCorrection (const TuneSettings& settings)
{
    PitchCorrection c;
    c.setSettings (settings);
    c.prepare (rate);
    return c;
}

TEST (PitchCorrection, ZeroRetuneTimeSnapsOnTheFirstStep)
{
    auto c = makeCorrection ({0, ScaleKind::chromatic, 0.0f, 1.0f, 0.0f});
    const float sharpA = 445.0f;
    EXPECT_NEAR (centsFrom (69, sharpA, c.advance (sharpA, step)), 0.0, 0.01);
    EXPECT_EQ (c.getTargetNote(), 69);
    EXPECT_NEAR (c.getCorrectionCents(), -1200.0 * std::log2 (445.0 / 440.0), 0.01);
}

// The retune time is the time the correction takes to cover 90 % of a step: an input on F in C
// major pentatonic is pulled a semitone down to E, and must be within 10 cents of E after that
// time and not noticeably before.
class RetuneTime : public testing::TestWithParam<float>
{
};

TEST_P (RetuneTime, CoversNinetyPercentOfAStepInTheRetuneTime)
{
    const float retuneMs = GetParam();
    auto c = makeCorrection ({0, ScaleKind::majorPentatonic, retuneMs, 1.0f, 0.0f});
    const float f = frequencyOfPitch (65.0f);
    double reachedMs = -1.0;
    for (int n = 0; n < int (rate); n += step)
    {
        const float ratio = c.advance (f, step);
        if (std::abs (centsFrom (64, f, ratio)) <= 10.0)
        {
            reachedMs = 1000.0 * (n + step) / rate;
            break;
        }
    }
    EXPECT_NEAR (reachedMs, retuneMs, 1000.0 * 1.01 * step / rate) << "retune " << retuneMs << " ms";
}

INSTANTIATE_TEST_SUITE_P (Times, RetuneTime, testing::Values (20.0f, 50.0f, 150.0f, 400.0f));

struct AmountCase
{
    const char* what;
    float amount;
    float transpose;
    float inputPitch;
    double expectedCentsFromA4;
};

class CorrectionAmount : public testing::TestWithParam<AmountCase>
{
};

TEST_P (CorrectionAmount, AppliesItsShareOfTheCorrectionThenTransposes)
{
    const auto& p = GetParam();
    auto c = makeCorrection ({0, ScaleKind::chromatic, 0.0f, p.amount, p.transpose});
    const float f = frequencyOfPitch (p.inputPitch);
    float ratio = 1.0f;
    for (int n = 0; n < 4800; n += step)
        ratio = c.advance (f, step);
    EXPECT_NEAR (centsFrom (69, f, ratio), p.expectedCentsFromA4, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Cases, CorrectionAmount,
                          testing::Values (AmountCase{"noneLeavesTheVoice", 0.0f, 0.0f, 69.4f, 40.0},
                                           AmountCase{"halfMeetsHalfway", 0.5f, 0.0f, 69.4f, 20.0},
                                           AmountCase{"fullLandsOnTheNote", 1.0f, 0.0f, 68.7f, 0.0},
                                           AmountCase{"fifthUpAfterCorrection", 1.0f, 7.0f, 69.3f, 700.0},
                                           AmountCase{"octaveDownWithoutCorrection", 0.0f, -12.0f, 69.3f, -1170.0}),
                          [] (const auto& info) { return std::string (info.param.what); });

TEST (PitchCorrection, AKnobMoveGlidesTheRatio)
{
    auto c = makeCorrection ({0, ScaleKind::chromatic, 0.0f, 0.0f, 0.0f});
    const float f = frequencyOfPitch (69.5f);
    c.advance (f, step);
    c.setSettings ({0, ScaleKind::chromatic, 0.0f, 1.0f, 12.0f});
    float previous = c.advance (f, step);
    double largestStepCents = 0.0;
    for (int n = 0; n < 9600; n += step)
    {
        const float ratio = c.advance (f, step);
        largestStepCents = std::max (largestStepCents, std::abs (1200.0 * std::log2 (double (ratio) / previous)));
        previous = ratio;
    }
    EXPECT_NEAR (centsFrom (69, f, previous), 1200.0, 0.05) << "arrives";
    EXPECT_LT (largestStepCents, 20.0) << "eleven and a half semitones, spread over the glide";
}

TEST (PitchCorrection, ShortTrackingGapsKeepTheCorrectionAndSilenceReleasesItSmoothly)
{
    auto c = makeCorrection ({0, ScaleKind::majorPentatonic, 0.0f, 1.0f, 0.0f});
    const float f = frequencyOfPitch (65.0f); // pulled a semitone down
    for (int n = 0; n < 4800; n += step)
        c.advance (f, step);

    // A gap shorter than the hold changes nothing.
    float ratio = 1.0f;
    for (int n = 0; n < int (0.8 * PitchCorrection::holdSeconds * rate); n += step)
        ratio = c.advance (0.0f, step);
    EXPECT_NEAR (1200.0 * std::log2 (ratio), -100.0, 0.01);
    ratio = c.advance (f, step);

    // A long one lets go without jumps and ends at ratio 1.
    double largestStepCents = 0.0;
    float previous = ratio;
    for (int n = 0; n < int (0.3 * rate); n += step)
    {
        ratio = c.advance (0.0f, step);
        largestStepCents = std::max (largestStepCents, std::abs (1200.0 * std::log2 (double (ratio) / previous)));
        previous = ratio;
    }
    EXPECT_NEAR (1200.0 * std::log2 (ratio), 0.0, 0.5);
    EXPECT_LT (largestStepCents, 8.0);
    EXPECT_EQ (c.getTargetNote(), NoteChooser::none);
}
} // namespace
} // namespace vel::effects
