// listening_set: renders the same spoken sentences through each voice-effect processor with
// typical settings and through each of the microphone page's voice effects, loaded from the shipped
// effect files as the panel loads them, as WAV files anyone can play. It also checks what it renders: a file that comes
// out silent, clipped or not finite fails the run, so the set doubles as a smoke test of the whole suite.
//
//   listening_set [--out <folder>] [--bin <build/bin>] [--short]
#include "LibraryEffect.h"
#include "PluginChain.h"
#include "SpeechCorpus.h"
#include "StereoWav.h"
#include "VoiceChains.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480; // 10 ms, as the effect engine's devices run
constexpr double preRollSeconds = 0.3;

struct Options
{
    std::filesystem::path out = "listening";
    std::filesystem::path bin = VEL_DEFAULT_BIN_DIR;
    bool shortSet = false;
};

Options parse (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc)
            options.out = argv[++i];
        else if (arg == "--bin" && i + 1 < argc)
            options.bin = argv[++i];
        else if (arg == "--short")
            options.shortSet = true;
        else
            throw std::runtime_error ("unknown argument: " + arg +
                                      "\nusage: listening_set [--out <folder>] [--bin <build/bin>] [--short]");
    }
    return options;
}

// The sentences one after the other with a pause between, so every effect is heard on men's and
// women's voices alike.
std::vector<float> makeVoices (const std::filesystem::path& work, bool shortSet)
{
    vel::denoise::bench::SpeechCorpus corpus (work);
    const auto& lines = vel::listening::sentences();
    const std::vector<float> pause (size_t (sampleRate * 0.4), 0.0f);
    std::vector<float> voices;
    for (size_t i = 0; i < (shortSet ? std::min (lines.size(), size_t (2)) : lines.size()); ++i)
    {
        auto spoken = corpus.speak (lines[i].voice, lines[i].text, sampleRate);
        voices.insert (voices.end(), spoken.begin(), spoken.end());
        voices.insert (voices.end(), pause.begin(), pause.end());
    }
    // Speak at a headset microphone's level: peaks around -6 dBFS.
    float peak = 0.0f;
    for (float s : voices)
        peak = std::max (peak, std::abs (s));
    if (peak > 0.0f)
        for (auto& s : voices)
            s *= 0.5f / peak;
    return voices;
}

struct Check
{
    double peak = 0.0;
    double rmsDb = -200.0;
    bool finite = true;
};

Check measure (const std::vector<float>& left, const std::vector<float>& right)
{
    Check check;
    double sum = 0.0;
    for (size_t n = 0; n < left.size(); ++n)
    {
        for (float s : {left[n], right[n]})
        {
            check.finite = check.finite && std::isfinite (s);
            check.peak = std::max (check.peak, double (std::abs (s)));
            sum += double (s) * s;
        }
    }
    if (!left.empty())
        check.rmsDb = 10.0 * std::log10 (sum / (2.0 * double (left.size())) + 1e-30);
    return check;
}

// Writes out/<file>.wav and prints its check; false when the result is not fit to hear.
bool keep (const Options& options, const std::string& file, const std::string& title, std::vector<float>& left,
           std::vector<float>& right)
{
    vel::listening::writeStereoWav (options.out / (file + ".wav"), left, right, int (sampleRate));
    const auto check = measure (left, right);
    const bool fine = check.finite && check.peak <= 1.0 && check.rmsDb > -60.0;
    std::printf ("%-34s %-22s peak %6.1f dBFS  rms %6.1f dBFS  %s\n", (file + ".wav").c_str(), title.c_str(),
                 20.0 * std::log10 (check.peak + 1e-30), check.rmsDb, fine ? "ok" : "NOT FIT TO HEAR");
    return fine;
}

// The voice after a short silence, as a microphone starts, with the silence cut off again.
std::vector<float> withPreRoll (const std::vector<float>& voice)
{
    std::vector<float> padded (size_t (preRollSeconds * sampleRate), 0.0f);
    padded.insert (padded.end(), voice.begin(), voice.end());
    return padded;
}

void dropPreRoll (std::vector<float>& signal)
{
    signal.erase (signal.begin(), signal.begin() + long (preRollSeconds * sampleRate));
}

// One processor with its setting.
bool renderPreset (const Options& options, const std::vector<float>& voice, const std::string& file,
                   const std::string& title, const std::vector<vel::listening::ChainStep>& chainSteps)
{
    auto left = withPreRoll (voice);
    auto right = left;
    vel::listening::PluginChain chain (juce::File (options.bin.string()).getChildFile ("vst"), chainSteps, sampleRate,
                                       blockSize);
    chain.process (left, right);
    dropPreRoll (left);
    dropPreRoll (right);
    return keep (options, file, title, left, right);
}

