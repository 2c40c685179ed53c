// Every effect of the shipped library, loaded from its file as the microphone page's request loads
// it, heard on spoken and sung voices and measured against the dry voice: what its name promises,
// in numbers, and what every effect owes the user (no overs, no dropouts, a short delay, the level
// of the plain voice unless the name asks for loud).
#include "LibraryVoices.h"
#include "VoiceMeasures.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vel::librarytest
{
namespace
{
const char* const allEffects[] = {"default",       "原声/纯原声",   "唱歌/唱歌主持",   "唱歌/唱歌电音", "唱歌/低音磁性",
                                  "唱歌/强烈电音", "唱歌/压声喊麦", "唱歌/变年轻一点", "变声/男变女",   "变声/女变男",
                                  "变声/电话效果", "变声/怪兽",     "变声/小黄人",     "变声/魔音效果"};

constexpr double maximumPeakDb = -0.1;
constexpr double maximumDelaySeconds = 0.020;
constexpr double reportedDelayToleranceSeconds = 0.001;
constexpr double stretchedPulseLeadSeconds = 0.0025;
constexpr double levelToleranceLu = 3.0;

int pitchLagFrames (int delaySamples)
{
    return int (std::lround (delaySamples / 960.0));
}

//==============================================================================
// What every effect owes the user, on every voice.
class EveryEffect : public testing::TestWithParam<const char*>
{
};

TEST_P (EveryEffect, StaysUnderFullScaleKeepsTheVoiceAndAnswersAtOnce)
{
    const std::string effect = GetParam();
    const int delay = onsetSample (rendered (effect, vowelProbe()).left) - onsetSample (vowelProbe());
    EXPECT_GE (delay, 0);
    EXPECT_LE (delay, maximumDelaySeconds * rate) << "onset in to onset out";
    // What the graph reports is what is heard: a host lines other audio up with it. Lowering the
    // formants stretches each pulse of the voice back before the place it is reported at, so the
    // monster, whose formants go down an octave, starts up to 2 ms early; never late.
    ASSERT_TRUE (player().load (juce::String::fromUTF8 (effect.c_str())).wasOk());
    const int reported = player().getLatencySamples();
    std::printf ("  %-16s delay %5.1f ms heard, %5.1f ms reported\n", effect.c_str(), 1000.0 * delay / rate,
                 1000.0 * reported / rate);
    const double early = effect == "变声/怪兽" ? stretchedPulseLeadSeconds : reportedDelayToleranceSeconds;
    EXPECT_LE (delay, reported + reportedDelayToleranceSeconds * rate) << "the graph's reported delay";
    EXPECT_GE (delay, reported - early * rate) << "the graph's reported delay";
    for (const auto& speaker : speakers())
    {
        const auto& dry = spoken (speaker);
        const auto& wet = rendered (effect, dry);
        const double peak = std::max (peakDb (wet.left), peakDb (wet.right));
        const double level = loudnessLufs (wet.left, wet.right) - loudnessLufs (dry, dry);
        const int lost = dropouts (dry, wet.left, std::max (0, delay));
        std::printf ("  %-16s %-16s delay %5.1f ms  peak %6.1f dBFS  level %+5.1f LU  dropouts %d\n", effect.c_str(),
                     speaker.label.c_str(), 1000.0 * delay / rate, peak, level, lost);

        EXPECT_LE (peak, maximumPeakDb) << speaker.label;
        EXPECT_EQ (lost, 0) << speaker.label << ": 20 ms frames where the voice speaks and the effect is silent";
        if (effect != "唱歌/压声喊麦")
        {
            EXPECT_NEAR (level, 0.0, levelToleranceLu) << speaker.label << ": loudness against the plain voice";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (ShippedLibrary, EveryEffect, testing::ValuesIn (allEffects),
                          [] (const testing::TestParamInfo<const char*>& info)
                          { return "effect" + std::to_string (info.index); });

//==============================================================================
TEST (EffectSignature, ThePlainVoiceIsTheVoiceUntouched)
{
    for (const auto* effect : {"default", "原声/纯原声"})
    {
        const auto& dry = spoken (speakers()[0]);
        const auto& wet = rendered (effect, dry);
        ASSERT_EQ (wet.left.size(), dry.size());
        for (size_t n = 0; n < dry.size(); ++n)
        {
            ASSERT_EQ (wet.left[n], dry[n]) << effect << " sample " << n;
            ASSERT_EQ (wet.right[n], dry[n]) << effect << " sample " << n;
        }
    }
}

// The interval the effect file sets its pitch shifter to, as the plug-in shows it, in cents.
double shifterIntervalCents (const char* effect)
{
    if (auto r = player().load (juce::String::fromUTF8 (effect)); r.failed())
        throw std::runtime_error (r.getErrorMessage().toStdString());
    for (auto* node : player().document().graph.getNodes())
        if (node->getProcessor()->getName() == "VT Pitch")
            for (auto* parameter : node->getProcessor()->getParameters())
                if (parameter->getName (64) == "Pitch")
                    return 100.0 * parameter->getCurrentValueAsText().getDoubleValue();
    throw std::runtime_error (std::string (effect) + " has no VT Pitch with a Pitch parameter");
}

// The voice changers move the pitch by their interval and the formants the same way.
TEST (EffectSignature, VoiceChangersMovePitchAndFormants)
{
    struct Case
    {
        const char* effect;
        double lowestCents, highestCents; // the median pitch change
        int formantDirection;             // +1 raised, -1 lowered, 0 kept
        double formantSemitones = 0.0;    // how far at least, the way of formantDirection
    };
    // The gender changers move by the graph's own interval, whatever it is tuned to, and the way
    // their names say.
    const double upInterval = shifterIntervalCents ("变声/男变女");
    const double downInterval = shifterIntervalCents ("变声/女变男");
    EXPECT_GE (upInterval, 300.0) << "a man's voice raised into a woman's range";
    EXPECT_LE (downInterval, -300.0) << "a woman's voice lowered into a man's range";
    const Case cases[] = {
        {"变声/男变女", upInterval - 25.0, upInterval + 25.0, +1},
        {"变声/女变男", downInterval - 25.0, downInterval + 25.0, -1},
        {"变声/小黄人", 700.0, 1200.0, +1},
        // A huge body: the formants clearly lower, on women's voices too.
        {"变声/怪兽", -1200.0, -500.0, -1, 4.0},
        {"唱歌/变年轻一点", 100.0, 300.0, 0},
        {"唱歌/低音磁性", -300.0 - 50.0, -300.0 + 50.0, -1},
    };
    for (const auto& c : cases)
        for (const auto& speaker : speakers())
        {
            const auto& dry = spoken (speaker);
            const auto& wet = rendered (c.effect, dry);
            const int delay = onsetSample (rendered (c.effect, vowelProbe()).left) - onsetSample (vowelProbe());
            const double cents = medianCentsBetween (pitchTrack (dry), pitchTrack (wet.left), pitchLagFrames (delay));
            const auto drySpectrum = spectralEnvelope (dry), wetSpectrum = spectralEnvelope (wet.left);
            const double formants = envelopeShiftSemitones (drySpectrum, wetSpectrum);
            const double envelope = envelopeDifferenceDb (drySpectrum, wetSpectrum);
            std::printf ("  %-16s %-16s pitch %+6.0f cents  formants %+4.0f st  envelope within %4.1f dB\n", c.effect,
                         speaker.label.c_str(), cents, formants, envelope);
            EXPECT_GE (cents, c.lowestCents) << c.effect << ", " << speaker.label;
            EXPECT_LE (cents, c.highestCents) << c.effect << ", " << speaker.label;
            if (c.formantDirection > 0)
                EXPECT_GT (formants, c.formantSemitones) << c.effect << ", " << speaker.label;
            else if (c.formantDirection < 0)
                EXPECT_LT (formants, -c.formantSemitones) << c.effect << ", " << speaker.label;
            else
                EXPECT_LE (envelope, 2.0) << c.effect << ", " << speaker.label << ": the spectral envelope";
        }
}

// Sung glides land on the notes: the steady stretches sit on the scale. A note sung 40 cents
// sharp is pulled onto the scale, faster by the hard effect than by the pop one.
TEST (EffectSignature, TuningEffectsLandOnTheScale)
{
    static const auto glide = sungGlide (220.0, 440.0, 4.0);
    static const auto sharpA = sungGlide (220.0 * std::pow (2.0, 0.4 / 12.0), 220.0 * std::pow (2.0, 0.4 / 12.0), 1.0);
    struct Case
    {
        const char* effect;
        std::vector<int> scale; // semitones above C
        double landingSeconds = 0.0;
    };
    Case cases[] = {{"唱歌/唱歌电音", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                    {"唱歌/强烈电音", {0, 2, 4, 5, 7, 9, 11}}};
    constexpr int hop = 240;
    for (auto& c : cases)
    {
        const auto track = pitchTrack (rendered (c.effect, glide).left, hop);
        int voiced = 0, steady = 0;
        double worst = 0.0;
        for (size_t i = 4; i + 4 < track.size(); ++i)
        {
            if (track[i] <= 0.0)
                continue;
            ++voiced;
            // Steady: the pitch holds within 3 cents for 20 ms either side.
            bool holds = true;
            for (size_t j = i - 4; j <= i + 4 && holds; ++j)
                holds = track[j] > 0.0 && std::abs (effects::test::centsBetween (track[j], track[i])) <= 3.0;
            if (!holds)
                continue;
            ++steady;
            const double fromC = std::fmod (1200.0 * std::log2 (track[i] / 261.6256) + 12000.0, 1200.0);
            double nearest = 1200.0;
            for (int note : c.scale)
                for (int octave : {-1, 0, 1})
                    nearest = std::min (nearest, std::abs (fromC - 100.0 * note - 1200.0 * octave));
            worst = std::max (worst, nearest);
        }

        // Landing: from the first voiced frame of the sharp note until it stays within 15 cents of A.
        const auto sharpTrack = pitchTrack (rendered (c.effect, sharpA).left, hop);
        const auto first =
            size_t (std::find_if (sharpTrack.begin(), sharpTrack.end(), [] (double f) { return f > 0.0; }) -
                    sharpTrack.begin());
        size_t landed = sharpTrack.size();
        for (size_t i = sharpTrack.size(); i-- > first;)
        {
            if (sharpTrack[i] <= 0.0 || std::abs (effects::test::centsBetween (sharpTrack[i], 220.0)) > 15.0)
                break;
            landed = i;
        }
        c.landingSeconds = double (landed - first) * hop / rate;
        std::printf (
            "  %-16s steady %3.0f %% of the glide, at most %4.1f cents off the scale; a sharp A lands in %3.0f ms\n",
            c.effect, 100.0 * steady / std::max (1, voiced), worst, 1000.0 * c.landingSeconds);
        EXPECT_GE (steady, voiced / 3) << c.effect << ": the glide holds notes";
        EXPECT_LE (worst, 15.0) << c.effect << ": cents off the nearest note of the scale in steady frames";
        EXPECT_LT (landed, sharpTrack.size()) << c.effect << ": the sharp note never reached A";
    }
    EXPECT_LT (cases[1].landingSeconds, cases[0].landingSeconds) << "the hard correction lands faster";

    // The dry glide itself never holds a note, so the steady stretches are the effects' doing.
    const auto dryTrack = pitchTrack (glide, hop);
    int dryHolds = 0;
    for (size_t i = 4; i + 4 < dryTrack.size(); ++i)
        dryHolds += dryTrack[i] > 0.0 && dryTrack[i - 4] > 0.0 && dryTrack[i + 4] > 0.0 &&
                    std::abs (effects::test::centsBetween (dryTrack[i + 4], dryTrack[i - 4])) <= 3.0;
    EXPECT_EQ (dryHolds, 0);
}

TEST (EffectSignature, TheTelephoneKeepsOnlyTheLineBand)
{
    for (const auto& speaker : speakers())
    {
        const auto& dry = spoken (speaker);
        const auto& wet = rendered ("变声/电话效果", dry);
        const auto d = bandSpectrum (dry), w = bandSpectrum (wet.left);
        const double inBand = w.levelBetween (400.0, 3000.0) - d.levelBetween (400.0, 3000.0);
        const double below = w.levelBetween (60.0, 150.0) - d.levelBetween (60.0, 150.0);
        const double above = w.levelBetween (5000.0, 10000.0) - d.levelBetween (5000.0, 10000.0);
        std::printf ("  %-16s in band %+5.1f dB, below 150 Hz %+5.1f dB, above 5 kHz %+5.1f dB\n",
                     speaker.label.c_str(), inBand, below, above);
        EXPECT_NEAR (inBand, 0.0, 6.0) << speaker.label;
        EXPECT_LE (below, inBand - 30.0) << speaker.label;
        EXPECT_LE (above, inBand - 30.0) << speaker.label;
    }
}

TEST (EffectSignature, TheMcVoiceIsLouderAndDenserWithoutClipping)
{
    for (const auto& speaker : speakers())
    {
        const auto& dry = spoken (speaker);
        const auto& wet = rendered ("唱歌/压声喊麦", dry);
        const double louder = loudnessLufs (wet.left, wet.right) - loudnessLufs (dry, dry);
        const double denser = crestDb (dry, dry) - crestDb (wet.left, dry);
        std::printf ("  %-16s louder by %4.1f LU, crest factor %4.1f dB lower\n", speaker.label.c_str(), louder,
                     denser);
        EXPECT_GE (louder, 6.0) << speaker.label;
        EXPECT_GE (denser, 6.0) << speaker.label;
        EXPECT_LE (std::max (peakDb (wet.left), peakDb (wet.right)), maximumPeakDb) << speaker.label;
    }
}

TEST (EffectSignature, TheHostVoiceHasARoomThatDecays)
{
    for (const auto& speaker : speakers())
    {
        const auto& dry = spoken (speaker);
        const double tail = tailDecaySeconds (dry, rendered ("唱歌/唱歌主持", dry).left);
        const double plain = tailDecaySeconds (dry, dry);
        std::printf ("  %-16s the room falls 30 dB in %4.2f s (the plain voice in %4.2f s)\n", speaker.label.c_str(),
                     tail, plain);
        EXPECT_GE (tail, 0.3) << speaker.label;
        EXPECT_LE (tail, 1.5) << speaker.label;
    }
}

// "魔音效果": a voice no person has: it speaks on one fixed pitch whatever the speaker's melody.
TEST (EffectSignature, TheMagicVoiceSpeaksOnOnePitch)
{
    for (const auto& speaker : speakers())
    {
        const auto& dry = spoken (speaker);
        const double drySpread = pitchSpreadCents (pitchTrack (dry));
        const double wetSpread = pitchSpreadCents (pitchTrack (rendered ("变声/魔音效果", dry).left));
        std::printf ("  %-16s pitch spread %4.0f cents (dry %4.0f cents)\n", speaker.label.c_str(), wetSpread,
                     drySpread);
        EXPECT_LE (wetSpread, 50.0) << speaker.label;
        EXPECT_GE (drySpread, 150.0) << speaker.label << ": the dry voice has a melody to lose";
    }
}

// "低音磁性": deeper (its pitch, above), warmer and closer: more body against the top than the voice had.
TEST (EffectSignature, TheDeepVoiceIsWarmerThanTheVoice)
{
    for (const auto& speaker : speakers())
    {
        const auto& dry = spoken (speaker);
        const auto d = bandSpectrum (dry), w = bandSpectrum (rendered ("唱歌/低音磁性", dry).left);
        const double tilt = (w.levelBetween (100.0, 500.0) - w.levelBetween (2000.0, 6000.0)) -
                            (d.levelBetween (100.0, 500.0) - d.levelBetween (2000.0, 6000.0));
        std::printf ("  %-16s body against top %+4.1f dB over the voice's\n", speaker.label.c_str(), tilt);
        EXPECT_GE (tilt, 3.0) << speaker.label;
    }
}

} // namespace
} // namespace vel::librarytest
