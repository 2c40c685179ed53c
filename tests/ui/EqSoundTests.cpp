// The equaliser as a user hears it: the whole application in this process with its components,
// against a host with the headset. Windows playback plays a tone at a band's centre; with the
// driver's music processing on, the music goes through the engine, and with the page's switch on
// the band's gain, set with the mouse on the real slider, is what the headphones gain.
#include "EqPanel.h"
#include "HostProcess.h"
#include "MainWindow.h"
#include "PageClicks.h"
#include "PelmorApplication.h"
#include "RightPanel.h"
#include "SpecialAudioMgr.h"
#include "UiTestSupport.h"
#include "WavFile.h"

#include <velplatform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <vector>

using namespace vel::ui;
using vel::panels::EqPanel;
using vel::testing::HostProcess;
using vel::uitest::click;
using vel::uitest::clickSliderAt;
using vel::uitest::pumpUntil;

namespace
{
// A steady tone in a recording, on the left channel, in blocks of 100 ms after the first 200 ms.
// On a loaded machine the virtual headset's stream can stall for a few hundred milliseconds; such
// blocks hold silence or a broken wave and no longer cross zero at the tone's rate. The level is the
// median over the blocks that carry the tone (dBFS, a full-scale sine reads 0): a wrong gain moves
// every one of them, a stall none.
struct ToneMeasure
{
    double levelDb = -300.0;
    int blocks = 0;
    int toneBlocks = 0;
};

ToneMeasure measureTone (const std::filesystem::path& path, double hertz)
{
    ToneMeasure result;
    std::string error;
    const auto audio = vel::usb::readWavFile (path, error);
    if (!audio || audio->sampleRate == 0)
        return result;

    const auto blockFrames = (std::size_t) audio->sampleRate / 10;
    const double expectedCrossings = hertz / 10.0;
    std::vector<double> levels;
    for (auto start = (std::size_t) audio->sampleRate / 5; start + blockFrames <= audio->frames(); start += blockFrames)
    {
        ++result.blocks;
        double sum = 0.0;
        int crossings = 0;
        double previous = 0.0;
        for (auto frame = start; frame < start + blockFrames; ++frame)
        {
            const double sample = audio->samples[frame * audio->channels] / 32768.0;
            sum += sample * sample;
            crossings += frame > start && previous < 0.0 && sample >= 0.0 ? 1 : 0;
            previous = sample;
        }
        if (std::abs (crossings - expectedCrossings) <= 1.0 + 0.02 * expectedCrossings && sum > 0.0)
            levels.push_back (10.0 * std::log10 (2.0 * sum / (double) blockFrames));
    }
    result.toneBlocks = (int) levels.size();
    if (!levels.empty())
    {
        std::nth_element (levels.begin(), levels.begin() + (std::ptrdiff_t) levels.size() / 2, levels.end());
        result.levelDb = levels[levels.size() / 2];
    }
    return result;
}

class EqualiserSound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vel::uitest::startWithoutSettings();
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built (" << vel::testing::binFolder() << ")";
        vel::uitest::getBuildBinFolder().getChildFile ("comps").copyDirectoryTo (installation.file ("comps"));

        std::string whyNot;
        ASSERT_TRUE (host.start (whyNot)) << whyNot;
        VelSetSystemFolder (host.systemFolder().c_str());

        application = std::make_unique<pelmorApplication>();
        application->initialise ({});
        ASSERT_TRUE (pumpUntil (
            [&] { return main().isHeadsetPresent() && manager().getCurrentAudioDevice() != nullptr; }, 15000))
            << host.log();
        vel::uitest::pump (500);
    }

    void TearDown() override
    {
        if (application != nullptr)
            application->shutdown();
        application.reset();
        host.stop();
    }

    MainComponent& main() { return application->getMainWindow()->getMainComponent(); }
    EqPanel& page() { return main().getRightPanel().getEqualiserPage(); }
    vel::engine::SpecialAudioMgr& manager() { return main().getRightPanel().getAudioManager(); }

    int mixerValue (const std::string& name)
    {
        const auto result =
            vel::testing::runProgram ("velctl", {"--system-dir", host.systemFolder().string(), "mixer", "--json"});
        EXPECT_EQ (result.exitCode, 0) << result.err;
        const auto value = juce::JSON::parse (juce::String (result.out)).getProperty (juce::String (name), {});
        return value.isVoid() ? -1 : (int) value;
    }

    // Plays a tone at `hertz` through Windows playback and returns its level at the headphones,
    // recorded by the headset while the panel's message loop runs on.
    double headphones (const char* hertz, const std::string& name)
    {
        EXPECT_EQ (host.control ({"play", "tone", hertz, "-20"}).exitCode, 0);
        const auto recording = files.path() / name;
        auto recorder = std::async (std::launch::async,
                                    [&] {
                                        return host.control ({"record", "headphones", recording.string(), "2.5"});
                                    });
        EXPECT_TRUE (pumpUntil (
            [&] { return recorder.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000));
        const auto result = recorder.get();
        EXPECT_EQ (result.exitCode, 0) << result.err;

        const auto tone = measureTone (recording, std::atof (hertz));
        // At least 300 ms of the recording must carry the tone for its level to mean anything.
        EXPECT_GE (tone.toneBlocks, 3) << name << ": " << tone.toneBlocks << " of " << tone.blocks
                                       << " blocks carry the tone";
        return tone.levelDb;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    vel::uitest::InstallationCopy installation;
    HostProcess host;
    vel::testing::TemporaryFolder files;
    std::unique_ptr<pelmorApplication> application;
};
} // namespace

TEST_F (EqualiserSound, ABandsGainIsWhatTheHeadphonesGainAtItsCentre)
{
    // The panel switched the driver's music processing on when the headset arrived.
    EXPECT_EQ (mixerValue ("switchProcessMusic"), 1);
    click (page().getSwitch());
    ASSERT_TRUE (page().getSwitch().getToggleState());

    const struct
    {
        int band;
        const char* hertz;
        double gain;
    } cases[] = {{7, "1000", 12.0}, {4, "250", -6.0}, {10, "4000", 6.0}};

    for (const auto& each : cases)
    {
        SCOPED_TRACE (std::string (each.hertz) + " Hz");
        auto& band = page().getBand (each.band);

        clickSliderAt (band, 0.0);
        const double flat = headphones (each.hertz, std::string ("flat-") + each.hertz + ".wav");
        clickSliderAt (band, each.gain);
        ASSERT_EQ (band.getValue(), each.gain);
        const double shaped = headphones (each.hertz, std::string ("shaped-") + each.hertz + ".wav");

        EXPECT_NEAR (flat, -20.0, 1.0) << "a flat equaliser leaves the music as it was played";
        RecordProperty (std::string ("gain_") + each.hertz + "Hz_dB", juce::String (shaped - flat, 2).toStdString());
        EXPECT_NEAR (shaped - flat, each.gain, 1.0);
        clickSliderAt (band, 0.0);
    }

    // Switched off, the band's gain no longer reaches the headphones.
    clickSliderAt (page().getBand (7), 12.0);
    click (page().getSwitch());
    ASSERT_FALSE (page().getSwitch().getToggleState());
    EXPECT_NEAR (headphones ("1000", "off.wav"), -20.0, 1.0);
}
