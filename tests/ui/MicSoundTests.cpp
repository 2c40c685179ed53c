// The microphone page as a user hears it: the whole application in this process with its
// components and the shipped effect library, against a host with the headset. A tone goes into the
// headset's microphone (the noise reducer switched off on the volume page); what other programs
// record is the plain voice until the user switches the effects on and clicks "电话效果", and then
// the telephone line, which no longer carries the tone's low fundamental. The effect host has
// loaded the graph the page named.
#include "GraphDocumentComponent.h"
#include "HostProcess.h"
#include "MainWindow.h"
#include "MicPanel.h"
#include "PageClicks.h"
#include "PelmorApplication.h"
#include "PluginGraph.h"
#include "RightPanel.h"
#include "SpecialAudioMgr.h"
#include "UiTestSupport.h"
#include "VolPanel.h"
#include "VstPanel.h"
#include "WavFile.h"

#include <velplatform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <vector>

using namespace vel::ui;
using vel::panels::MicPanel;
using vel::testing::HostProcess;
using vel::uitest::click;
using vel::uitest::pumpUntil;

namespace
{
// The level (dBFS, a full-scale sine reads 0) of the component at `hertz` on the left channel: the
// median over the 100 ms blocks after the first 200 ms that hold any sound. On a loaded machine the
// headset's stream can stall for a few hundred milliseconds, and a stall is silence, not a change of
// sound.
struct ComponentMeasure
{
    double levelDb = -300.0;
    int soundingBlocks = 0;
};

ComponentMeasure measureComponent (const std::filesystem::path& path, double hertz)
{
    ComponentMeasure result;
    std::string error;
    const auto audio = vel::usb::readWavFile (path, error);
    if (!audio || audio->sampleRate == 0)
        return result;

    const auto blockFrames = (std::size_t) audio->sampleRate / 10;
    const double step = 2.0 * juce::MathConstants<double>::pi * hertz / audio->sampleRate;
    std::vector<double> levels;
    for (auto start = (std::size_t) audio->sampleRate / 5; start + blockFrames <= audio->frames(); start += blockFrames)
    {
        double energy = 0.0, re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < blockFrames; ++i)
        {
            const double sample = audio->samples[(start + i) * audio->channels] / 32768.0;
            energy += sample * sample;
            re += sample * std::cos (step * (double) i);
            im -= sample * std::sin (step * (double) i);
        }
        // A block of silence (below -80 dBFS) is a stall.
        if (energy / (double) blockFrames < 1.0e-8)
            continue;
        const double amplitude = 2.0 * std::sqrt (re * re + im * im) / (double) blockFrames;
        levels.push_back (amplitude > 0.0 ? 20.0 * std::log10 (amplitude) : -300.0);
    }
    result.soundingBlocks = (int) levels.size();
    if (!levels.empty())
    {
        std::nth_element (levels.begin(), levels.begin() + (std::ptrdiff_t) levels.size() / 2, levels.end());
        result.levelDb = levels[levels.size() / 2];
    }
    return result;
}

class MicrophoneSound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vel::uitest::startWithoutSettings();
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built (" << vel::testing::binFolder() << ")";
        const auto bin = vel::uitest::getBuildBinFolder();
        bin.getChildFile ("comps").copyDirectoryTo (installation.file ("comps"));
        bin.getChildFile ("effect").copyDirectoryTo (installation.file ("effect"));

        std::string whyNot;
        ASSERT_TRUE (host.start (whyNot)) << whyNot;
        VelSetSystemFolder (host.systemFolder().c_str());

        application = std::make_unique<pelmorApplication>();
        application->initialise ({});
        ASSERT_TRUE (pumpUntil (
            [&] { return main().isHeadsetPresent() && right().getAudioManager().getCurrentAudioDevice() != nullptr; },
            15000))
            << host.log();
    }

    void TearDown() override
    {
        if (application != nullptr)
            application->shutdown();
        application.reset();
        host.stop();
    }

    MainComponent& main() { return application->getMainWindow()->getMainComponent(); }
    RightPanel& right() { return main().getRightPanel(); }
    MicPanel& page() { return right().getMicrophonePage(); }
    juce::File loadedEffect()
    {
        return right().getEngineControlPanel().getEffectHost().getGraphDocument().getGraph().getFile();
    }
    juce::File effectFile (const char* name) { return installation.file (juce::String::fromUTF8 (name) + ".efx"); }

    // What other programs record, while the panel's message loop runs on.
    ComponentMeasure capture (const std::string& name, double hertz)
    {
        const auto recording = files.path() / name;
        auto recorder = std::async (std::launch::async,
                                    [&] {
                                        return host.control ({"record", "capture", recording.string(), "2.5"});
                                    });
        EXPECT_TRUE (pumpUntil (
            [&] { return recorder.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 20000));
        const auto result = recorder.get();
        EXPECT_EQ (result.exitCode, 0) << result.err;
        const auto measure = measureComponent (recording, hertz);
        EXPECT_GE (measure.soundingBlocks, 3) << name << ": the recording is nearly all silence";
        return measure;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    vel::uitest::InstallationCopy installation;
    HostProcess host;
    vel::testing::TemporaryFolder files;
    std::unique_ptr<pelmorApplication> application;
};
} // namespace

