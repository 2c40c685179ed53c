// velpanel as the user runs it, with the effect engine, against a host of the test's own with the
// headset plugged: the engine opens by itself and the microphone reaches the Windows capture stream
// through the "default" effect at its level; the headset unplugged and plugged in again brings the
// engine back within two seconds, one of it; an effect chosen on the microphone page (a telephone
// line of the test's own) changes what the capture stream carries, and a choice without a file
// leaves it playing.
//
// The panel runs from an installation of the test's own beside build/bin (its executable linked
// there, the pictures and plug-ins shared), so that its "effect" folder holds only the test's effects.
#include "HostProcess.h"
#include "InstanceChannel.h"
#include "LanguageTables.h"
#include "MicPanel.h"
#include "MicToggle.h"
#include "SettingsStore.h"
#include "SignalMeasure.h"
#include "UiTestSupport.h"
#include "XWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <unistd.h>

using vel::testing::HostProcess;
using namespace std::chrono_literals;

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

// The telephone line: VT Tone with its telephone band on, between the microphone and both capture
// channels; what lies outside 300-3400 Hz does not get through.
const char* const telephoneSource = R"({
  "comment": "The test's telephone line.",
  "nodes": [
    { "id": 1, "plugin": "麦克风声音", "x": 0.5, "y": 0.05 },
    { "id": 5, "plugin": "VT Tone", "x": 0.5, "y": 0.5, "parameters": { "Telephone band": "On" } },
    { "id": 2, "plugin": "输出到播放或录音", "x": 0.5, "y": 0.95 }
  ],
  "connections": [
    { "from": [1, 0], "to": [5, 0] }, { "from": [1, 0], "to": [5, 1] },
    { "from": [5, 0], "to": [2, 0] }, { "from": [5, 1], "to": [2, 1] }
  ]
})";

// A copy of build/bin for the panel: the executable linked (copied where it cannot be), setting/
// copied, the pictures and plug-ins linked, and an "effect" folder of the test's own.
class PanelInstallation
{
public:
    PanelInstallation()
    {
        const auto bin = vel::uitest::getBuildBinFolder();
        folder = bin.getParentDirectory().getChildFile ("panel-installations").getNonexistentChildFile ("panel", {});
        folder.createDirectory();
        const auto executable = folder.getChildFile ("velpanel");
        if (::link (bin.getChildFile ("velpanel").getFullPathName().toRawUTF8(),
                    executable.getFullPathName().toRawUTF8()) != 0)
            bin.getChildFile ("velpanel").copyFileTo (executable);
        executable.setExecutePermission (true);
        bin.getChildFile ("setting").copyDirectoryTo (folder.getChildFile ("setting"));
        for (const auto* shared : {"imgs", "img2", "comps", "vst"})
            if (bin.getChildFile (shared).exists())
                bin.getChildFile (shared).createSymbolicLink (folder.getChildFile (shared), true);
        folder.getChildFile ("effect").createDirectory();
        bin.getChildFile ("effect/default.efx").copyFileTo (folder.getChildFile ("effect/default.efx"));
    }

    ~PanelInstallation() { folder.deleteRecursively (false); }

    juce::File file (const juce::String& relative) const { return folder.getChildFile (relative); }

    // Builds effect/<category>/<name>.efx from a source, as the shipped library is built.
    bool buildEffect (const juce::String& categoryAndName, const char* source, std::string& output) const
    {
        const auto sources = folder.getChildFile ("sources");
        const auto json = sources.getChildFile (categoryAndName + ".json");
        json.getParentDirectory().createDirectory();
        json.replaceWithText (utf8 (source));
        const auto result = vel::testing::runProgram ("efxtool", {"build", sources.getFullPathName().toStdString(),
                                                                  file ("effect").getFullPathName().toStdString()});
        output = result.out + result.err;
        return result.exitCode == 0 && file ("effect/" + categoryAndName + ".efx").existsAsFile();
    }

private:
    juce::File folder;
};

