// The hot path of the noise reducer: process() and processFrame() run on the audio thread. They
// allocate nothing, take no lock and touch only buffers sized by prepare().
#include "VoiceDenoiser.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace vel::denoise
{
namespace
{
// The delay is two hops, so the hop is the longest that keeps it within 10 ms; the analysis
// reaches 20 ms back so that bins of about 47 Hz separate a voice's harmonics from the noise
// between them.
constexpr double hopSeconds = 0.005;
constexpr double analysisSeconds = 0.020;
// Bins are grouped into bands for the gain above 8 kHz, where only the voice's noise-like
// consonants remain: full resolution there would only cost time. Each entry: up to this
// frequency, this many bins a band.
struct BandSpan
{
    double upToHz;
    int binsPerBand;
};
constexpr BandSpan bandSpans[] = {{8000.0, 1}, {12000.0, 4}, {1.0e9, 8}};
constexpr double settingsTimeConstant = 0.05;
// Hops of input kept beyond the analysis window, see prepare().
constexpr int inputSpareHops = 8;
constexpr double lowCutHz = 80.0;
constexpr float maxAttenuationDb = 36.0f;
// Mean speech presence over 150 Hz..4 kHz that counts as no talking at all, and the span above it
// to full talking.
constexpr float activityLow = 0.1f;
constexpr float activitySpan = 0.3f;
const float speechFloorGain = std::pow (10.0f, -30.0f / 20.0f);
// Share of the across-frequency gain smoothing kept while the user talks (pauses get all of it).
constexpr float speechSmoothing = 0.5f;
// Below this a headset microphone hears rumble, hum and wind but hardly any voice.
constexpr double rumbleHz = 100.0;
// How far a rumble bin's smoothed power must stand above the noise to keep its gain, and the time
// constant of that smoothing.
constexpr float rumbleKeepRatio = 3.0f;
constexpr double rumbleSmoothingSeconds = 0.04;

// Slowly decaying smoothers and filter states would otherwise end in denormals, which cost
// hundreds of cycles each on x86.
class ScopedFlushDenormals
{
public:
#if defined(__SSE__) || defined(__x86_64__)
    ScopedFlushDenormals() : saved (_mm_getcsr())
    {
        _mm_setcsr (saved | 0x8040);
    }
    ~ScopedFlushDenormals()
    {
        _mm_setcsr (saved);
    }

private:
    unsigned int saved;
#endif
};

// The per-bin passes of processFrame(), in functions of their own because GCC trusts restrict only
// on parameters: so they vectorise.

// Sum with eight running partial sums, which the vectoriser may keep in registers side by side (a
// single running sum fixes the order of the additions and keeps it one at a time).
float sumOf (const float* __restrict x, int n) noexcept
{
    float lanes[8] = {};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int j = 0; j < 8; ++j)
            lanes[j] += x[k + j];
    float total = 0.0f;
    for (; k < n; ++k)
        total += x[k];
    for (float lane : lanes)
        total += lane;
    return total;
}

// |X|^2 of interleaved complex bins.
void powerOf (const float* __restrict bins, float* __restrict power, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        power[k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
}

void combineGains (const float* __restrict speechGains, const float* __restrict presence, float* __restrict gains,
                   int n, float logFloor) noexcept
{
    for (int b = 0; b < n; ++b)
        gains[b] = SuppressionGain::combine (speechGains[b], presence[b], logFloor);
}

// Blends each gain towards its mean over b - halfWidth .. b + halfWidth (cut at the ends) by
// amount; prefix holds the running sums of the gains. The middle, where the window is whole, has a
// loop of its own so that it vectorises.
void smoothAcross (const float* __restrict prefix, float* __restrict gains, int n, int halfWidth, float amount) noexcept
{
    auto blend = [&] (int b)
    {
        const int lo = std::max (0, b - halfWidth);
        const int hi = std::min (n, b + halfWidth + 1);
        const float mean = (prefix[hi] - prefix[lo]) / (float) (hi - lo);
        gains[b] += amount * (mean - gains[b]);
    };
    const int begin = std::min (n, halfWidth);
    const int end = std::max (begin, n - halfWidth);
    for (int b = 0; b < begin; ++b)
        blend (b);
    const float width = (float) (2 * halfWidth + 1);
    for (int b = begin; b < end; ++b)
    {
        const float mean = (prefix[b + halfWidth + 1] - prefix[b - halfWidth]) / width;
        gains[b] += amount * (mean - gains[b]);
    }
    for (int b = end; b < n; ++b)
        blend (b);
}

// Bands standing keepRatio above the noise keep at least activity times their power-subtraction
// gain.
void keepVoice (const float* __restrict power, const float* __restrict noise, float* __restrict gains, int n,
                float keepRatio, float activity) noexcept
{
    for (int b = 0; b < n; ++b)
    {
        const float excess = 1.0f - keepRatio * noise[b] / std::max (power[b], 1.0e-20f);
        const float kept = std::max (gains[b], activity * std::sqrt (std::max (excess, 0.0f)));
        gains[b] = excess > 0.0f ? kept : gains[b];
    }
}

// The bins below rumbleHz go to the floor unless their smoothed power stands keepRatio above the
// noise. There the voice has at most its lowest harmonics, while brown noise, traffic, engines and
// mains hum put most of their power; the held floors, the smoothing across frequency and the
// keep-the-voice rule, all made for the voice's own band, would otherwise lift these bins along with
// the voice just above them. In a quiet room the rule does nothing: the voice stands far above the
// noise there.
void gateRumble (const float* __restrict smoothed, const float* __restrict noise, float* __restrict gains, int n,
                 float keepRatio, float floor) noexcept
{
    for (int b = 0; b < n; ++b)
        gains[b] = smoothed[b] < keepRatio * noise[b] ? floor : gains[b];
}

// Scales interleaved complex bins by their gains; power becomes the output's power.
void applyGains (const float* __restrict binGains, float* __restrict bins, float* __restrict power, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float g = binGains[k];
        bins[2 * k] *= g;
        bins[2 * k + 1] *= g;
        power[k] *= g * g;
    }
}

float clamp01 (float v)
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
}

