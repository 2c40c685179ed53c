#include "PanelRun.h"

#include "HostProcess.h"
#include "SpeechCorpus.h"
#include "VoiceMeasures.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vel::librarytest
{
namespace
{
using namespace std::chrono_literals;

bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (50ms);
    }
    return true;
}

// What the microphone page reads at start-up; the rest of the settings keep their defaults.
void storeMicChoice (int micType, int micIndex)
{
    const char* config = std::getenv ("XDG_CONFIG_HOME");
    const auto folder = juce::File (juce::String (config != nullptr ? config : "")).getChildFile ("QB");
    folder.createDirectory();
    juce::XmlElement properties ("PROPERTIES");
    for (const auto& [name, value] : {std::pair{"mic type", micType}, std::pair{"mic index", micIndex}})
    {
        auto* entry = properties.createNewChildElement ("VALUE");
        entry->setAttribute ("name", name);
        entry->setAttribute ("val", value);
    }
    properties.writeTo (folder.getChildFile ("QB.settings"));
}

// velpanel, hidden, on the host's system folder; ended by SIGTERM as the system's shut-down ends it.
class Panel
{
public:
    explicit Panel (const std::string& systemFolder)
    {
        const auto program = (testing::binFolder() / "velpanel").string();
        std::vector<std::string> words{program, "hide", "--system-dir", systemFolder};
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);
        // The driver's debug lines are the host's; the panel's own would only fill the test's output.
        std::vector<char*> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string_view (*entry).substr (0, 10) != "VEL_DEBUG=")
                environment.push_back (*entry);
        environment.push_back (nullptr);
        if (::posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.data()) != 0)
            pid = -1;
    }

    ~Panel()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        int status = 0;
        if (!waitFor ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, 10s))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
    }

    bool started() const { return pid > 0; }

private:
    pid_t pid = -1;
};
} // namespace

// What the driver said of the link's late blocks when the engine stopped (once per start), summed;
// -1 when it said nothing.
int lateBlocksIn (const std::string& hostLog)
{
    const std::string_view said = "veldrv: audio link stopped; packets without the application's block after its first: ";
    int total = -1;
    for (auto at = hostLog.find (said); at != std::string::npos; at = hostLog.find (said, at + 1))
        total = std::max (total, 0) + std::atoi (hostLog.c_str() + at + said.size());
    return total;
}

PanelRun runThroughPanel (int micType, int micIndex, const std::vector<const std::vector<float>*>& voices)
{
    PanelRun run;
    testing::HostProcess host;
    if (!host.start (run.whyNot))
        return run;

    auto play = [&] (const std::vector<float>& voice, int index)
    {
        const auto voiceFile = host.stateFolder() / ("voice-" + std::to_string (index) + ".wav");
        denoise::bench::writeWav (voiceFile, voice, int (rate));
        if (auto r = host.control ({"mic", "file", voiceFile.string()}); r.exitCode != 0)
            run.whyNot = "mic file: " + r.out + r.err;
        return run.whyNot.empty();
    };
    if (voices.empty() || !play (*voices.front(), 0))
        return run;

    storeMicChoice (micType, micIndex);
    const auto system = host.systemFolder().string();
    {
        Panel panel (system);
        if (!panel.started())
        {
            run.whyNot = "velpanel could not be started";
            return run;
        }

        // The panel switches the driver's music processing on when it has the headset; the engine and
        // the page's effect request follow on its message thread.
        auto processing = [&]
        {
            const auto mixer = testing::runProgram ("velctl", {"--system-dir", system, "--json", "mixer"});
            return juce::String (mixer.out).removeCharacters (" ").contains ("\"switchProcessMusic\":1");
        };
        if (!waitFor (processing, 30s))
        {
            run.whyNot = "the panel never took the headset:\n" + host.log();
            return run;
        }
        std::this_thread::sleep_for (2s);

        for (size_t index = 0; index < voices.size(); ++index)
        {
            const auto& voice = *voices[index];
            // A new voice starts where the file begins, cutting the last one off: its tail through the
            // effect (the longest room rings for about 2 s) dies away before the recording starts.
            if (index > 0)
            {
                if (!play (voice, int (index)))
                    return run;
                std::this_thread::sleep_for (2500ms);
            }

            const auto recording = host.stateFolder() / ("capture-" + std::to_string (index) + ".wav");
            const auto seconds = juce::String (2.0 * double (voice.size()) / rate, 6).toStdString();
            if (auto r = host.control ({"record", "capture", recording.string(), seconds}); r.exitCode != 0)
            {
                run.whyNot = "record: " + r.out + r.err;
                return run;
            }
            // For listening to what the test heard.
            if (const char* keep = std::getenv ("VEL_KEEP_CAPTURES"); keep != nullptr && *keep != 0)
                std::filesystem::copy_file (recording,
                                            std::filesystem::path (keep) /
                                                ("capture-" + std::to_string (micType) + "-" + std::to_string (micIndex) +
                                                 "-voice" + std::to_string (index) + ".wav"),
                                            std::filesystem::copy_options::overwrite_existing);
            double recordedRate = 0.0;
            auto capture = denoise::bench::readWav (recording, recordedRate);
            if (recordedRate != rate)
                capture = denoise::bench::resample (capture, recordedRate, rate);
            capture.resize (2 * voice.size(), 0.0f);
            run.captures.push_back (std::move (capture));
        }
    }

    // The panel has ended and stopped its engine; the driver has said how the link kept up.
    run.lateBlocks = lateBlocksIn (host.log());
    return run;
}

} // namespace vel::librarytest
