/*
 * Supplies the shared inputs of the library tests: the speakers, the speech synthesized for each,
 * a synthetic sung glide, a vowel probe, one shared effect player and a cache of rendered outputs.
 * Every input starts with 0.3 s of silence and is scaled to a peak of 0.5. Both speech and renders
 * are cached in static maps, so each is produced only once per run. rendered loads its effect into
 * the shared player before rendering, so after a cache miss the player holds that effect.
 */
#include "LibraryVoices.h"

#include "SpeechCorpus.h"
#include "VoiceMeasures.h"
#include "VoiceSignals.h"

#include <cmath>
#include <map>
#include <numbers>

namespace vel::librarytest
{

const std::vector<Speaker>& speakers()
{
    static const std::vector<Speaker> list{
        {"English, man", "en+m3", "Hello everyone, welcome back to the stream. Tonight we sing together."},
        {"English, woman", "en+f4", "Can you hear me clearly? Let me know in the chat."},
        {"Mandarin, man", "cmn+m3", "大家好，欢迎来到我的直播间。"},
        {"Mandarin, woman", "cmn+f4", "今天晚上我们一起唱歌，好不好？"},
    };
    return list;
}

const std::vector<float>& spoken (const Speaker& speaker)
{
    // The cache is keyed by the voice name, and std::map keeps each returned reference valid as
    // entries are added.
    static std::map<std::string, std::vector<float>> voices;
    if (auto found = voices.find (speaker.voice); found != voices.end())
        return found->second;

    const auto work = juce::File::createTempFile ("speech");
    work.createDirectory();
    denoise::bench::SpeechCorpus corpus (work.getFullPathName().toStdString());
    const auto speech = corpus.speak (speaker.voice, speaker.text, rate);
    // The temporary directory is used only while speaking and is deleted straight after.
    work.deleteRecursively();

    float peak = 0.0f;
    for (float s : speech)
        peak = std::max (peak, std::abs (s));
    // A 0.3 s silent lead comes first, then the speech scaled to a peak of 0.5, then 2 s of
    // silence.
    std::vector<float> voice (size_t (0.3 * rate), 0.0f);
    for (float s : speech)
        voice.push_back (s * 0.5f / peak);
    voice.resize (voice.size() + size_t (2.0 * rate), 0.0f);
    return voices[speaker.voice] = std::move (voice);
}

std::vector<float> sungGlide (double startHz, double endHz, double seconds)
{
    // Additive: every harmonic below 5 kHz, weighted by an /a/ vowel's formants and a falling
    // source spectrum, so the voice has the envelope a singer's has whatever its pitch.
    auto envelope = [] (double f)
    {
        double gain = 0.0;
        for (auto [centre, width] : {std::pair{700.0, 130.0}, std::pair{1220.0, 150.0}, std::pair{2600.0, 200.0}})
            gain += 1.0 / (1.0 + std::pow ((f - centre) / width, 2.0));
        // The 0.2 floor keeps harmonics between formants audible, and the divisor tilts the
        // spectrum down: at 700 Hz the gain is about 1.2, divided by 2.4.
        return (0.2 + gain) / (1.0 + f / 500.0);
    };
    const auto count = size_t (seconds * rate);
    std::vector<float> voice (size_t (0.3 * rate), 0.0f);
    double phase = 0.0, peak = 0.0;
    std::vector<float> sung (count);
    for (size_t n = 0; n < count; ++n)
    {
        // The pitch moves exponentially, so it glides evenly in cents: 220 to 440 Hz over 4 s
        // passes about 311 Hz halfway.
        const double f0 = startHz * std::pow (endHz / startHz, double (n) / double (count));
        phase += f0 / rate;
        // The phase is kept in [0, 1), so it never grows large over the glide.
        phase -= std::floor (phase);
        double y = 0.0;
        for (int k = 1; k * f0 < 5000.0; ++k)
            y += envelope (k * f0) * std::sin (2.0 * std::numbers::pi * k * phase);
        // 20 ms fades keep the ends from clicking.
        const double fade = std::min ({1.0, double (n) / (0.02 * rate), double (count - n) / (0.02 * rate)});
        sung[n] = float (y * fade);
        // The peak is taken before the fade, so the scaling below uses the unfaded level.
        peak = std::max (peak, std::abs (y));
    }
    for (float s : sung)
        voice.push_back (float (s * 0.5 / peak));
    voice.resize (voice.size() + size_t (0.5 * rate), 0.0f);
    return voice;
}

const std::vector<float>& vowelProbe()
{
    // Built on the first call only.
    static const auto probe = []
    {
        std::vector<float> voice (size_t (0.3 * rate), 0.0f);
        const auto vowel = effects::test::vowel (rate, 0.5, 120.0, effects::test::adultVowel(), 0.5f);
        voice.insert (voice.end(), vowel.begin(), vowel.end());
        voice.resize (voice.size() + size_t (0.5 * rate), 0.0f);
        return voice;
    }();
    return probe;
}

namespace
{
std::unique_ptr<listening::LibraryEffect> thePlayer;
} // namespace

listening::LibraryEffect& player()
{
    // The player is created lazily; after releasePlayer destroys it, the next call creates a fresh
    // one.
    if (thePlayer == nullptr)
        thePlayer = std::make_unique<listening::LibraryEffect> (juce::File (VEL_BIN_DIR), rate, 480);
    return *thePlayer;
}

void releasePlayer()
{
    thePlayer.reset();
}

const listening::StereoSignal& rendered (const std::string& effect, const std::vector<float>& voice)
{
    // Keyed by the address of the voice vector, so renders are shared between callers that pass
    // the same static vectors returned above.
    static std::map<std::pair<std::string, const void*>, listening::StereoSignal> renders;
    const auto key = std::pair{effect, static_cast<const void*> (&voice)};
    if (auto found = renders.find (key); found != renders.end())
        return found->second;
    // A failed load throws with the player's message instead of rendering with whatever effect was
    // loaded before.
    if (auto r = player().load (juce::String::fromUTF8 (effect.c_str())); r.failed())
        throw std::runtime_error (r.getErrorMessage().toStdString());
    return renders[key] = player().render (voice);
}

} // namespace vel::librarytest