// threshold 0..1 -> factor the noise estimate is scaled by before it is compared with the
// signal: -13 dB (almost anything counts as voice) .. -2 dB (only what clearly stands out). The
// tracker's estimate sits near the noise's mean power, whose peaks reach several dB above it, so
// even the strict end scales it down; the default of the application (0.8) gives -4.2 dB, where
// the quality benchmark found the best balance of noise removed and voice kept.
float overSubtractionFor (float threshold)
{
    return std::pow (10.0f, (-13.0f + 11.0f * threshold) / 10.0f);
}

// threshold 0..1 -> factor the noise is scaled by when deciding whether a sound is voice at all:
// -4 dB .. +4 dB.
float presenceScaleFor (float threshold)
{
    return std::pow (10.0f, (-4.0f + 8.0f * threshold) / 10.0f);
}

// threshold 0..1 -> how many times the noise power a bin must hold before it is surely voice and
// keeps at least the gain that takes that much noise power away: 2.5 .. 3.75. Such bins are left
// close to their clean level whatever the statistical gain thinks, which is what keeps the voice
// natural; the application's 0.8 gives 3.5. (The held floors keep weaker voice components already,
// so this rule is left to the clearest ones, and keeps less noise with them.)
float keepRatioFor (float threshold)
{
    return 2.5f + 1.25f * threshold;
}

// strength 0..1 -> lowest gain: 0 dB (nothing removed) .. -maxAttenuationDb.
float floorFor (float strength)
{
    return std::pow (10.0f, -maxAttenuationDb * strength / 20.0f);
}
} // namespace