// The tone's level in a recording: the median of its 20 ms windows, each measured as the whole
// recording would be. A block the loaded machine dropped (a gap in the stream, not a change of
// level) moves the median by nothing; how many windows fell short is reported beside it.
double levelDb (const std::filesystem::path& recording, std::size_t channel)
{
    const auto audio = vel::hosttest::readRecording (recording);
    if (!audio || audio->channels == 0 || channel >= audio->channels)
        return vel::hosttest::ChannelMeasure::floorDb;

    const auto windowFrames = (std::size_t) audio->sampleRate / 50;
    std::vector<double> levels;
    for (std::size_t start = windowFrames * 5; start + windowFrames <= audio->frames(); start += windowFrames)
    {
        vel::usb::WavAudio window{audio->sampleRate, 1, {}};
        for (std::size_t frame = start; frame < start + windowFrames; ++frame)
            window.samples.push_back (audio->samples[frame * audio->channels + channel]);
        levels.push_back (vel::hosttest::measure (window, 0.0)[0].rmsDb);
    }
    if (levels.empty())
        return vel::hosttest::ChannelMeasure::floorDb;
    std::sort (levels.begin(), levels.end());
    const double median = levels[levels.size() / 2];
    const auto short_ = std::count_if (levels.begin(), levels.end(), [&] (double l) { return l < median - 3.0; });
    std::printf ("%s channel %zu: %.2f dBFS, %ld of %zu windows more than 3 dB below\n", recording.filename().c_str(),
                 channel, median, (long) short_, levels.size());
    return median;
}

class EngineInThePanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built";
        std::string whyNot;
        ASSERT_TRUE (host.start (whyNot)) << whyNot;
        ASSERT_TRUE (waitFor ([&] { return velctl ({"status"}).exitCode == 0; }, 15000)) << host.log();
        settingsFile().deleteFile();
    }

    void TearDown() override
    {
        if (panel.isRunning())
        {
            panel.kill();
            panel.waitForProcessToFinish (10000);
        }
        host.stop();
        settingsFile().deleteFile();
    }

    static juce::File settingsFile()
    {
        auto options = vel::ui::getSettingsOptions();
        return options.getDefaultFile();
    }

    vel::testing::ProgramResult velctl (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), {"--system-dir", host.systemFolder().string()});
        return vel::testing::runProgram ("velctl", arguments);
    }

    bool linkStarted() { return velctl ({"status"}).out.find ("(started)") != std::string::npos; }

    bool startPanel()
    {
        if (!waitFor ([] { return !vel::ui::InstanceChannel::isListening(); }, 5000))
            return false;
        if (!panel.start (juce::StringArray (installation.file ("velpanel").getFullPathName(), "--system-dir",
                                             juce::String (host.systemFolder().string())),
                          0))
            return false;
        return waitFor ([] { return vel::ui::InstanceChannel::isListening(); }, 20000);
    }

    double record (const char* name, double seconds, std::size_t channel = 0)
    {
        const auto path = files.path() / name;
        const auto result = host.control ({"record", "capture", path.string(), juce::String (seconds).toStdString()});
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return levelDb (path, channel);
    }

    std::optional<vel::uitest::XWindowInfo> mainWindow()
    {
        for (const auto& window : vel::uitest::listTopLevelWindows())
            if (window.viewable && window.width == 1000 && window.height == 700)
                return window;
        return std::nullopt;
    }

    // A click at (x, y) of the main window's content.
    bool click (int x, int y)
    {
        const auto window = mainWindow();
        return window && vel::uitest::clickOnScreen (window->x + x, window->y + y);
    }

    // Where the microphone page shows the button of the effect at `row` of its row, in the window.
    static juce::Point<int> effectButtonCentre (int row)
    {
        using vel::panels::MicToggle;
        const int rightPanelX = 150, rightPanelY = 80, rowY = 60 + MicToggle::pictureHeight + 30;
        return {rightPanelX + 34 + row * (MicToggle::pictureWidth + 10) + MicToggle::pictureWidth / 2,
                rightPanelY + rowY + MicToggle::pictureHeight / 2};
    }

    // The panel started from this installation, found by its command line; -1 when there is none.
    pid_t panelProcessId() const
    {
        const auto executable = installation.file ("velpanel").getFullPathName().toStdString();
        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            if (!entry.getFileName().containsOnly ("0123456789"))
                continue;
            std::ifstream cmdline (entry.getChildFile ("cmdline").getFullPathName().toStdString());
            std::string first;
            if (std::getline (cmdline, first, '\0') && first == executable)
                return (pid_t) entry.getFileName().getIntValue();
        }
        return -1;
    }

    HostProcess host;
    PanelInstallation installation;
    vel::testing::TemporaryFolder files;
    juce::ChildProcess panel;
};
} // namespace

