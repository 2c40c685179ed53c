// The shipped effects through the whole system: the headset's microphone plays a man's recorded
// sentence, velpanel loads the effect the microphone page has stored, and what other programs
// record from the capture endpoint is measured against the same run with the plain voice. The
// recordings start anywhere in the looped voice, so each is turned round to line up with the plain
// one (to 10 ms) before they are compared frame by frame; the delay itself is measured offline on
// the same files (effect_library_tests).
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
struct Choice
{
    const char* effect;
    int micType, micIndex;
};

// The microphone page's table.
const Choice choices[] = {
    {"唱歌/唱歌主持", 1, 0}, {"唱歌/唱歌电音", 1, 1},   {"唱歌/低音磁性", 1, 2}, {"唱歌/强烈电音", 1, 3},
    {"唱歌/压声喊麦", 1, 4}, {"唱歌/变年轻一点", 1, 5}, {"变声/男变女", 2, 0},   {"变声/女变男", 2, 1},
    {"变声/电话效果", 2, 2}, {"变声/怪兽", 2, 3},       {"变声/小黄人", 2, 4},   {"变声/魔音效果", 2, 5},
};

const std::vector<float>& voice()
{
    return spoken (speakers()[0]);
}

// The plain voice's capture, one loop from where the file begins.
const PanelRun& plainRun()
{
    static const PanelRun run = []
    {
        auto plain = runThroughPanel (0, 0, voice());
        plain.capture = loopAlignedTo (voice(), plain.capture);
        return plain;
    }();
    return run;
}

// The voice in a room with a steady hiss at -40 dBFS: what lies outside a telephone's band must
// stand well above the capture's 16-bit floor for the band's edges to be measured.
const std::vector<float>& hissingVoice()
{
    static const auto signal = []
    {
        auto hissing = voice();
        juce::Random random (16);
        for (auto& s : hissing)
            s += 0.01f * 1.732f * (2.0f * random.nextFloat() - 1.0f);
        return hissing;
    }();
    return signal;
}

class ThroughThePanel : public testing::TestWithParam<Choice>
{
};

TEST_P (ThroughThePanel, TheCaptureCarriesWhatTheNamePromises)
{
    const auto choice = GetParam();
    const std::string effect = choice.effect;
    const auto& plain = plainRun();
    ASSERT_TRUE (plain.whyNot.empty()) << plain.whyNot;
    const auto run = runThroughPanel (choice.micType, choice.micIndex, voice());
    ASSERT_TRUE (run.whyNot.empty()) << run.whyNot;
    const auto& dry = plain.capture;
    const auto wet = loopAlignedTo (dry, run.capture);

    const double peak = peakDb (wet);
    const double level = loudnessLufs (wet, wet) - loudnessLufs (dry, dry);
    const double cents = medianCentsBetween (pitchTrack (dry), pitchTrack (wet), 0);
    const int lost = dropouts (dry, wet, 0);
    std::printf ("  %-16s peak %6.1f dBFS  level %+5.1f LU  pitch %+6.0f cents  dropouts %d\n", choice.effect, peak,
                 level, cents, lost);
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
                                 Interval{"唱歌/变年轻一点", 100.0, 300.0}, Interval{"唱歌/低音磁性", -350.0, -250.0}})
        if (effect == interval.effect)
        {
            EXPECT_GE (cents, interval.lowest);
            EXPECT_LE (cents, interval.highest);
        }

    if (effect == "变声/电话效果")
    {
        static const PanelRun plainHiss = runThroughPanel (0, 0, hissingVoice());
        const auto phoneHiss = runThroughPanel (choice.micType, choice.micIndex, hissingVoice());
        ASSERT_TRUE (plainHiss.whyNot.empty() && phoneHiss.whyNot.empty()) << plainHiss.whyNot << phoneHiss.whyNot;
        // Frame by frame while the voice speaks, so that neither the line compressor's lift of the hiss in
        // the pauses nor a click from a late block counts as the band's edge.
        const auto& d = plainHiss.capture;
        const auto& w = phoneHiss.capture;
        const double below = medianBandContrastDb (w, 60.0, 150.0) - medianBandContrastDb (d, 60.0, 150.0);
        const double above = medianBandContrastDb (w, 5000.0, 10000.0) - medianBandContrastDb (d, 5000.0, 10000.0);
        std::printf ("  %-16s against 400-3000 Hz: below 150 Hz %+5.1f dB, above 5 kHz %+5.1f dB\n", choice.effect,
                     below, above);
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

INSTANTIATE_TEST_SUITE_P (MicrophonePage, ThroughThePanel, testing::ValuesIn (choices),
                          [] (const testing::TestParamInfo<Choice>& info) {
                              return "type" + std::to_string (info.param.micType) + "index" +
                                     std::to_string (info.param.micIndex);
                          });

// The plain voice through the panel is the voice: the same pitch and level.
TEST (ThroughThePanelPlain, ThePlainVoiceArrivesUnchanged)
{
    const auto& plain = plainRun();
    ASSERT_TRUE (plain.whyNot.empty()) << plain.whyNot;
    const auto& capture = plain.capture;
    const double level = medianLevelDifferenceDb (voice(), capture);
    const double cents = medianCentsBetween (pitchTrack (voice()), pitchTrack (capture), 0);
    std::printf ("  plain            level %+5.1f dB against the file, pitch %+4.0f cents, dropouts %d\n", level, cents,
                 dropouts (voice(), capture, 0));
    EXPECT_NEAR (level, 0.0, 1.0);
    EXPECT_NEAR (cents, 0.0, 10.0);
}

} // namespace
} // namespace vel::librarytest