void VoiceDenoiser::prepare (double sampleRate)
{
    if (!std::isfinite (sampleRate) || sampleRate < 8000.0 || sampleRate > 768000.0)
        throw std::invalid_argument ("The noise reducer runs at sample rates from 8 kHz to 768 kHz.");

    rate = sampleRate;
    hop = std::max (1, (int) (sampleRate * hopSeconds)); // rounded down: 44.1 kHz stays under 10 ms
    analysisLength = std::max (2 * hop, (int) std::lround (sampleRate * analysisSeconds));
    fftSize = 64;
    while (fftSize < analysisLength)
        fftSize *= 2;
    numBins = fftSize / 2 + 1;
    const double frameRate = sampleRate / hop;
    const double binHz = sampleRate / fftSize;
    speechLowBin = std::max (1, (int) std::lround (150.0 / binHz));
    speechHighBin = std::min (numBins, (int) std::lround (4000.0 / binHz));

    bandStart.clear();
    for (int k = 0; k < numBins;)
    {
        bandStart.push_back (k);
        int width = bandSpans[0].binsPerBand;
        for (const auto& span : bandSpans)
            if (k * binHz < span.upToHz)
            {
                width = span.binsPerBand;
                break;
            }
        k += width;
    }
    numBands = (int) bandStart.size();
    bandStart.push_back (numBins);
    numNarrowBands = 0;
    while (numNarrowBands < numBands && bandStart[(size_t) numNarrowBands + 1] == numNarrowBands + 1)
        ++numNarrowBands;
    smoothingHalfWidth = std::max (1, (int) std::lround (150.0 / binHz));
    // Narrow bands only, with one more above for the smoothing across frequency.
    numRumbleBands = std::min ({(int) std::ceil (rumbleHz / binHz), numNarrowBands - 1, numBands - 1});
    numRumbleBands = std::max (0, numRumbleBands);

    fft = std::make_unique<RealFft> (fftSize);

    // Low-delay window pair: the analysis window reaches 20 ms into the past for frequency
    // resolution, while the synthesis window covers only the last two hops, so the delay is two
    // hops. Their product is a Hann window of two hops at the frame's end, which overlap-adds to one.
    const int m = hop;
    const int lead = fftSize - analysisLength; // zeros at the start absorb the gain filter's wrap-around
    const int rise = analysisLength - m;
    auto hann2m = [m] (int i) { return 0.5 - 0.5 * std::cos (std::numbers::pi * i / m); };
    analysisWindow.assign ((size_t) fftSize, 0.0f);
    for (int n = lead; n < fftSize - m; ++n)
        analysisWindow[(size_t) n] = (float) std::sqrt (0.5 - 0.5 * std::cos (std::numbers::pi * (n - lead) / rise));
    for (int n = fftSize - m; n < fftSize; ++n)
        analysisWindow[(size_t) n] = (float) std::sqrt (hann2m (n - (fftSize - 2 * m)));
    synthesisWindow.assign ((size_t) (2 * m), 0.0f);
    for (int i = 0; i < 2 * m; ++i)
    {
        const float a = analysisWindow[(size_t) (fftSize - 2 * m + i)];
        synthesisWindow[(size_t) i] = a > 0.0f ? (float) (hann2m (i) / a) : 0.0f;
    }

    // Room for several frames' input beyond the window, so that the window moves forward and the
    // retained samples are copied back only once every few frames.
    input.assign ((size_t) (fftSize + inputSpareHops * hop), 0.0f);
    overlap.assign ((size_t) (2 * m), 0.0f);
    ready.assign ((size_t) hop, 0.0f);
    frame.assign ((size_t) fftSize, 0.0f);
    spectrum.assign ((size_t) numBins, {});
    power.assign ((size_t) numBins, 0.0f);
    bandPower.assign ((size_t) numBands, 0.0f);
    gains.assign ((size_t) numBands, 1.0f);
    gainPrefix.assign ((size_t) numBands + 1, 0.0f);
    binGains.assign ((size_t) numBins, 1.0f);
    presence.assign ((size_t) numBands, 0.0f);
    speechGains.assign ((size_t) numBands, 1.0f);
    rumblePower.assign ((size_t) numRumbleBands, 0.0f);
    rumbleAlpha = (float) std::exp (-1.0 / (rumbleSmoothingSeconds * frameRate));

    tracker.prepare (numBands, frameRate);
    gain.prepare (numBands, frameRate, binHz);
    presenceFloor.prepare (bandStart, frameRate);
    speechGainFloor.prepare (bandStart, frameRate);
    transient.prepare (numBands, sampleRate, fftSize, frameRate);
    hum.prepare (sampleRate, frameRate, settleSamples());

    settingsAlpha = (float) std::exp (-1.0 / (settingsTimeConstant * frameRate));
    sampleAlpha = (float) std::exp (-1.0 / (0.02 * sampleRate));

    // Bilinear-transform Butterworth high-pass.
    const double k = std::tan (std::numbers::pi * lowCutHz / sampleRate);
    const double q = std::numbers::sqrt2 / 2.0;
    const double norm = 1.0 / (1.0 + k / q + k * k);
    hpB0 = (float) norm;
    hpB1 = (float) (-2.0 * norm);
    hpB2 = (float) norm;
    hpA1 = (float) (2.0 * (k * k - 1.0) * norm);
    hpA2 = (float) ((1.0 - k / q + k * k) * norm);

    prepared = true;
    reset();
}

