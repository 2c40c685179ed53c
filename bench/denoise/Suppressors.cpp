/*
 * Wraps three noise reducers behind the Suppressor interface so the benchmark can run one
 * recording through each at 48 kHz. Each run builds and configures a fresh processor, feeds it the
 * whole recording block by block and returns a new buffer. Ours feeds 512-sample blocks to
 * VoiceDenoiser. Speex and WebRtc feed 10 ms frames to their libraries. The factories at the end
 * are the only way to create them.
 */
#include "Suppressors.h"

#include "VoiceDenoiser.h"

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vel::denoise::bench
{
namespace
{
constexpr int rate = 48000;
// Ten milliseconds at 48 kHz is 480 samples, the frame size given to both libraries.
constexpr int tenMs = rate / 100;

class Ours final : public Suppressor
{
public:
    Ours (float t, float s, float k)
    {
        settings.threshold = t;
        settings.strength = s;
        settings.keyboard = k;
    }

    std::string name() const override
    {
        char text[96];
        std::snprintf (text, sizeof (text), "VT-DN (threshold %.1f, strength %.1f)", settings.threshold,
                       settings.strength);
        return text;
    }

    std::vector<float> run (const std::vector<float>& input) override
    {
        // A new denoiser per run, so no noise estimate carries over between recordings.
        VoiceDenoiser denoiser;
        denoiser.setSettings (settings);
        denoiser.prepare (rate);
        // Processing is in place on a copy in 512-sample blocks, with a shorter last block: 1000
        // samples go as 512 then 488.
        auto out = input;
        // The application's block size.
        for (size_t i = 0; i < out.size(); i += 512)
            denoiser.process (out.data() + i, (int) std::min<size_t> (512, out.size() - i));
        return out;
    }

private:
    DenoiseSettings settings;
};

class Speex final : public Suppressor
{
public:
    explicit Speex (int db) : suppressDb (db) {}

    std::string name() const override { return "SpeexDSP preprocess (" + std::to_string (suppressDb) + " dB)"; }

    std::vector<float> run (const std::vector<float>& input) override
    {
        // Only denoising is switched on; gain control, voice detection and dereverb are off, so
        // noise suppression is the only change. level is the maximum attenuation in dB.
        SpeexPreprocessState* state = speex_preprocess_state_init (tenMs, rate);
        int on = 1, off = 0, level = suppressDb;
        speex_preprocess_ctl (state, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl (state, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl (state, SPEEX_PREPROCESS_SET_VAD, &off);
        speex_preprocess_ctl (state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
        speex_preprocess_ctl (state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &level);

        // Samples after the last whole 10 ms frame stay zero: of 1000 samples, 960 are processed
        // and 40 stay silent.
        std::vector<float> out (input.size(), 0.0f);
        spx_int16_t frame[tenMs];
        for (size_t start = 0; start + tenMs <= input.size(); start += tenMs)
        {
            for (int i = 0; i < tenMs; ++i)
                frame[i] =
                    (spx_int16_t) std::lround (std::clamp (input[start + (size_t) i] * 32768.0f, -32768.0f, 32767.0f));
            speex_preprocess_run (state, frame);
            for (int i = 0; i < tenMs; ++i)
                out[start + (size_t) i] = (float) frame[i] / 32768.0f;
        }
        // The state belongs to this run and is freed before returning.
        speex_preprocess_state_destroy (state);
        return out;
    }

private:
    int suppressDb;
};

class WebRtc final : public Suppressor
{
public:
    explicit WebRtc (int l) : level (l) {}

    std::string name() const override
    {
        static const char* names[] = {"low", "moderate", "high", "very high"};
        // The clamp only bounds the index into names.
        return std::string ("WebRTC NS (") + names[std::clamp (level, 0, 3)] + ")";
    }

    std::vector<float> run (const std::vector<float>& input) override
    {
        std::unique_ptr<webrtc::AudioProcessing> apm (webrtc::AudioProcessing::Create());
        if (apm->noise_suppression()->set_level ((webrtc::NoiseSuppression::Level) level) != 0 ||
            apm->noise_suppression()->Enable (true) != 0)
            throw std::runtime_error ("WebRTC noise suppression refused its settings.");
        // The same mono 48 kHz format serves as both input and output.
        const webrtc::StreamConfig config (rate, 1);

        std::vector<float> out (input.size(), 0.0f);
        // Same 10 ms framing as Speex, so a trailing partial frame also stays zero.
        for (size_t start = 0; start + tenMs <= input.size(); start += tenMs)
        {
            const float* in = input.data() + start;
            float* dest = out.data() + start;
            // The library takes arrays of channel pointers; &in and &dest serve as one-channel
            // arrays.
            if (apm->ProcessStream (&in, config, config, &dest) != 0)
                throw std::runtime_error ("WebRTC audio processing failed.");
        }
        return out;
    }

private:
    int level;
};
} // namespace

// Returns an owned instance that callers use only through Suppressor.
std::unique_ptr<Suppressor> makeOurs (float threshold, float strength, float keyboard)
{
    return std::make_unique<Ours> (threshold, strength, keyboard);
}

std::unique_ptr<Suppressor> makeSpeex (int noiseSuppressDb)
{
    return std::make_unique<Speex> (noiseSuppressDb);
}

std::unique_ptr<Suppressor> makeWebRtc (int level)
{
    return std::make_unique<WebRtc> (level);
}

} // namespace vel::denoise::bench