// One of the library's effects, from its file.
bool renderEffect (const Options& options, vel::listening::LibraryEffect& player, const std::vector<float>& voice,
                   const vel::listening::VoiceEffect& effect)
{
    if (auto r = player.load (juce::String::fromUTF8 (effect.name.c_str())); r.failed())
        throw std::runtime_error (r.getErrorMessage().toStdString());
    auto out = player.render (withPreRoll (voice));
    dropPreRoll (out.left);
    dropPreRoll (out.right);
    return keep (options, effect.file, effect.name, out.left, out.right);
}
// The effects one after the other while the voice goes on, a new one every 1.2 s, switched as the
// panel switches them under a playing device (the old one fades out, the new one in). Prints the
// largest sample step around each switch beside the largest step of the voice itself: a switch
// that steps further clicks (effect_library_tests hold every switch to that).
void renderSwitching (const Options& options, vel::listening::LibraryEffect& player, const std::vector<float>& voice)
{
    const auto& effects = vel::listening::voiceEffects();
    const auto every = size_t (1.2 * sampleRate);
    auto input = withPreRoll (voice);
    vel::listening::StereoSignal out;
    std::vector<std::pair<size_t, std::string>> switches;
    size_t position = 0;
    for (size_t next = 0; position < input.size(); ++next)
    {
        const auto& effect = effects[next % effects.size()];
        switches.emplace_back (position, effect.name);
        int used = 0;
        auto r = next == 0 ? player.load (juce::String::fromUTF8 (effect.name.c_str()))
                           : player.switchTo (juce::String::fromUTF8 (effect.name.c_str()), input.data() + position,
                                              int (input.size() - position), out, used);
        if (r.failed())
            throw std::runtime_error (r.getErrorMessage().toStdString());
        position += size_t (used);
        const auto count = std::min (every, input.size() - position);
        player.process (input.data() + position, int (count), out);
        position += count;
    }
    vel::listening::writeStereoWav (options.out / "90-switching.wav", out.left, out.right, int (sampleRate));

    auto largestStep = [] (const std::vector<float>& signal, size_t from, size_t to)
    {
        float step = 0.0f;
        for (size_t n = std::max (size_t (1), from); n < std::min (to, signal.size()); ++n)
            step = std::max (step, std::abs (signal[n] - signal[n - 1]));
        return step;
    };
    const float voiceStep = largestStep (input, 0, input.size());
    int clicks = 0;
    for (size_t i = 1; i < switches.size(); ++i)
    {
        const auto at = switches[i].first;
        // The fade-out, the new graph's delay and its fade-in.
        const auto to = at + size_t (0.04 * sampleRate);
        const float step = std::max (largestStep (out.left, at - blockSize, to), largestStep (out.right, at - blockSize, to));
        clicks += step > voiceStep;
        std::printf ("  switch to %-22s at %5.2f s: largest step %.3f (the voice's own: %.3f)%s\n",
                     switches[i].second.c_str(), double (at) / sampleRate, step, voiceStep,
                     step > voiceStep ? "  CLICK" : "");
    }
    std::printf ("90-switching.wav                   %d of %zu switches step further than the voice does\n", clicks,
                 switches.size() - 1);
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        const auto options = parse (argc, argv);
        // No window is opened; with no DISPLAY the framework must not reach for another program's
        // display, which may vanish under it.
        if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
            ::setenv ("DISPLAY", ":65535", 1);
        juce::ScopedJuceInitialiser_GUI juce;
        std::filesystem::create_directories (options.out);
        const auto work = options.out / "speech";
        std::filesystem::create_directories (work);

        const auto voice = makeVoices (work, options.shortSet);
        bool allFine = renderPreset (options, voice, "00-plain-voice", "dry", {});
        for (const auto& preset : vel::listening::processorPresets())
            allFine = renderPreset (options, voice, preset.file, preset.title, {preset.step}) && allFine;
        vel::listening::LibraryEffect player (juce::File (options.bin.string()), sampleRate, blockSize);
        for (const auto& effect : vel::listening::voiceEffects())
            allFine = renderEffect (options, player, voice, effect) && allFine;
        renderSwitching (options, player, voice);

        std::filesystem::remove_all (work);
        std::cout << "written to " << std::filesystem::absolute (options.out).string() << "\n";
        return allFine ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "listening_set: " << e.what() << "\n";
        return 2;
    }
}