void VoiceDenoiser::reset()
{
    if (!prepared)
        return;
    std::fill (input.begin(), input.end(), 0.0f);
    inputStart = 0;
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    std::fill (ready.begin(), ready.end(), 0.0f);
    position = 0;
    hpZ1 = hpZ2 = 0.0f;
    tracker.reset();
    gain.reset();
    presenceFloor.reset();
    speechGainFloor.reset();
    transient.reset();
    hum.reset();
    firstFrame = true;
    framesToFill = (analysisLength + hop - 1) / hop - 1;
    lastActivity = 0.0f;
    lastInputEnergy = lastOutputEnergy = 0.0f;
    derivedThreshold = derivedStrength = -1.0f;
    std::fill (rumblePower.begin(), rumblePower.end(), 0.0f);
    // Start where the settings point, rather than gliding in from defaults.
    smoothSettings();
    outputGain = target.enabled ? std::pow (10.0f, target.outputGainDb / 20.0f) : 1.0f;
    lowCutMix = target.enabled && target.lowCut ? 1.0f : 0.0f;
}

float VoiceDenoiser::reductionDb() const noexcept
{
    const float spectral = lastInputEnergy > 1.0e-12f
                               ? -10.0f * std::log10 (std::max (lastOutputEnergy, 1.0e-20f) / lastInputEnergy)
                               : 0.0f;
    return spectral + hum.removedDb();
}

void VoiceDenoiser::setSettings (const DenoiseSettings& s) noexcept
{
    target = s;
    target.threshold = clamp01 (s.threshold);
    target.strength = clamp01 (s.strength);
    target.keyboard = clamp01 (s.keyboard);
    target.outputGainDb = std::isfinite (s.outputGainDb) ? std::clamp (s.outputGainDb, -24.0f, 24.0f) : 0.0f;
}

void VoiceDenoiser::smoothSettings() noexcept
{
    const float a = firstFrame ? 0.0f : settingsAlpha;
    auto follow = [a] (float& value, float goal) { value = a * value + (1.0f - a) * goal; };
    follow (threshold, target.threshold);
    follow (strength, target.strength);
    follow (keyboard, target.keyboard);
    follow (wet, target.enabled ? 1.0f : 0.0f);
    follow (listen, target.enabled && target.listenToNoise ? 1.0f : 0.0f);
    firstFrame = false;

    // What the threshold and strength stand for, worked out again only when they move.
    if (threshold != derivedThreshold)
    {
        derivedThreshold = threshold;
        overSubtraction = overSubtractionFor (threshold);
        presenceScale = presenceScaleFor (threshold);
        keepRatio = keepRatioFor (threshold);
    }
    if (strength != derivedStrength)
    {
        derivedStrength = strength;
        floorGain = floorFor (strength);
    }
    // As deep as the spectral floor, so the strength means the same for hum as for other noise.
    // Listening to the noise hands the hum back to the spectral stage, which lets it be heard.
    humDepth = wet * (1.0f - listen) * (1.0f - floorGain);
}

