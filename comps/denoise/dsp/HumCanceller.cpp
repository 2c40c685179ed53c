// Runs on the audio thread inside VoiceDenoiser::process(): allocates nothing, takes no lock.
#include "HumCanceller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vel::denoise
{
namespace
{
constexpr double mainsFrequencies[] = {50.0, 60.0};
// Time constant of the learnt waveform. Mains hum keeps its shape for seconds but its level
// follows the load, and the waveform is learnt only in the pauses: a third of a second of them is
// enough to learn it (the quality benchmark's tuning part gained most between 0.25 and 0.35 s).
constexpr double learnSeconds = 0.3;
// Smoothing of the correlation and power statistics that decide how much is taken out.
constexpr double statsSeconds = 0.25;
// How fast the share taken out follows its target.
constexpr double weightSeconds = 0.1;
// Correlation of the learnt waveform with the incoming samples, as a share of their power, from
// which on the waveform is trusted, and where it is trusted fully. Speech alone and with white,
// pink or brown noise, a fan, babble or typing stays below 0.04 on the quality benchmark's tuning
// part (their past is no guide to their next period); hum with speech reaches 0.99.
constexpr float trustFrom = 0.05f;
constexpr float trustFully = 0.1f;
constexpr float tiny = 1.0e-20f;

// The total of eight partial sums, which are cleared.
float takeSum (float (&sums)[8]) noexcept
{
    float total = 0.0f;
    for (float& v : sums)
    {
        total += v;
        v = 0.0f;
    }
    return total;
}
} // namespace

void HumCanceller::prepare (double sampleRate, double frameRate, int silenceSamples)
{
    waveforms.clear();
    for (double mains : mainsFrequencies)
    {
        // Only a whole number of samples per period repeats exactly; at other rates the
        // spectral stage alone deals with the hum.
        const double period = sampleRate / mains;
        if (std::abs (period - std::round (period)) > 1.0e-9 * period || period < 2.0)
            continue;
        Waveform w;
        w.mainsHz = mains;
        w.period = (int) std::lround (period);
        w.learnRate = (float) (1.0 - std::exp (-1.0 / (learnSeconds * mains)));
        w.shape.assign ((size_t) w.period, 0.0f);
        waveforms.push_back (std::move (w));
    }
    silenceLimit = std::max (1, silenceSamples);
    statsAlpha = (float) std::exp (-1.0 / (statsSeconds * frameRate));
    weightAlpha = (float) std::exp (-1.0 / (weightSeconds * frameRate));
    reset();
}

void HumCanceller::reset()
{
    for (auto& w : waveforms)
    {
        std::fill (w.shape.begin(), w.shape.end(), 0.0f);
        w.index = 0;
        std::fill (std::begin (w.shapeSums), std::end (w.shapeSums), 0.0f);
        std::fill (std::begin (w.crossSums), std::end (w.crossSums), 0.0f);
        w.shapePower = w.crossPower = 0.0f;
    }
    active = 0;
    zerosInRow = 0;
    samplesSinceUpdate = 0;
    std::fill (std::begin (inputSums), std::end (inputSums), 0.0f);
    lastTake = 0.0f;
    inputPower = 0.0f;
    lastInput = lastLeft = 0.0f;
    currentWeight = 0.0f;
}

float HumCanceller::removedDb() const noexcept
{
    return lastInput > tiny ? 10.0f * std::log10 (lastInput / std::max (lastLeft, tiny * lastInput)) : 0.0f;
}

double HumCanceller::mainsHz() const noexcept
{
    return waveforms.empty() ? 0.0 : waveforms[(size_t) active].mainsHz;
}

namespace
{
// One stretch of samples that stays within a period of the waveform t. Each sum is kept in eight
// partial sums, the one a sample goes to fixed by its place in the hop (slot), so the additions
// happen in the same order however the host cuts its blocks (the output must not depend on that),
// and the middle loop, where the slots line up, vectorises. What is not needed is not done: the
// waveform learns only when rate > 0, the samples lose take times the waveform only when take > 0
// and the input's power is summed only for the waveform in use.
template <bool Learn, bool Subtract, bool SumInput>
void runStretch (float* __restrict t, float* __restrict x, int n, int slot, float rate, float take,
                 float* __restrict shapeSums, float* __restrict crossSums, float* __restrict inputSums) noexcept
{
    // Local copies, which the compiler keeps in registers.
    float shape[8], cross[8], in[8] = {};
    std::copy (shapeSums, shapeSums + 8, shape);
    std::copy (crossSums, crossSums + 8, cross);
    if constexpr (SumInput)
        std::copy (inputSums, inputSums + 8, in);
    auto one = [&] (int k, int j)
    {
        const float s = x[k];
        const float before = t[k];
        shape[j] += before * before;
        cross[j] += before * s;
        if constexpr (Learn)
            t[k] = before + rate * (s - before);
        if constexpr (SumInput)
            in[j] += s * s;
        if constexpr (Subtract)
            x[k] = s - take * before;
    };
    int k = 0;
    for (; k < n && ((slot + k) & 7) != 0; ++k)
        one (k, (slot + k) & 7);
    for (; k + 8 <= n; k += 8)
        for (int half = 0; half < 8; half += 4)
        {
            // Four slots at once in the compiler's vector type, which every target has.
            using Four = float __attribute__ ((vector_size (16)));
            Four s, before, sh, cr, sq;
            std::memcpy (&s, x + k + half, sizeof (Four));
            std::memcpy (&before, t + k + half, sizeof (Four));
            std::memcpy (&sh, shape + half, sizeof (Four));
            std::memcpy (&cr, cross + half, sizeof (Four));
            sh += before * before;
            cr += before * s;
            std::memcpy (shape + half, &sh, sizeof (Four));
            std::memcpy (cross + half, &cr, sizeof (Four));
            if constexpr (Learn)
            {
                const Four learnt = before + rate * (s - before);
                std::memcpy (t + k + half, &learnt, sizeof (Four));
            }
            if constexpr (SumInput)
            {
                std::memcpy (&sq, in + half, sizeof (Four));
                sq += s * s;
                std::memcpy (in + half, &sq, sizeof (Four));
            }
            if constexpr (Subtract)
            {
                const Four y = s - take * before;
                std::memcpy (x + k + half, &y, sizeof (Four));
            }
        }
    for (; k < n; ++k)
        one (k, (slot + k) & 7);

    std::copy (shape, shape + 8, shapeSums);
    std::copy (cross, cross + 8, crossSums);
    if constexpr (SumInput)
        std::copy (in, in + 8, inputSums);
}

template <bool Learn>
void runStretch (float* t, float* x, int n, int slot, float rate, float take, float* shapeSums, float* crossSums,
                 float* inputSums) noexcept
{
    if (inputSums == nullptr)
        runStretch<Learn, false, false> (t, x, n, slot, rate, 0.0f, shapeSums, crossSums, nullptr);
    else if (take > 0.0f)
        runStretch<Learn, true, true> (t, x, n, slot, rate, take, shapeSums, crossSums, inputSums);
    else
        runStretch<Learn, false, true> (t, x, n, slot, rate, 0.0f, shapeSums, crossSums, inputSums);
}
} // namespace

void HumCanceller::runWaveform (Waveform& w, float* samples, int numSamples, float learning, float take,
                                bool isActive) noexcept
{
    const float rate = learning * w.learnRate;
    float* inputSumsOrNone = isActive ? inputSums : nullptr;
    int i = 0;
    while (i < numSamples)
    {
        // Up to the end of the period, so the inner loops need no wrap-around.
        const int run = std::min (numSamples - i, w.period - w.index);
        const int slot = (samplesSinceUpdate + i) & 7;
        float* t = w.shape.data() + w.index;
        if (rate > 0.0f)
            runStretch<true> (t, samples + i, run, slot, rate, take, w.shapeSums, w.crossSums, inputSumsOrNone);
        else
            runStretch<false> (t, samples + i, run, slot, rate, take, w.shapeSums, w.crossSums, inputSumsOrNone);
        i += run;
        w.index += run;
        if (w.index == w.period)
            w.index = 0;
    }
}

void HumCanceller::process (float* samples, int numSamples, float depth, float learning) noexcept
{
    if (waveforms.empty() || numSamples <= 0)
        return;

    int done = 0;
    while (done < numSamples)
    {
        // Pieces no longer than the silence limit, so that a run of zeros long enough to clear the
        // state can only be one carried over from before plus this piece's leading zeros.
        float* x = samples + done;
        int n = std::min (numSamples - done, silenceLimit);
        int leading = 0;
        while (leading < n && x[leading] == 0.0f)
            ++leading;
        int trailing = 0;
        while (trailing < n && x[n - 1 - trailing] == 0.0f)
            ++trailing;
        // The state is cleared right after the sample that completes the run, so that skipping
        // silence and processing it leave the same state.
        const bool clearAfter = zerosInRow < silenceLimit && zerosInRow + leading >= silenceLimit;
        if (clearAfter)
            n = silenceLimit - zerosInRow;

        // The others learn from the samples as they came in; the one in use changes them last.
        const float take = std::clamp (depth, 0.0f, 1.0f) * currentWeight;
        lastTake = take;
        for (size_t w = 0; w < waveforms.size(); ++w)
            if ((int) w != active)
                runWaveform (waveforms[w], x, n, learning, 0.0f, false);
        runWaveform (waveforms[(size_t) active], x, n, learning, take, true);
        samplesSinceUpdate += n;
        done += n;

        if (clearAfter)
        {
            reset();
            zerosInRow = silenceLimit;
        }
        else
            zerosInRow = leading == n ? std::min (zerosInRow + n, silenceLimit) : trailing;
    }
}

void HumCanceller::update() noexcept
{
    if (waveforms.empty() || samplesSinceUpdate == 0)
        return;

    const float count = (float) samplesSinceUpdate;
    const float sumInput = takeSum (inputSums);
    const float a = statsAlpha;
    inputPower = a * inputPower + (1.0f - a) * sumInput / count;
    for (size_t w = 0; w < waveforms.size(); ++w)
    {
        auto& waveform = waveforms[w];
        const float sumShape = takeSum (waveform.shapeSums);
        const float sumCross = takeSum (waveform.crossSums);
        if ((int) w == active)
        {
            // sum (x - take w)^2 = sum x^2 - 2 take sum x w + take^2 sum w^2
            lastInput = sumInput;
            lastLeft = sumInput - 2.0f * lastTake * sumCross + lastTake * lastTake * sumShape;
        }
        waveform.shapePower = a * waveform.shapePower + (1.0f - a) * sumShape / count;
        waveform.crossPower = a * waveform.crossPower + (1.0f - a) * sumCross / count;
    }
    samplesSinceUpdate = 0;

    for (size_t w = 0; w < waveforms.size(); ++w)
        if (waveforms[w].crossPower > waveforms[(size_t) active].crossPower)
            active = (int) w;
    const auto& chosen = waveforms[(size_t) active];

    // The share of the incoming power that repeats, and the share of the learnt waveform that
    // does: what is left of it is what the waveform picked up from everything else.
    const float repeating = std::max (chosen.crossPower, 0.0f);
    const float trust =
        std::clamp ((repeating / std::max (inputPower, tiny) - trustFrom) / (trustFully - trustFrom), 0.0f, 1.0f);
    const float explained = std::min (1.0f, repeating / std::max (chosen.shapePower, tiny));
    currentWeight = weightAlpha * currentWeight + (1.0f - weightAlpha) * trust * explained;
}

} // namespace vel::denoise
