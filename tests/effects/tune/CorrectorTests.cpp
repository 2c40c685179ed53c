// The corrector with its voice shifter, on test voices: the output's pitch, measured in short
// windows, sits on the scale's notes and on the right one; reaches a new note in the retune time;
// and is the input's own pitch when the amount is 0.
#include "PitchCorrector.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vel::effects
{
namespace
{
using namespace vel::effects::test;

constexpr double rate = 48000.0;
constexpr int block = 256;

struct Corrected
{
    std::vector<float> out;
    int latency = 0;
};

// Runs a mono voice through a corrector; change (when given) is applied once at changeAt.
Corrected correct (const std::vector<float>& in, const TuneSettings& settings, int changeAt = -1,
                   const TuneSettings* change = nullptr)
{
    PitchCorrector corrector;
    corrector.setSettings (settings);
    corrector.prepare (rate, block, 1);
    Corrected result{in, corrector.getLatencySamples()};
    for (int start = 0; start < int (in.size()); start += block)
    {
        if (change != nullptr && start >= changeAt && start < changeAt + block)
            corrector.setSettings (*change);
        float* channels[1] = {result.out.data() + start};
        corrector.process (channels, 1, std::min (block, int (in.size()) - start));
    }
    return result;
}

double pitchAt (const std::vector<float>& signal, int start, int length)
{
    const double hz = fundamentalHz (signal.data() + start, length, rate, 80.0, 1100.0);
    return hz > 0.0 ? 69.0 + 12.0 * std::log2 (hz / 440.0) : 0.0;
}

struct GlideCase
{
    const char* what;
    int key;
    ScaleKind scale;
};

class GlideThroughTheScale : public testing::TestWithParam<GlideCase>
{
};

// A tone gliding up an octave and a half at 2 semitones a second, snapped at speed 0. Each window
// whose input pitch is plainly nearest to one member (not within the hysteresis of a midpoint,
// allowing for the tracker's lag) must come out within 10 cents of that member.
TEST_P (GlideThroughTheScale, HardTuningLandsOnTheRightNotes)
{
    const auto& c = GetParam();
    const MusicalScale scale (c.key, c.scale);
    const double startPitch = 55.0, semitonesPerSecond = 2.0, seconds = 9.0;
    const auto in = glide (rate, seconds, frequencyOfPitch (float (startPitch)),
                           frequencyOfPitch (float (startPitch + semitonesPerSecond * seconds)));
    const auto result = correct (in, {c.key, c.scale, 0.0f, 1.0f, 0.0f});

    const int window = int (0.03 * rate);
    const double lagSeconds = 0.03; // the tracker's view trails the input by up to this
    int checked = 0, offNote = 0, wrongNote = 0;
    for (int start = int (0.3 * rate); start + result.latency + window < int (in.size()); start += int (0.01 * rate))
    {
        // The input pitch over the window and the tracker lag before it.
        const double first = startPitch + semitonesPerSecond * (double (start) / rate - lagSeconds);
        const double last = startPitch + semitonesPerSecond * double (start + window) / rate;
        const int note = scale.nearestNote (float (0.5 * (first + last)));
        int lower = note - 1, upper = note + 1;
        while (!scale.contains (lower))
            --lower;
        while (!scale.contains (upper))
            ++upper;
        const double margin = NoteChooser::defaultHysteresis / 2.0;
        if (first < 0.5 * (lower + note) + margin || last > 0.5 * (note + upper) - margin)
            continue;

        const double out = pitchAt (result.out, start + result.latency, window);
        ++checked;
        const int landed = int (std::lround (out));
        if (std::abs (out - landed) > 0.1)
            ++offNote;
        else if (landed != note)
            ++wrongNote;
    }
    EXPECT_GT (checked, 300);
    EXPECT_EQ (offNote, 0) << "windows more than 10 cents off any note, of " << checked;
    EXPECT_EQ (wrongNote, 0) << "windows on another note than the nearest member, of " << checked;
}

INSTANTIATE_TEST_SUITE_P (Scales, GlideThroughTheScale,
                          testing::Values (GlideCase{"chromatic", 0, ScaleKind::chromatic},
                                           GlideCase{"cMajor", 0, ScaleKind::major},
                                           GlideCase{"aMinorPentatonic", 9, ScaleKind::minorPentatonic},
                                           GlideCase{"eFlatHarmonicMinor", 3, ScaleKind::harmonicMinor}),
                          [] (const auto& info) { return std::string (info.param.what); });

struct SustainedCase
{
    const char* what;
    int key;
    ScaleKind scale;
    float retuneMs;
};

class SustainedNotes : public testing::TestWithParam<SustainedCase>
{
};

// Every chromatic note and every quarter tone between D3 and D4, held: once settled, what comes out
// is a member of the scale, within 10 cents, and the nearest one.
TEST_P (SustainedNotes, NeverComeOutOffTheScale)
{
    const auto& c = GetParam();
    const MusicalScale scale (c.key, c.scale);
    for (float pitch = 50.0f; pitch <= 62.0f; pitch += 0.5f)
    {
        const auto in = vowel (rate, 0.8, frequencyOfPitch (pitch), adultVowel());
        const auto result = correct (in, {c.key, c.scale, c.retuneMs, 1.0f, 0.0f});
        const int window = int (0.04 * rate);
        for (int start = int (0.5 * rate); start + window <= int (in.size()); start += window)
        {
            const double out = pitchAt (result.out, start, window);
            const int landed = int (std::lround (out));
            EXPECT_NEAR (out, landed, 0.1) << "input pitch " << pitch;
            EXPECT_TRUE (scale.contains (landed)) << "input pitch " << pitch << " came out as note " << landed;
            const int nearest = scale.nearestNote (pitch);
            // On an exact midpoint either neighbour is right.
            if (std::abs (std::abs (pitch - float (nearest)) - std::abs (pitch - float (landed))) > 0.01f)
            {
                EXPECT_EQ (landed, nearest) << "input pitch " << pitch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, SustainedNotes,
                          testing::Values (SustainedCase{"cMajorHard", 0, ScaleKind::major, 0.0f},
                                           SustainedCase{"gMajorPentatonicNatural", 7, ScaleKind::majorPentatonic,
                                                         100.0f},
                                           SustainedCase{"dMinorGentle", 2, ScaleKind::naturalMinor, 300.0f}),
                          [] (const auto& info) { return std::string (info.param.what); });

// A held F4 is free in the chromatic scale; switching to C major pentatonic pulls it a semitone
// down to E. Measured on the output from the switch (the shifter's delay is on the signal, not on
// the ratio, which acts on the grains it is placing now): the time until the pitch is within 10
// cents of E (90 % of the step) is the retune time, give or take the 20 ms analysis window and the
// shifter's own ratio glide.
class RetuneTimeHeard : public testing::TestWithParam<float>
{
};

TEST_P (RetuneTimeHeard, ReachesTheNewNoteInTheRetuneTime)
{
    const float retuneMs = GetParam();
    const auto in = vowel (rate, 1.6, frequencyOfPitch (65.0f), adultVowel());
    const TuneSettings before{0, ScaleKind::chromatic, retuneMs, 1.0f, 0.0f};
    const TuneSettings after{0, ScaleKind::majorPentatonic, retuneMs, 1.0f, 0.0f};
    const int switchAt = int (0.5 * rate);
    const auto result = correct (in, before, switchAt, &after);

    const int window = int (0.02 * rate);
    const int heardAt = switchAt;
    EXPECT_NEAR (pitchAt (result.out, heardAt - window, window), 65.0, 0.1) << "F held before the switch";
    double reachedMs = -1.0;
    for (int centre = heardAt; centre + window < int (in.size()); centre += int (0.002 * rate))
    {
        if (std::abs (pitchAt (result.out, centre - window / 2, window) - 64.0) <= 0.1)
        {
            reachedMs = 1000.0 * (centre - heardAt) / rate;
            break;
        }
    }
    ASSERT_GE (reachedMs, 0.0) << "never reached E";
    std::printf ("retune %.0f ms: within 10 cents of E after %.1f ms\n", retuneMs, reachedMs);
    EXPECT_LE (reachedMs, retuneMs + 20.0);
    EXPECT_GE (reachedMs, 0.7 * retuneMs - 10.0);
    EXPECT_NEAR (pitchAt (result.out, int (in.size()) - window, window), 64.0, 0.1) << "settled on E";
}

// The same with the tracker in the loop: the sung pitch steps from E4 to F#4, which C major
// pentatonic pulls up to G4. The output follows the step (after the shifter's delay) and must
// then reach G within the retune time plus the tracker's time to see the new pitch.
TEST_P (RetuneTimeHeard, ASungStepReachesItsNoteInTheRetuneTimePlusTracking)
{
    const float retuneMs = GetParam();
    auto in = vowel (rate, 0.5, frequencyOfPitch (64.0f), adultVowel());
    const int stepAt = int (in.size());
    const auto second = vowel (rate, 1.1, frequencyOfPitch (66.0f), adultVowel());
    in.insert (in.end(), second.begin(), second.end());
    const auto result = correct (in, {0, ScaleKind::majorPentatonic, retuneMs, 1.0f, 0.0f});

    const int window = int (0.02 * rate);
    const int heardAt = stepAt + result.latency;
    EXPECT_NEAR (pitchAt (result.out, heardAt - window, window), 64.0, 0.1) << "E before the step";
    double reachedMs = -1.0;
    for (int centre = heardAt; centre + window < int (in.size()); centre += int (0.002 * rate))
    {
        if (std::abs (pitchAt (result.out, centre - window / 2, window) - 67.0) <= 0.1)
        {
            reachedMs = 1000.0 * (centre - heardAt) / rate;
            break;
        }
    }
    ASSERT_GE (reachedMs, 0.0) << "never reached G";
    std::printf ("retune %.0f ms: a sung step within 10 cents of its note after %.1f ms\n", retuneMs, reachedMs);
    EXPECT_LE (reachedMs, retuneMs + 50.0);
    EXPECT_GE (reachedMs, 0.7 * retuneMs - 10.0);
    EXPECT_NEAR (pitchAt (result.out, int (in.size()) - window, window), 67.0, 0.1) << "settled on G";
}

INSTANTIATE_TEST_SUITE_P (Times, RetuneTimeHeard, testing::Values (0.0f, 50.0f, 150.0f, 300.0f));

TEST (PitchCorrector, AmountZeroLeavesThePitchAlone)
{
    // Off-note voices, a held one and a gliding one.
    const auto held = vowel (rate, 1.0, frequencyOfPitch (69.4f), adultVowel());
    const auto moving = glide (rate, 2.0, 180.0, 420.0);
    for (const auto* in : {&held, &moving})
    {
        const auto result = correct (*in, {0, ScaleKind::major, 0.0f, 0.0f, 0.0f});
        const int window = int (0.03 * rate);
        for (int start = int (0.2 * rate); start + result.latency + window < int (in->size()); start += window)
            EXPECT_NEAR (pitchAt (result.out, start + result.latency, window), pitchAt (*in, start, window), 0.03)
                << "at " << start;
    }
}

TEST (PitchCorrector, SilenceStaysSilentAndStereoChannelsMatch)
{
    PitchCorrector corrector;
    corrector.setSettings ({0, ScaleKind::major, 0.0f, 1.0f, 0.0f});
    corrector.prepare (rate, block, 2);
    std::vector<float> left (size_t (rate / 2), 0.0f), right = left;
    float* channels[2] = {left.data(), right.data()};
    corrector.process (channels, 2, block);
    EXPECT_EQ (peakOf (left), 0.0);

    left = vowel (rate, 0.5, frequencyOfPitch (61.3f), adultVowel());
    right = left;
    for (int start = 0; start < int (left.size()); start += block)
    {
        float* part[2] = {left.data() + start, right.data() + start};
        corrector.process (part, 2, std::min (block, int (left.size()) - start));
    }
    EXPECT_EQ (left, right);
    EXPECT_GT (rmsOf (left.data(), int (left.size())), 0.05);
}

class BlockSizes : public testing::TestWithParam<double>
{
};

// The host chooses the block size, and may change it; the sound must not depend on it. A gliding
// voice keeps the correction moving, and the silence after it lets it go.
TEST_P (BlockSizes, OutputIsTheSameForAnyBlockSize)
{
    const double sampleRate = GetParam();
    auto in = glide (sampleRate, 1.5, 180.0, 300.0);
    in.resize (in.size() + size_t (0.3 * sampleRate), 0.0f);
    auto run = [&] (int blockSize)
    {
        PitchCorrector corrector;
        corrector.setSettings ({2, ScaleKind::major, 50.0f, 1.0f, 0.0f});
        corrector.prepare (sampleRate, 4096, 1);
        auto out = in;
        for (int start = 0; start < int (out.size()); start += blockSize)
        {
            float* channels[1] = {out.data() + start};
            corrector.process (channels, 1, std::min (blockSize, int (out.size()) - start));
        }
        return out;
    };
    const auto reference = run (4096);
    ASSERT_GT (rmsOf (reference.data(), int (reference.size())), 0.05);
    for (const int blockSize : {1, 37, 333})
    {
        const auto out = run (blockSize);
        double worst = 0.0;
        for (size_t n = 0; n < out.size(); ++n)
            worst = std::max (worst, double (std::abs (out[n] - reference[n])));
        EXPECT_LE (worst, 1.0e-6) << "blocks of " << blockSize;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, BlockSizes, testing::Values (44100.0, 48000.0, 96000.0));
} // namespace
} // namespace vel::effects