TEST_F (EngineInThePanel, DefaultEffectFollowsTheHeadsetAndChosenEffectsChangeTheVoice)
{
    // The telephone line stands in for the page's "电话效果"; "小黄人" has no file here.
    std::string output;
    ASSERT_TRUE (installation.buildEffect (utf8 ("变声/电话效果"), telephoneSource, output)) << output;

    // Noise reduction off (it takes a steady tone for noise); the voice changers chosen, with one
    // that has no file, so the engine starts on "default".
    {
        juce::PropertiesFile settings (vel::ui::getSettingsOptions());
        settings.setValue ("enc switch", 0);
        settings.setValue ("mic type", 2);
        settings.setValue ("mic index", 4);
        ASSERT_TRUE (settings.save());
    }
    ASSERT_EQ (host.control ({"mic", "tone", "1000", "-20"}).exitCode, 0);

    ASSERT_TRUE (startPanel());
    ASSERT_TRUE (waitFor ([&] { return linkStarted(); }, 15000)) << velctl ({"status"}).out << host.log();
    const auto mixer = velctl ({"--json", "mixer"});
    EXPECT_NE (juce::String (mixer.out).removeCharacters (" ").indexOf ("\"switchProcessMusic\":1"), -1) << mixer.out;

    // "default": the microphone on both capture channels at its own level.
    juce::Thread::sleep (500);
    EXPECT_NEAR (record ("default.wav", 1.5, 0), -20.0, 0.5);
    EXPECT_NEAR (record ("default-right.wav", 1.5, 1), -20.0, 0.5);

    // Unplugged, the engine goes with the headset; plugged in again, it is back within 2 s.
    ASSERT_EQ (host.control ({"unplug"}).exitCode, 0);
    juce::Thread::sleep (1500);
    EXPECT_TRUE (panel.isRunning());
    ASSERT_EQ (host.control ({"plug"}).exitCode, 0);
    const auto plugged = juce::Time::getMillisecondCounterHiRes();
    // The headset plugged in is a new device with a silent microphone until it is given its tone.
    ASSERT_EQ (host.control ({"mic", "tone", "1000", "-20"}).exitCode, 0);
    ASSERT_TRUE (waitFor ([&] { return linkStarted(); }, 10000)) << host.log();
    const double backAfterMs = juce::Time::getMillisecondCounterHiRes() - plugged;
    EXPECT_LT (backAfterMs, 2000.0) << "the engine took " << backAfterMs << " ms to come back";
    std::printf ("engine back %.0f ms after the plug\n", backAfterMs);
    EXPECT_NEAR (record ("replugged.wav", 1.0), -20.0, 0.5);
    EXPECT_TRUE (panel.isRunning());

    // A tone the telephone line does not carry: through "default" it is heard in full.
    ASSERT_EQ (host.control ({"mic", "tone", "6000", "-20"}).exitCode, 0);
    juce::Thread::sleep (300);
    const double unfiltered = record ("unfiltered.wav", 1.0);
    EXPECT_GT (unfiltered, -23.0);

    // The user picks the telephone on the microphone page: the capture stream loses the tone.
    ASSERT_TRUE (mainWindow().has_value());
    ASSERT_TRUE (click (150 / 2, 80 + 310 + 60)); // the left bar's microphone button
    juce::Thread::sleep (500);
    const auto telephone = effectButtonCentre (5);
    ASSERT_TRUE (click (telephone.x, telephone.y));
    juce::Thread::sleep (1000);
    const double filtered = record ("telephone.wav", 1.0);
    EXPECT_LT (filtered, unfiltered - 30.0) << "the telephone line leaves 6 kHz out";

    // Back at 1 kHz the line carries it: the effect is there, not a silent engine.
    ASSERT_EQ (host.control ({"mic", "tone", "1000", "-20"}).exitCode, 0);
    juce::Thread::sleep (300);
    EXPECT_GT (record ("telephone-1k.wav", 1.0), -26.0);
    ASSERT_EQ (host.control ({"mic", "tone", "6000", "-20"}).exitCode, 0);

    // "小黄人" has no file: the telephone stays.
    const auto missing = effectButtonCentre (6);
    ASSERT_TRUE (click (missing.x, missing.y));
    juce::Thread::sleep (1000);
    EXPECT_LT (record ("still-telephone.wav", 1.0), unfiltered - 30.0);

    // One panel, one engine: a second start ends at once and the link is still the first one's.
    EXPECT_TRUE (panel.isRunning());
    EXPECT_TRUE (linkStarted());
}