TEST_F (MicrophoneSound, TheTelephoneEffectClickedOnThePageIsWhatOtherProgramsRecord)
{
    // Fresh settings: the page asked for the plain voice, and that is what plays.
    ASSERT_TRUE (pumpUntil ([&] { return loadedEffect() == effectFile ("effect/原声/纯原声"); }, 5000))
        << loadedEffect().getFullPathName();
    // The noise reducer, on by default, would learn a steady tone as noise within seconds and take
    // it away; the user switches it off on the volume page, so what is heard is the effect alone.
    click (right().getVolumePage().getNoiseSwitch());
    ASSERT_FALSE (right().getVolumePage().getNoiseSwitch().getToggleState());
    ASSERT_EQ (host.control ({"mic", "tone", "150", "-20"}).exitCode, 0);
    const auto plain = capture ("plain.wav", 150.0);
    EXPECT_NEAR (plain.levelDb, -20.0, 1.0);

    click (page().getSwitch());
    click (page().getEffectButton (2, 2));
    ASSERT_TRUE (pumpUntil ([&] { return loadedEffect() == effectFile ("effect/变声/电话效果"); }, 5000))
        << loadedEffect().getFullPathName();
    const auto telephone = capture ("telephone.wav", 150.0);
    RecordProperty ("plain_150Hz_dBFS", juce::String (plain.levelDb, 1).toStdString());
    RecordProperty ("telephone_150Hz_dBFS", juce::String (telephone.levelDb, 1).toStdString());
    EXPECT_LT (telephone.levelDb, plain.levelDb - 12.0) << "the line does not carry 150 Hz";

    // Off again: the plain voice comes back.
    click (page().getSwitch());
    ASSERT_TRUE (pumpUntil ([&] { return loadedEffect() == effectFile ("effect/原声/纯原声"); }, 5000));
    EXPECT_NEAR (capture ("plain-again.wav", 150.0).levelDb, -20.0, 1.0);
}

TEST_F (MicrophoneSound, TheVolumePagesNoiseSwitchTakesTheReducerInAndOutOfTheMicrophonePath)
{
    // Fresh settings: the reducer is on. A steady tone is what it takes for noise, so after a few
    // seconds of it what other programs record is far below it; switched off on the page, the tone
    // is recorded as the microphone hears it.
    auto& noiseSwitch = right().getVolumePage().getNoiseSwitch();
    ASSERT_TRUE (noiseSwitch.getToggleState());
    ASSERT_EQ (host.control ({"mic", "tone", "150", "-20"}).exitCode, 0);
    vel::uitest::pump (5000);
    const auto reduced = capture ("reduced.wav", 150.0);

    click (noiseSwitch);
    ASSERT_FALSE (noiseSwitch.getToggleState());
    const auto direct = capture ("direct.wav", 150.0);

    RecordProperty ("reduced_150Hz_dBFS", juce::String (reduced.levelDb, 1).toStdString());
    RecordProperty ("direct_150Hz_dBFS", juce::String (direct.levelDb, 1).toStdString());
    EXPECT_NEAR (direct.levelDb, -20.0, 1.0);
    EXPECT_LT (reduced.levelDb, direct.levelDb - 10.0);
}
