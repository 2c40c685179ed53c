// The shipped effects through the whole system: the headset's microphone plays a man's recorded
// sentence (all four recorded voices where a gender is at stake, a woman's where a telephone band
// is), velpanel loads the effect
// the microphone page has stored, and what other programs record from the capture endpoint is
// measured against the same voices through the plain voice's graph. The recordings start anywhere in
// the looped voice, so each is turned round to line up with the plain one (to 10 ms) before they are
// compared frame by frame; the delay itself is measured offline on the same files
// (effect_library_tests).
#include "LibraryVoices.h"
#include "PanelRun.h"
#include "VoiceMeasures.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vel::librarytest
{
namespace
{
// The voices played through the panel: the English man and the Mandarin woman (the voices furthest
// apart), the English woman and the Mandarin man. All four hear what changes a gender; the man and
// the woman hear the telephone, whose band edges are measured on voices in a room with a steady hiss.
enum Voice
{
    man,
    woman,
    hissingMan,
    hissingWoman,
    englishWoman,
    mandarinMan,
    voiceCount
};
const char* const voiceNames[voiceCount] = {"man", "woman", "man, hiss", "woman, hiss", "woman, en", "man, cmn"};

struct Choice
{
    const char* effect;
    int micType, micIndex;
    std::vector<Voice> voices;
};

// The microphone page's table.
const Choice choices[] = {
    {"唱歌/唱歌主持", 1, 0, {man}},      {"唱歌/唱歌电音", 1, 1, {man}},
    {"唱歌/低音磁性", 1, 2, {man}},      {"唱歌/强烈电音", 1, 3, {man}},
    {"唱歌/压声喊麦", 1, 4, {man}},      {"唱歌/变年轻一点", 1, 5, {man}},
    {"变声/男变女", 2, 0, {man, woman, englishWoman, mandarinMan}},
    {"变声/女变男", 2, 1, {man, woman, englishWoman, mandarinMan}},
    {"变声/电话效果", 2, 2, {man, hissingMan, hissingWoman}},
    {"变声/怪兽", 2, 3, {man}},          {"变声/小黄人", 2, 4, {man}},
    {"变声/魔音效果", 2, 5, {man}},
};

// A voice in a room with a steady hiss at -40 dBFS: what lies outside a telephone's band must stand
// well above the capture's 16-bit floor for the band's edges to be measured.
std::vector<float> withHiss (std::vector<float> voice)
{
    juce::Random random (16);
    for (auto& s : voice)
        s += 0.01f * 1.732f * (2.0f * random.nextFloat() - 1.0f);
    return voice;
}

const std::vector<float>& voice (Voice which)
{
    static const std::vector<float> hissing[2] = {withHiss (spoken (speakers()[0])), withHiss (spoken (speakers()[3]))};
    switch (which)
    {
        case woman: return spoken (speakers()[3]);
        case hissingMan: return hissing[0];
        case hissingWoman: return hissing[1];
        case englishWoman: return spoken (speakers()[1]);
        case mandarinMan: return spoken (speakers()[2]);
        default: return spoken (speakers()[0]);
    }
}

// What a session through the panel heard, each voice's capture turned round to line up with `reference`
// (the voice itself for the plain run, the plain run's capture for an effect).
struct Heard
{
    PanelRun run;
    std::vector<std::vector<float>> aligned;
};

std::vector<const std::vector<float>*> played (const std::vector<Voice>& voices)
{
    std::vector<const std::vector<float>*> signals;
    for (auto v : voices)
        signals.push_back (&voice (v));
    return signals;
}

// A session in which more than a tenth of the link's packets found no block from the panel heard the
// machine, not the effect: on two shared cores another whole-system run at the same time does that,
// and then whole seconds are silent. Such a session is run once more; one that the link cannot keep
// up with twice fails on what it measured. (A graph too slow for real time would be late both times.)
PanelRun runSession (int micType, int micIndex, const std::vector<Voice>& voices)
{
    auto run = runThroughPanel (micType, micIndex, played (voices));
    double seconds = 2.0;
    for (auto v : voices)
        seconds += 2.0 * double (voice (v).size()) / rate + 2.5;
    const int packets = int (seconds / 0.005);
    if (run.whyNot.empty() && run.lateBlocks > packets / 10)
    {
        std::printf ("  the link missed %d of about %d packets in the session: once more\n", run.lateBlocks, packets);
        run = runThroughPanel (micType, micIndex, played (voices));
    }
    return run;
}

// The plain voices' captures, one loop from where each file begins, all from one session.
const Heard& plainRun()
{
    static const Heard heard = []
    {
        const std::vector<Voice> all{man, woman, hissingMan, hissingWoman, englishWoman, mandarinMan};
        Heard plain{runSession (0, 0, all), {}};
        for (size_t i = 0; i < plain.run.captures.size(); ++i)
            plain.aligned.push_back (loopAlignedTo (voice (all[i]), plain.run.captures[i]));
        return plain;
    }();
    return heard;
}

// A 20 ms frame lost through the whole system while the same graph loses none offline is the link's
// timing, not the effect: the driver mixes each 5 ms packet with the panel's block for the packet
// before, and a block that comes late leaves its packet silent and every later one 5 ms later than
// the plain run it is lined up with. On a machine busy with other work that happens (the driver
// counts it); a frame lost in a session where no block came late, or more frames lost than blocks
// came late, is a fault of the path or the effect.
void expectNoUnexplainedDropouts (int lost, const PanelRun& run, const char* what)
{
    ASSERT_GE (run.lateBlocks, 0) << "the driver did not report the link's late blocks";
    std::printf ("  %-16s dropouts %d in all; the driver counted %d late link blocks in the session\n", what, lost,
                 run.lateBlocks);
    EXPECT_LE (lost, run.lateBlocks) << what << ": frames lost that no late link block explains";
}

class ThroughThePanel : public testing::TestWithParam<Choice>
{
};

TEST_P (ThroughThePanel, TheCaptureCarriesWhatTheNamePromises)
{
    const auto& choice = GetParam();
    const std::string effect = choice.effect;
    const auto& plain = plainRun();
    ASSERT_TRUE (plain.run.whyNot.empty()) << plain.run.whyNot;
    ASSERT_EQ (plain.aligned.size(), size_t (voiceCount));
    const auto run = runSession (choice.micType, choice.micIndex, choice.voices);
    ASSERT_TRUE (run.whyNot.empty()) << run.whyNot;
    ASSERT_EQ (run.captures.size(), choice.voices.size());

    int lostInSession = 0;
    for (size_t i = 0; i < choice.voices.size(); ++i)
    {
        const auto who = choice.voices[i];
        SCOPED_TRACE (voiceNames[who]);
        const auto& dry = plain.aligned[size_t (who)];
        const auto wet = loopAlignedTo (dry, run.captures[i]);

        const double peak = peakDb (wet);
        const double level = loudnessLufs (wet, wet) - loudnessLufs (dry, dry);
        const double cents = medianCentsBetween (pitchTrack (dry), pitchTrack (wet), 0);
        const int lost = dropouts (dry, wet, 0);
        lostInSession += lost;
        std::printf ("  %-16s %-11s peak %6.1f dBFS  level %+5.1f LU  pitch %+6.0f cents  dropouts %d\n", choice.effect,
                     voiceNames[who], peak, level, cents, lost);
        EXPECT_LE (peak, -0.1);
        if (effect == "唱歌/压声喊麦")
        {
            const double denser = crestDb (dry, dry) - crestDb (wet, dry);
            std::printf ("  %-16s louder by %4.1f LU, crest factor %4.1f dB lower\n", choice.effect, level, denser);
            EXPECT_GE (level, 6.0);
            EXPECT_GE (denser, 6.0);
        }
        else
        {
            EXPECT_NEAR (level, 0.0, 3.0) << "loudness against the plain voice";
        }

        struct Interval
        {
            const char* effect;
            double lowest, highest;
        };
        for (const auto& interval : {Interval{"变声/男变女", 475.0, 525.0}, Interval{"变声/女变男", -525.0, -475.0},
                                     Interval{"变声/小黄人", 700.0, 1200.0}, Interval{"变声/怪兽", -1200.0, -500.0},
                                     Interval{"唱歌/变年轻一点", 100.0, 300.0},
                                     Interval{"唱歌/低音磁性", -350.0, -250.0}})
            if (effect == interval.effect)
            {
                EXPECT_GE (cents, interval.lowest);
                EXPECT_LE (cents, interval.highest);
            }

        if (effect == "变声/电话效果" && (who == hissingMan || who == hissingWoman))
        {
            // Frame by frame while the voice speaks, so that neither the line compressor's lift of the
            // hiss in the pauses nor a click from a late block counts as the band's edge.
            const auto& d = plain.run.captures[size_t (who)];
            const auto& w = run.captures[i];
            const double below = medianBandContrastDb (w, 60.0, 150.0) - medianBandContrastDb (d, 60.0, 150.0);
            const double above =
                medianBandContrastDb (w, 5000.0, 10000.0) - medianBandContrastDb (d, 5000.0, 10000.0);
            std::printf ("  %-16s %-11s against 400-3000 Hz: below 150 Hz %+5.1f dB, above 5 kHz %+5.1f dB\n",
                         choice.effect, voiceNames[who], below, above);
            EXPECT_LE (below, -30.0);
            EXPECT_LE (above, -30.0);
        }
        if (effect == "变声/魔音效果")
        {
            const double spread = pitchSpreadCents (pitchTrack (wet));
            std::printf ("  %-16s pitch spread %4.0f cents (plain %4.0f cents)\n", choice.effect, spread,
                         pitchSpreadCents (pitchTrack (dry)));
            EXPECT_LE (spread, 50.0);
        }
        if (effect == "唱歌/唱歌主持")
        {
            const double tail = tailDecaySeconds (dry, wet);
            std::printf ("  %-16s the room falls 30 dB in %4.2f s\n", choice.effect, tail);
            EXPECT_GE (tail, 0.3);
            EXPECT_LE (tail, 1.5);
        }
        if (effect == "唱歌/低音磁性")
        {
            const auto d = bandSpectrum (dry), w = bandSpectrum (wet);
            const double tilt = (w.levelBetween (100.0, 500.0) - w.levelBetween (2000.0, 6000.0)) -
                                (d.levelBetween (100.0, 500.0) - d.levelBetween (2000.0, 6000.0));
            std::printf ("  %-16s body against top %+4.1f dB over the plain voice's\n", choice.effect, tilt);
            EXPECT_GE (tilt, 3.0);
        }
    }
    expectNoUnexplainedDropouts (lostInSession, run, choice.effect);
}

INSTANTIATE_TEST_SUITE_P (MicrophonePage, ThroughThePanel, testing::ValuesIn (choices),
                          [] (const testing::TestParamInfo<Choice>& info) {
                              return "type" + std::to_string (info.param.micType) + "index" +
                                     std::to_string (info.param.micIndex);
                          });

// The plain voices through the panel are the voices: the same pitch and level.
TEST (ThroughThePanelPlain, ThePlainVoiceArrivesUnchanged)
{
    const auto& plain = plainRun();
    ASSERT_TRUE (plain.run.whyNot.empty()) << plain.run.whyNot;
    ASSERT_EQ (plain.aligned.size(), size_t (voiceCount));
    int lost = 0;
    for (int who = 0; who < voiceCount; ++who)
    {
        SCOPED_TRACE (voiceNames[who]);
        const auto& file = voice (Voice (who));
        const auto& capture = plain.aligned[size_t (who)];
        const double level = medianLevelDifferenceDb (file, capture);
        const double cents = medianCentsBetween (pitchTrack (file), pitchTrack (capture), 0);
        const int dropped = dropouts (file, capture, 0);
        lost += dropped;
        std::printf ("  plain            %-11s level %+5.1f dB against the file, pitch %+4.0f cents, dropouts %d\n",
                     voiceNames[who], level, cents, dropped);
        EXPECT_NEAR (level, 0.0, 1.0);
        EXPECT_NEAR (cents, 0.0, 10.0);
    }
    expectNoUnexplainedDropouts (lost, plain.run, "plain");
}

} // namespace
} // namespace vel::librarytest