void VoiceDenoiser::process (float* samples, int numSamples) noexcept
{
    if (!prepared || samples == nullptr || numSamples <= 0)
        return;

    ScopedFlushDenormals flush;
    const float gainGoal = target.enabled ? std::pow (10.0f, target.outputGainDb / 20.0f) : 1.0f;
    const float lowCutGoal = target.enabled && target.lowCut ? 1.0f : 0.0f;

    // Once the output gain and the low-cut mix have settled, a plain copy in and a scaled copy out
    // is all a sample needs; the filter runs only while the low cut is on or fading.
    auto settle = [] (float& value, float goal, float tolerance)
    {
        if (std::abs (value - goal) <= tolerance)
            value = goal;
    };
    settle (outputGain, gainGoal, 1.0e-6f * gainGoal);
    settle (lowCutMix, lowCutGoal, 1.0e-6f);
    const bool filtering = lowCutMix != 0.0f || lowCutGoal != 0.0f;
    const bool steadyGain = outputGain == gainGoal;
    if (!filtering)
        hpZ1 = hpZ2 = 0.0f; // so that switching the low cut on starts the filter from rest

    int done = 0;
    while (done < numSamples)
    {
        const int chunk = std::min (numSamples - done, hop - position);
        float* in = input.data() + inputStart + (fftSize - hop) + position;
        const float* out = ready.data() + position;
        float* io = samples + done;
        if (!filtering && steadyGain)
        {
            const float g = outputGain;
            for (int i = 0; i < chunk; ++i)
            {
                in[i] = io[i];
                io[i] = out[i] * g;
            }
        }
        else
        {
            for (int i = 0; i < chunk; ++i)
            {
                const float x = io[i];
                const float y = hpB0 * x + hpZ1;
                hpZ1 = hpB1 * x - hpA1 * y + hpZ2;
                hpZ2 = hpB2 * x - hpA2 * y;
                lowCutMix = sampleAlpha * lowCutMix + (1.0f - sampleAlpha) * lowCutGoal;
                in[i] = x + lowCutMix * (y - x);

                outputGain = sampleAlpha * outputGain + (1.0f - sampleAlpha) * gainGoal;
                io[i] = out[i] * outputGain;
            }
        }
        // While the user talks the hum is not learnt: vowels repeat nearly as exactly. A frozen noise
        // profile freezes the hum's too.
        hum.process (in, chunk, humDepth, target.freezeNoise ? 0.0f : 1.0f - lastActivity);
        done += chunk;
        position += chunk;
        if (position == hop)
        {
            processFrame();
            position = 0;
        }
    }
}