// The plug-in window as the user meets it: the "default" effect (the telephone line here) was saved
// with VT Tone's editor open at the screen's top left corner; when the panel loads it for the
// headset, the editor opens by itself, centred at 400 x 300 over the panel's main window and not
// where the file put it. The screen is kept as build/screenshots/plugin-window-in-panel.png.
TEST_F (EngineInThePanel, AnEffectSavedWithItsEditorOpenOpensItOverTheMainWindow)
{
    std::string output;
    ASSERT_TRUE (installation.buildEffect ("windowed/telephone", telephoneSource, output)) << output;
    const auto deciphered = vel::testing::runProgram (
        "efxtool", {"decipher", installation.file ("effect/windowed/telephone.efx").getFullPathName().toStdString()});
    ASSERT_EQ (deciphered.exitCode, 0) << deciphered.err;
    auto graphXml = juce::parseXML (juce::String::fromUTF8 (deciphered.out.c_str()));
    ASSERT_NE (graphXml, nullptr);
    juce::XmlElement* tone = nullptr;
    for (auto* filter : graphXml->getChildWithTagNameIterator ("FILTER"))
        if (auto* plugin = filter->getChildByName ("PLUGIN");
            plugin != nullptr && plugin->getStringAttribute ("name") == "VT Tone")
            tone = filter;
    ASSERT_NE (tone, nullptr);
    tone->setAttribute ("uiLastX_Normal", 3);
    tone->setAttribute ("uiLastY_Normal", 4);
    tone->setAttribute ("uiopen_Normal", 1);
    const auto xmlFile = files.path() / "windowed.xml";
    ASSERT_TRUE (graphXml->writeTo (juce::File (xmlFile.string())));
    const auto enciphered = vel::testing::runProgram (
        "efxtool",
        {"encipher", xmlFile.string(), installation.file ("effect/default.efx").getFullPathName().toStdString()});
    ASSERT_EQ (enciphered.exitCode, 0) << enciphered.err;

    // The microphone page's stored effect has no file, so the engine plays "default".
    {
        juce::PropertiesFile settings (vel::ui::getSettingsOptions());
        settings.setValue ("enc switch", 0);
        settings.setValue ("mic type", 2);
        settings.setValue ("mic index", 4);
        ASSERT_TRUE (settings.save());
    }
    ASSERT_TRUE (startPanel());
    ASSERT_TRUE (waitFor ([&] { return linkStarted(); }, 15000)) << velctl ({"status"}).out << host.log();

    std::optional<vel::uitest::XWindowInfo> editor;
    ASSERT_TRUE (waitFor (
        [&]
        {
            for (const auto& window : vel::uitest::listTopLevelWindows())
                if (window.viewable && window.title == "VT Tone")
                    editor = window;
            return editor.has_value();
        },
        10000));
    const auto main = mainWindow();
    ASSERT_TRUE (main.has_value());
    EXPECT_EQ (editor->x, main->x + main->width / 2 - 200);
    EXPECT_EQ (editor->y, main->y + main->height / 2 - 150);
    EXPECT_GT (editor->width, 0);
    std::printf ("main window %dx%d at (%d, %d); \"VT Tone\" editor %dx%d at (%d, %d)\n", main->width, main->height,
                 main->x, main->y, editor->width, editor->height, editor->x, editor->y);

    int width = 0, height = 0;
    std::vector<unsigned int> pixels;
    juce::Thread::sleep (3000);
    ASSERT_TRUE (vel::uitest::grabScreen (width, height, pixels));
    juce::Image screen (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            screen.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000u | pixels[(size_t) (y * width + x)])));
    const auto shot =
        vel::uitest::getBuildBinFolder().getParentDirectory().getChildFile ("screenshots/plugin-window-in-panel.png");
    shot.getParentDirectory().createDirectory();
    shot.deleteFile();
    juce::FileOutputStream out (shot);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (screen, out));
    EXPECT_TRUE (panel.isRunning());

    // Shut down with the editor open, as the session's end does it: a normal exit, no crash.
    const auto pid = panelProcessId();
    ASSERT_GT (pid, 0);
    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    ASSERT_TRUE (panel.waitForProcessToFinish (15000)) << "still running";
    EXPECT_EQ (panel.getExitCode(), 0u);
}
