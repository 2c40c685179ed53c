// The modulation effects, measured: the ring modulator's spectrum, the robot's pitch whatever is
// sung into it and its delay, the chorus keeping level while spreading a tone into sidebands, the vibrato's
// wavering pitch, sweeps without clicks, and voices that neither clip nor vanish.
#include "ModulationEngine.h"
#include "SpaceMeasures.h"
#include "ToneLevel.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace vel::effects::test
{
namespace
{
// Runs a mono signal through a freshly prepared engine in blocks of blockSize and returns the
// processed copy; the caller's vector is untouched because the signal is taken by value. The last
// block is shorter when the length is not a multiple: 1 s at 48000 Hz in blocks of 256 is 187 full
// blocks and one of 128.
std::vector<float> runModulation (double sampleRate, const ModulationSettings& settings, std::vector<float> signal,
                                  int blockSize = 256,
                                  const std::function<void (ModulationSettings&, double)>& sweep = {})
{
    ModulationEngine engine;
    engine.prepare (sampleRate, blockSize);
    // The sweep edits this one copy block after block, so each call starts from the settings the
    // previous block left rather than from the originals.
    auto current = settings;
    engine.setSettings (current);
    const int total = int (signal.size());
    for (int start = 0; start < total; start += blockSize)
    {
        if (sweep)
        {
            // The position is the block's first sample over the total, so it runs from 0 up to
            // (total - blockSize) / total and never reaches 1.
            sweep (current, double (start) / total);
            engine.setSettings (current);
        }
        float* pointer[1] = {signal.data() + start};
        // The min keeps the final partial block inside the signal.
        engine.process (pointer, 1, std::min (blockSize, total - start));
    }
    return signal;
}

// Every other field keeps the ModulationSettings default, so each test sets only the controls it
// measures.
ModulationSettings modeAt (ModulationMode mode, float mix)
{
    ModulationSettings s;
    s.mode = mode;
    s.mix = mix;
    return s;
}

struct RingCase
{
    double sampleRate, toneHz, carrierHz;
};

class RingSpectrum : public testing::TestWithParam<RingCase>
{
};

// Ring modulation multiplies the tone by the carrier, so a tone at f becomes two tones at f - c
// and f + c, and nothing should be left at f itself.
TEST_P (RingSpectrum, ToneBecomesSumAndDifferenceAndIsGone)
{
    const auto [rate, f, c] = GetParam();
    auto settings = modeAt (ModulationMode::ring, 1.0f);
    settings.carrierHz = float (c);
    // A glide with the same start and end frequency gives a steady tone of amplitude 0.5.
    const auto out = runModulation (rate, settings, glide (rate, 1.0, f, f, 0.5f));
    // The level is read from 0.2 s to 0.7 s, clear of the start; at 48000 Hz that is 24000 samples
    // from sample 9600.
    const int from = int (0.2 * rate), count = int (0.5 * rate);
    // 0.5 is about -6.02 dB, so each sideband is expected near -12.04 dB and the input frequency
    // must fall below about -46 dB.
    const double inputDb = 20.0 * std::log10 (0.5);
    // Each side carries half the amplitude.
    EXPECT_NEAR (toneLevelDb (out.data() + from, count, rate, f - c), inputDb - 6.02, 0.2);
    EXPECT_NEAR (toneLevelDb (out.data() + from, count, rate, f + c), inputDb - 6.02, 0.2);
    EXPECT_LT (toneLevelDb (out.data() + from, count, rate, f), inputDb - 40.0);
}

// Every case keeps the tone above the carrier so f - c stays positive; 300 Hz with 40 Hz puts the
// sidebands at 260 and 340 Hz.
INSTANTIATE_TEST_SUITE_P (TonesAndCarriers, RingSpectrum,
                          testing::Values (RingCase{48000.0, 1000.0, 300.0}, RingCase{44100.0, 440.0, 150.0},
                                           RingCase{96000.0, 2000.0, 700.0}, RingCase{48000.0, 300.0, 40.0}));

struct RobotCase
{
    double sampleRate;
    float robotHz;
};

class RobotPitch : public testing::TestWithParam<RobotCase>
{
};

// Whatever fundamental the vowel is sung at, the output's fundamental must sit within 5 cents of
// robotPitchHz and its level within -6 to +1 dB of the voice.
TEST_P (RobotPitch, IsTheSetPitchWhateverTheVoiceSings)
{
    const auto [rate, robotHz] = GetParam();
    auto settings = modeAt (ModulationMode::robot, 1.0f);
    settings.robotPitchHz = robotHz;
    const int from = int (0.3 * rate), count = int (0.4 * rate);
    // The vocal tract's envelope, from the vowel sung low, where harmonics sample it densely.
    const std::vector<double> formants{700.0, 1220.0, 2600.0};
    const auto low = vowel (rate, 1.0, 100.0, adultVowel(), 0.5f);
    // The reference envelope, in dB at the three formants, is taken once from 8192 samples of the
    // 100 Hz vowel and reused for both sung pitches.
    const auto tract = envelopeDb (low.data() + from, 8192, rate, formants, 300.0);
    for (double f0 : {110.0, 220.0})
    {
        const auto voice = vowel (rate, 1.0, f0, adultVowel(), 0.5f);
        const auto out = runModulation (rate, settings, voice);
        EXPECT_NEAR (centsBetween (fundamentalHz (out.data() + from, count, rate), robotHz), 0.0, 5.0)
            << "sung at " << f0 << " Hz";
        // The words stay: the formants keep their levels against the first one, within what the
        // +-250 Hz smoothing takes off a narrow formant's peak. Only checked where the robot's
        // harmonics are close enough to show an envelope.
        if (robotHz <= 160.0f)
        {
            const auto robotEnvelope = envelopeDb (out.data() + from, 8192, rate, formants, 300.0);
            for (size_t k = 1; k < formants.size(); ++k)
                EXPECT_NEAR (robotEnvelope[k] - robotEnvelope[0], tract[k] - tract[0], 9.0)
                    << formants[k] << " Hz, sung at " << f0;
        }
        // Output RMS over input RMS on the same stretch, in dB.
        const double levelDb =
            20.0 * std::log10 (rmsOf (out.data() + from, count) / rmsOf (voice.data() + from, count));
        EXPECT_GT (levelDb, -6.0);
        EXPECT_LT (levelDb, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndPitches, RobotPitch,
                          testing::Values (RobotCase{48000.0, 150.0f}, RobotCase{44100.0, 90.0f},
                                           RobotCase{96000.0, 120.0f}, RobotCase{48000.0, 260.0f}));

// For every voice count from 1 to Chorus::maximumVoices at mix 0.5, the output RMS from 0.5 s to
// the end of the 3 s vowel must stay within 2.5 dB of the input's.
TEST (Chorus, KeepsTheLevelOfAVoice)
{
    const double rate = 48000.0;
    const auto voice = vowel (rate, 3.0, 170.0, adultVowel(), 0.5f);
    const int from = int (0.5 * rate), count = int (2.5 * rate);
    for (int voices = 1; voices <= Chorus::maximumVoices; ++voices)
    {
        auto settings = modeAt (ModulationMode::chorus, 0.5f);
        settings.voices = voices;
        const auto out = runModulation (rate, settings, voice);
        // The copies are not quite uncorrelated with a held vowel: some cancel a little.
        EXPECT_NEAR (20.0 * std::log10 (rmsOf (out.data() + from, count) / rmsOf (voice.data() + from, count)), 0.0,
                     2.5)
            << voices << " voices";
    }
}

TEST (Chorus, SpreadsAToneIntoSidebands)
{
    const double rate = 48000.0, hz = 1000.0;
    const auto tone = steadyTone (rate, 3.0, hz, 0.3f);
    const int from = int (1.0 * rate), count = int (2.0 * rate);
    // Power within +-0.5 Hz of the tone against power 2 to 30 Hz away from it (a 2 s Hann window
    // resolves 1 Hz).
    auto sidebandsDb = [&] (const std::vector<float>& s)
    {
        double centre = 0.0, sides = 0.0;
        // Probes every 0.5 Hz from -30 to +30 Hz: the three probes within 0.5 Hz count as the
        // tone, 57 on each side from 2 Hz out count as sidebands, and those at 1 and 1.5 Hz are
        // left out.
        for (double offset = -30.0; offset <= 30.0; offset += 0.5)
        {
            // Turns each dB reading back into power so the probes can be summed.
            const double power = std::pow (10.0, toneLevelDb (s.data() + from, count, rate, hz + offset) / 10.0);
            if (std::abs (offset) <= 0.5)
                centre += power;
            else if (std::abs (offset) >= 2.0)
                sides += power;
        }
        return 10.0 * std::log10 (sides / centre);
    };
    // The dry tone must read at least 50 dB below its centre, showing the measure itself adds no
    // sidebands.
    EXPECT_LT (sidebandsDb (tone), -50.0);
    // 0.8 Hz swings of 3 ms move a 1 kHz tone by up to +-7.5 Hz.
    auto settings = modeAt (ModulationMode::chorus, 0.5f);
    settings.voices = 2;
    EXPECT_GT (sidebandsDb (runModulation (rate, settings, tone)), -15.0);
}

TEST (Vibrato, WaversThePitchAroundTheVoice)
{
    const double rate = 48000.0, hz = 220.0;
    auto settings = modeAt (ModulationMode::vibrato, 1.0f);
    settings.rateHz = 5.0f;
    settings.depthMs = 2.0f;
    const auto out = runModulation (rate, settings, steadyTone (rate, 2.0, hz, 0.5f));
    // The delay swings by 2 ms five times a second: pitch moves by pi * 5 * 0.002 = +-3.1 %.
    const int window = int (0.02 * rate);
    double lowest = 1e9, highest = 0.0, sum = 0.0;
    int count = 0;
    for (int start = int (0.5 * rate); start + window < int (out.size()); start += window / 2)
    {
        // The search is limited to 100 to 400 Hz, around the 220 Hz tone.
        const double cents = centsBetween (fundamentalHz (out.data() + start, window, rate, 100.0, 400.0), hz);
        lowest = std::min (lowest, cents);
        highest = std::max (highest, cents);
        sum += cents;
        ++count;
    }
    // The expected extremes are 1200 log2(1.0314), about +53.5 cents, and 1200 log2(0.9686), about
    // -55.3 cents, each within 15 cents.
    EXPECT_NEAR (highest, 1200.0 * std::log2 (1.0 + std::numbers::pi * 5.0 * 0.002), 15.0);
    EXPECT_NEAR (lowest, 1200.0 * std::log2 (1.0 - std::numbers::pi * 5.0 * 0.002), 15.0);
    // The mean reading within 10 cents of zero shows the pitch wavers around the tone instead of
    // settling off it.
    EXPECT_NEAR (sum / count, 0.0, 10.0);
}

// At mix 0 only the dry voice is heard, as late as the mode's latency (the robot's envelope is
// late, and the voice beside it waits for it).
TEST (ModulationEngine, AtMixZeroTheVoicePassesBitForBitAsLateAsTheModeSays)
{
    for (int mode = 0; mode < ModulationEngine::numModes; ++mode)
    {
        const auto voice = vowel (48000.0, 0.5, 150.0, adultVowel(), 0.99f);
        // Blocks of 37 samples, so block edges fall at odd places in the delay, with the voice
        // near full scale at 0.99.
        const auto out = runModulation (48000.0, modeAt (ModulationMode (mode), 0.0f), voice, 37);
        const auto late = size_t (ModulationEngine::latencySamples (ModulationMode (mode), 48000.0));
        std::vector<float> expected (late, 0.0f);
        // The expectation is late zeros followed by the voice cut short by late samples, the same
        // length as the output; EXPECT_EQ compares every float exactly.
        expected.insert (expected.end(), voice.begin(), voice.end() - ptrdiff_t (late));
        EXPECT_EQ (out, expected) << "mode " << mode;
    }
    // Robot latency must be positive, so the delayed path is tested in at least that mode.
    EXPECT_GT (ModulationEngine::latencySamples (ModulationMode::robot, 48000.0), 0);
}

struct RobotDelayCase
{
    double sampleRate;
    float robotHz;
    double voiceHz;
};

class RobotDelay : public testing::TestWithParam<RobotDelayCase>
{
};

// A voice that begins out of silence is heard after the delay the robot reports, within 1 ms,
// whatever the robot's pitch, the voice's, the rate, and wherever the pulse train's clock stood
// when the voice began. Onsets as the effect library measures them: the first sample at 1 % of
// the peak.
TEST_P (RobotDelay, OutOfSilenceTheVoiceIsHeardAfterTheReportedLatency)
{
    const auto [rate, robotHz, voiceHz] = GetParam();
    // Index of the first sample whose magnitude reaches 1 % of the signal's peak.
    auto onset = [] (const std::vector<float>& s)
    {
        const auto peak = peakOf (s);
        return int (std::find_if (s.begin(), s.end(), [peak] (float x) { return std::abs (x) >= 0.01 * peak; }) -
                    s.begin());
    };
    auto settings = modeAt (ModulationMode::robot, 1.0f);
    settings.robotPitchHz = robotHz;
    const int reported = ModulationEngine::latencySamples (ModulationMode::robot, rate);
    const auto spoken = vowel (rate, 0.4, voiceHz, adultVowel(), 0.5f);
    // Onsets step by rate / 700 samples across one robot period, so the voice begins at several
    // phases of the pulse train; at 48000 Hz and 110 Hz that is steps of 68 over 436 samples,
    // seven starts.
    for (int start = int (0.2 * rate); start < int (0.2 * rate) + int (rate / robotHz); start += int (rate / 700.0))
    {
        std::vector<float> voice (size_t (start), 0.0f);
        voice.insert (voice.end(), spoken.begin(), spoken.end());
        // 0.2 s of silence after the vowel leaves room for the delayed output to be heard.
        voice.resize (voice.size() + size_t (0.2 * rate), 0.0f);
        const auto out = runModulation (rate, settings, voice, 240);
        // The tolerance is 1 ms in samples, 48 at 48000 Hz.
        EXPECT_NEAR (onset (out) - onset (voice), reported, 0.001 * rate) << "voice from sample " << start;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndPitches, RobotDelay,
                          testing::Values (RobotDelayCase{48000.0, 110.0f, 120.0},
                                           RobotDelayCase{48000.0, 60.0f, 220.0},
                                           RobotDelayCase{44100.0, 200.0f, 300.0},
                                           RobotDelayCase{96000.0, 400.0f, 90.0}));

struct Sweep
{
    const char* name;
    ModulationSettings start;
    std::function<void (ModulationSettings&, double)> apply; // position 0..1 along the sweep
    // When true the sweep is run on a 130 Hz vowel instead of a 330 Hz tone.
    bool onVowel = false;
};

ModulationSettings sweepStart (ModulationMode mode, float mix = 1.0f)
{
    auto s = modeAt (mode, mix);
    // Three voices in every start, whatever the mode.
    s.voices = 3;
    return s;
}

class ModulationSweep : public testing::TestWithParam<Sweep>
{
};

// Roughness while the control moves, against the same effect held at either end of the move: a
// click or a jump shows as a step far sharper than the effect makes on its own.
TEST_P (ModulationSweep, MovingTheControlDoesNotClick)
{
    const double rate = 48000.0;
    const auto& sweep = GetParam();
    const auto input =
        sweep.onVowel ? vowel (rate, 2.0, 130.0, adultVowel(), 0.5f) : steadyTone (rate, 2.0, 330.0, 0.5f);
    auto along = [&] (ModulationSettings& s, double position)
    { sweep.apply (s, std::clamp ((position - 0.2) / 0.6, 0.0, 1.0)); };
    // Blocks of 64 samples, so settings change every 64 samples during the ramp.
    const auto moving = runModulation (rate, sweep.start, input, 64, along);
    auto end = sweep.start;
    sweep.apply (end, 1.0);
    // The reference is the rougher of the two held ends, each measured the same way as the moving
    // run.
    const double held = std::max (roughness (runModulation (rate, sweep.start, input, 64), int (0.3 * rate)),
                                  roughness (runModulation (rate, end, input, 64), int (0.3 * rate)));
    EXPECT_LT (roughness (moving, int (0.3 * rate)), 1.5 * held) << sweep.name;
}

// The voices sweep steps 1, 2, 3 and reaches 4 only at the end; the two mode sweeps switch halfway
// along, which is halfway through the run.
INSTANTIATE_TEST_SUITE_P (
    Controls, ModulationSweep,
    testing::Values (Sweep{"carrier", sweepStart (ModulationMode::ring),
                           [] (ModulationSettings& s, double p) { s.carrierHz = float (100.0 + 900.0 * p); }},
                     Sweep{"robotPitch", sweepStart (ModulationMode::robot),
                           [] (ModulationSettings& s, double p) { s.robotPitchHz = float (80.0 + 220.0 * p); }, true},
                     Sweep{"rate", sweepStart (ModulationMode::chorus, 0.5f),
                           [] (ModulationSettings& s, double p) { s.rateHz = float (0.2 + 4.0 * p); }},
                     Sweep{"depth", sweepStart (ModulationMode::chorus, 0.5f),
                           [] (ModulationSettings& s, double p) { s.depthMs = float (1.0 + 8.0 * p); }},
                     Sweep{"voices", sweepStart (ModulationMode::chorus, 0.5f),
                           [] (ModulationSettings& s, double p) { s.voices = 1 + int (p * 3.0); }},
                     Sweep{"vibratoDepth", sweepStart (ModulationMode::vibrato),
                           [] (ModulationSettings& s, double p) { s.depthMs = float (0.5 + 4.0 * p); }},
                     Sweep{"mix", sweepStart (ModulationMode::ring, 0.0f),
                           [] (ModulationSettings& s, double p) { s.mix = float (p); }},
                     Sweep{"modeRingToChorus", sweepStart (ModulationMode::ring, 0.7f),
                           [] (ModulationSettings& s, double p)
                           { s.mode = p < 0.5 ? ModulationMode::ring : ModulationMode::chorus; }},
                     Sweep{"modeChorusToRobot", sweepStart (ModulationMode::chorus, 0.7f),
                           [] (ModulationSettings& s, double p)
                           { s.mode = p < 0.5 ? ModulationMode::chorus : ModulationMode::robot; },
                           true}),
    [] (const testing::TestParamInfo<Sweep>& info) { return std::string (info.param.name); });

struct LevelCase
{
    const char* name;
    ModulationMode mode;
    float mix;
};

class ModulationLevels : public testing::TestWithParam<LevelCase>
{
};

TEST_P (ModulationLevels, LoudAndQuietVoicesNeitherClipNorVanish)
{
    const double rate = 48000.0;
    auto settings = modeAt (GetParam().mode, GetParam().mix);
    settings.carrierHz = 60.0f;
    settings.robotPitchHz = 100.0f;
    settings.voices = 4;
    settings.depthMs = 6.0f;
    // A near full-scale and a 40 dB quieter voice; each must stay finite, peak at or below 1.0 and
    // keep its overall gain between -8 and +3 dB.
    for (float peak : {0.99f, 0.01f})
    {
        const auto voice = vowel (rate, 2.0, 170.0, adultVowel(), peak);
        const auto out = runModulation (rate, settings, voice);
        // ASSERT stops at the first non-finite sample rather than reporting every one.
        for (float s : out)
            ASSERT_TRUE (std::isfinite (s));
        EXPECT_LE (peakOf (out), 1.0) << "peak " << peak;
        const double gainDb =
            20.0 * std::log10 (rmsOf (out.data(), int (out.size())) / rmsOf (voice.data(), int (voice.size())));
        EXPECT_GT (gainDb, -8.0) << "peak " << peak;
        EXPECT_LT (gainDb, 3.0) << "peak " << peak;
    }
}

// Ring and robot are checked at full and half mix, the chorus at half and fully wet, the vibrato
// fully wet.
INSTANTIATE_TEST_SUITE_P (Modes, ModulationLevels,
                          testing::Values (LevelCase{"ring", ModulationMode::ring, 1.0f},
                                           LevelCase{"ringHalf", ModulationMode::ring, 0.5f},
                                           LevelCase{"robot", ModulationMode::robot, 1.0f},
                                           LevelCase{"robotHalf", ModulationMode::robot, 0.5f},
                                           LevelCase{"chorus", ModulationMode::chorus, 0.5f},
                                           LevelCase{"chorusWet", ModulationMode::chorus, 1.0f},
                                           LevelCase{"vibrato", ModulationMode::vibrato, 1.0f}),
                          [] (const testing::TestParamInfo<LevelCase>& info) { return std::string (info.param.name); });
} // namespace
} // namespace vel::effects::test