void VoiceDenoiser::processFrame() noexcept
{
    smoothSettings();
    hum.update();

    const float* window = input.data() + inputStart;
    for (int i = 0; i < fftSize; ++i)
        frame[(size_t) i] = window[i] * analysisWindow[(size_t) i];
    fft->forward (frame.data(), spectrum.data());

    // std::complex<float> is laid out as two floats, which the standard guarantees.
    auto* const bins = reinterpret_cast<float*> (spectrum.data());
    powerOf (bins, power.data(), numBins);
    const float inputEnergy = sumOf (power.data(), numBins);

    // Bands of one bin take its power as it is; only the wide bands above need averaging.
    std::copy (power.begin(), power.begin() + numNarrowBands, bandPower.begin());
    for (int b = numNarrowBands; b < numBands; ++b)
    {
        const int first = bandStart[(size_t) b], end = bandStart[(size_t) b + 1];
        float sum = 0.0f;
        for (int k = first; k < end; ++k)
            sum += power[(size_t) k];
        bandPower[(size_t) b] = sum / (float) (end - first);
    }

    // The first frames see the analysis window only partly filled; taken as the noise, their low
    // power would hold the minimum search down for a whole window.
    if (framesToFill > 0)
        --framesToFill;
    else if (!target.freezeNoise)
        tracker.update (bandPower.data());

    const float floor = floorGain;
    gain.analyse (bandPower.data(), tracker.noise(), overSubtraction, presenceScale, lastActivity);

    // While the user speaks, noise between the words' components is masked by the voice anyway;
    // holding the floor higher there keeps weak speech components from being thrown out with it.
    // Pauses get the full depth. (With the held floors below keeping the voice's components, the
    // speech floor can be as deep as -30 dB: -20 dB left more noise and kept no more voice.)
    const float* rawPresence = gain.presence();
    float activity = 0.0f;
    for (int k = speechLowBin; k < speechHighBin; ++k)
        activity += rawPresence[k];
    activity /= (float) std::max (1, speechHighBin - speechLowBin);
    activity = std::clamp ((activity - activityLow) / activitySpan, 0.0f, 1.0f);
    lastActivity = activity;
    const float speechFloor = std::max (floor, speechFloorGain);
    const float logFloor = std::log (floor) + activity * (std::log (speechFloor) - std::log (floor));
    presenceFloor.apply (rawPresence, presence.data());
    speechGainFloor.apply (gain.speechGains(), speechGains.data());
    combineGains (speechGains.data(), presence.data(), gains.data(), numBands, logFloor);

    // In frames without speech, isolated bins whose gain pops up are heard as musical tones:
    // average the gains across about 300 Hz there. Under speech, half of it still evens out the
    // gain's dips between neighbouring harmonics.
    const float smoothing = 1.0f - activity * (1.0f - speechSmoothing);
    if (smoothing > 0.0f)
    {
        gainPrefix[0] = 0.0f;
        for (int b = 0; b < numBands; ++b)
            gainPrefix[(size_t) b + 1] = gainPrefix[(size_t) b] + gains[(size_t) b];
        smoothAcross (gainPrefix.data(), gains.data(), numBands, smoothingHalfWidth, smoothing);
    }

    // Under speech, a band that clearly stands above the noise is voice: it keeps at least the
    // power-subtraction gain, so it comes out near its clean level instead of wherever the
    // estimator's fluttering a-priori SNR put it. In pauses the rule fades out with the activity,
    // or noise peaks would pass through it as musical tones.
    if (activity > 0.0f)
        keepVoice (bandPower.data(), tracker.noise(), gains.data(), numBands, keepRatio, activity);

    // The rumble bins' power, smoothed over time and across three bins (the bin above carries the
    // voice's lowest harmonic into the top one), as the noise tracker smooths it.
    for (int b = 0; b < numRumbleBands; ++b)
    {
        const float local = 0.25f * bandPower[(size_t) std::max (0, b - 1)] + 0.5f * bandPower[(size_t) b] +
                            0.25f * bandPower[(size_t) b + 1];
        rumblePower[(size_t) b] = rumbleAlpha * rumblePower[(size_t) b] + (1.0f - rumbleAlpha) * local;
    }
    gateRumble (rumblePower.data(), tracker.noise(), gains.data(), numRumbleBands, rumbleKeepRatio, floor);

    transient.apply (bandPower.data(), gains.data(), keyboard, floor);

    // Bypass and "listen to the noise" fade in the gain domain, so they cross over smoothly
    // through the overlap-add without a second signal path.
    for (int b = 0; b < numBands; ++b)
    {
        const float kept = 1.0f - wet * (1.0f - gains[(size_t) b]);
        gains[(size_t) b] = kept + listen * (1.0f - 2.0f * kept);
    }
    std::copy (gains.begin(), gains.begin() + numNarrowBands, binGains.begin());
    for (int b = numNarrowBands; b < numBands; ++b)
        std::fill (binGains.begin() + bandStart[(size_t) b], binGains.begin() + bandStart[(size_t) b + 1],
                   gains[(size_t) b]);
    applyGains (binGains.data(), bins, power.data(), numBins);
    const float outputEnergy = sumOf (power.data(), numBins);
    // Kept as energies: the meter asks for decibels less often than frames come.
    lastInputEnergy = inputEnergy;
    lastOutputEnergy = outputEnergy;

    fft->inverse (spectrum.data(), frame.data());

    const float* tail = frame.data() + (fftSize - 2 * hop);
    for (int i = 0; i < 2 * hop; ++i)
        overlap[(size_t) i] += tail[i] * synthesisWindow[(size_t) i];
    std::copy (overlap.begin(), overlap.begin() + hop, ready.begin());
    std::copy (overlap.begin() + hop, overlap.end(), overlap.begin());
    std::fill (overlap.end() - hop, overlap.end(), 0.0f);
    inputStart += hop;
    if ((size_t) (inputStart + fftSize) > input.size())
    {
        std::copy (input.begin() + inputStart, input.begin() + inputStart + (fftSize - hop), input.begin());
        inputStart = 0;
    }
}

} // namespace vel::denoise
