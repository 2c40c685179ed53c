#include "PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vel::effects
{
namespace
{
// The search runs on a copy decimated to about this rate: below 1 kHz nothing is lost, and the lag
// search costs a sixteenth of what it would at 48 kHz.
constexpr double analysisRate = 8000.0;
constexpr double hopSeconds = 0.0025;
// Longer than one period of a 75 Hz voice, so that a low voice's whole period (not only the
// ringing of its first formant inside one pulse) is in the comparison; lower voices are still
// found, compared over most of a period.
constexpr double windowSeconds = 0.014;

// Aperiodicity (YIN's cumulative mean normalised difference) below which a dip counts as the
// period, and the limits for becoming and staying voiced.
constexpr float dipThreshold = 0.2f;
// How far past a candidate period its repetitions are checked; periods shorter than
// formantPeriodSeconds (where the ringing of a first formant lies) are checked over at least two.
constexpr double repeatSeconds = 0.004;
constexpr double formantPeriodSeconds = 0.003;
constexpr float voicedOnset = 0.3f;
constexpr float voicedHold = 0.45f;
// About -76 dBFS RMS: quieter windows are silence whatever their shape.
constexpr float silenceEnergy = 2.5e-8f;

struct Biquad
{
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    void setLowPass (double sampleRate, double frequency, double q)
    {
        const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        const double c = std::cos (w);
        b0 = float ((1.0 - c) / 2.0 / a0);
        b1 = float ((1.0 - c) / a0);
        b2 = b0;
        a1 = float (-2.0 * c / a0);
        a2 = float ((1.0 - alpha) / a0);
    }

    float process (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Sum of squared differences of two runs. Eight running sums let the compiler keep the additions
// in vector lanes; a single sum would be one long chain of dependent additions.
float squaredDistance (const float* a, const float* b, int count) noexcept
{
    float lanes[8] = {};
    int j = 0;
    for (; j + 8 <= count; j += 8)
        for (int k = 0; k < 8; ++k)
        {
            const float d = a[j + k] - b[j + k];
            lanes[k] += d * d;
        }
    float sum = 0.0f;
    for (; j < count; ++j)
        sum += (a[j] - b[j]) * (a[j] - b[j]);
    for (float lane : lanes)
        sum += lane;
    return sum;
}

// The lag of the parabola through three points around a minimum.
double parabolicMinimum (double left, double centre, double right, int at)
{
    const double denominator = left - 2.0 * centre + right;
    const double shift = denominator > 0.0 ? 0.5 * (left - right) / denominator : 0.0;
    return at + std::clamp (shift, -0.5, 0.5);
}
} // namespace

struct PitchTracker::State
{
    double sampleRate = 48000.0;
    int factor = 4;
    Biquad antiAlias[2];
    int decimationPhase = 0;

    // Decimated history: the newest `window` samples compared with the same run up to maxLag
    // earlier. A short window lets a new note show as soon as it has filled the window plus one of
    // its periods.
    int minLag = 12, maxLag = 200, window = 80;
    std::vector<float> coarse, coarseLinear;
    int coarseWrite = 0;
    int coarseFilled = 0;

    // Full-rate history for the final lag.
    std::vector<float> fine, fineLinear;
    int fineWrite = 0;

    std::vector<float> difference, normalised;
    int hop = 30, sinceAnalysis = 0;

    float frequency = 0.0f;
    float confidence = 0.0f;
    double lastLag = 0.0; // decimated lag of the latest voiced estimate, 0 when unvoiced

    void analyse() noexcept;
    int chooseLag() const noexcept;
    bool repeatsAtMultiples (int lag) const noexcept;
    double refineAtFullRate (double coarseLag) noexcept;
};

void PitchTracker::State::analyse() noexcept
{
    const int length = window + maxLag;
    const int size = int (coarse.size());
    for (int i = 0; i < length; ++i)
        coarseLinear[size_t (i)] = coarse[size_t ((coarseWrite - length + i + size) % size)];

    const float* newest = coarseLinear.data() + maxLag;
    float energy = 0.0f;
    for (int j = 0; j < window; ++j)
        energy += newest[j] * newest[j];
    if (energy / float (window) < silenceEnergy)
    {
        frequency = 0.0f;
        confidence = 0.0f;
        lastLag = 0.0;
        return;
    }

    // Difference of the window against itself one lag later, normalised by its running mean so
    // that short lags do not win by default (YIN).
    difference[0] = 0.0f;
    normalised[0] = 1.0f;
    double runningSum = 0.0;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const float sum = squaredDistance (newest, newest - lag, window);
        difference[size_t (lag)] = sum;
        runningSum += sum;
        normalised[size_t (lag)] = runningSum > 0.0 ? float (sum * lag / runningSum) : 1.0f;
    }

    const int lag = chooseLag();
    const float aperiodicity = normalised[size_t (lag)];
    const bool wasVoiced = lastLag > 0.0;
    if (aperiodicity > (wasVoiced ? voicedHold : voicedOnset) || lag <= minLag || lag >= maxLag)
    {
        frequency = 0.0f;
        confidence = std::clamp (1.0f - aperiodicity, 0.0f, 1.0f);
        lastLag = 0.0;
        return;
    }

    const double coarseLag = parabolicMinimum (normalised[size_t (lag - 1)], normalised[size_t (lag)],
                                               normalised[size_t (lag + 1)], lag);
    const double fullLag = refineAtFullRate (coarseLag * factor);
    frequency = float (sampleRate / fullLag);
    confidence = std::clamp (1.0f - aperiodicity, 0.0f, 1.0f);
    lastLag = coarseLag;
}

int PitchTracker::State::chooseLag() const noexcept
{
    auto localMinimumFrom = [this] (int lag)
    {
        while (lag < maxLag && normalised[size_t (lag + 1)] < normalised[size_t (lag)])
            ++lag;
        return lag;
    };

    // The first dip under the threshold: a multiple of the period dips as deep, so the shortest
    // one is the period. It must go on repeating (see repeatsAtMultiples): the ringing of a low
    // voice's first formant dips as deep within one glottal pulse, but not a pulse later.
    int chosen = -1;
    for (int lag = minLag; lag < maxLag; ++lag)
        if (normalised[size_t (lag)] < dipThreshold)
        {
            const int dip = localMinimumFrom (lag);
            if (repeatsAtMultiples (dip))
            {
                chosen = dip;
                break;
            }
            lag = dip;
        }
    if (chosen < 0)
    {
        for (int lag = minLag; lag < maxLag; ++lag)
            if ((chosen < 0 || normalised[size_t (lag)] < normalised[size_t (chosen)]) && repeatsAtMultiples (lag))
                chosen = lag;
        if (chosen < 0)
            chosen = minLag;
    }

    // Octave guard: a jump of an octave away from a voiced estimate must be clearly better than
    // staying, otherwise it is a momentary error (a strong second harmonic, a weak period).
    if (lastLag > 0.0 && std::abs (std::log2 (chosen / lastLag)) > 0.5)
    {
        const int from = std::max (minLag, int (lastLag * 0.92));
        const int to = std::min (maxLag - 1, int (lastLag * 1.08) + 1);
        int stay = from;
        for (int lag = from + 1; lag <= to; ++lag)
            if (normalised[size_t (lag)] < normalised[size_t (stay)])
                stay = lag;
        const float margin = chosen > lastLag ? 0.1f : -0.03f;
        if (stay > from && stay < to && normalised[size_t (stay)] < normalised[size_t (chosen)] + margin
            && normalised[size_t (stay)] < voicedHold)
            chosen = stay;
    }
    return chosen;
}

bool PitchTracker::State::repeatsAtMultiples (int lag) const noexcept
{
    // A period repeats: its multiples dip too, each within a few percent (the voice may glide).
    // Longer lags are taken as they are: checking them two periods back would hold on to the old
    // note after a change for a period longer.
    const int coarseRate = int (std::lround (sampleRate / factor));
    int span = int (std::lround (repeatSeconds * coarseRate));
    if (lag < formantPeriodSeconds * coarseRate)
        span = std::max (span, 2 * lag);
    const int reach = std::min (maxLag - 1, span);
    const float limit = std::max (voicedHold, normalised[size_t (lag)] + 0.2f);
    for (int multiple = 2 * lag; multiple <= reach; multiple += lag)
    {
        const int spread = 1 + int (0.03 * multiple);
        float deepest = normalised[size_t (multiple)];
        for (int l = std::max (minLag, multiple - spread); l <= std::min (maxLag, multiple + spread); ++l)
            deepest = std::min (deepest, normalised[size_t (l)]);
        if (deepest > limit)
            return false;
    }
    return true;
}

double PitchTracker::State::refineAtFullRate (double coarseLag) noexcept
{
    // The decimated lag is good to about a sample of the low rate; the period itself is measured
    // on the newest full-rate samples, where a sample is a few cents at the highest voices.
    const int centre = int (std::lround (coarseLag));
    const int reach = factor + 2 + int (0.03 * coarseLag);
    const int first = std::max (2, centre - reach);
    const int last = centre + reach;
    const int compare = std::max (centre, int (0.005 * sampleRate));
    const int length = compare + last + 1;
    const int size = int (fine.size());
    if (length > size)
        return coarseLag;
    for (int i = 0; i < length; ++i)
        fineLinear[size_t (i)] = fine[size_t ((fineWrite - length + i + size) % size)];

    const float* newest = fineLinear.data() + length - compare;
    auto differenceAt = [newest, compare] (int lag) { return squaredDistance (newest, newest - lag, compare); };

    float best = differenceAt (first);
    int bestLag = first;
    float previous = best, beforeBest = best, afterBest = best;
    for (int lag = first + 1; lag <= last; ++lag)
    {
        const float d = differenceAt (lag);
        if (d < best)
        {
            beforeBest = previous;
            best = d;
            bestLag = lag;
            afterBest = d;
        }
        else if (lag == bestLag + 1)
            afterBest = d;
        previous = d;
    }
    if (bestLag == first || bestLag == last)
        return coarseLag;
    return parabolicMinimum (beforeBest, best, afterBest, bestLag);
}

PitchTracker::PitchTracker() : state (new State()) {}

PitchTracker::~PitchTracker()
{
    delete state;
}

void PitchTracker::prepare (double sampleRate)
{
    auto& s = *state;
    s.sampleRate = sampleRate;
    s.factor = std::max (1, int (std::lround (sampleRate / analysisRate)));
    const double rate = sampleRate / s.factor;
    for (auto& stage : s.antiAlias)
        stage = Biquad();
    // Fourth-order Butterworth at a quarter of the decimated rate.
    s.antiAlias[0].setLowPass (sampleRate, 0.25 * rate, 0.5412);
    s.antiAlias[1].setLowPass (sampleRate, 0.25 * rate, 1.3066);

    s.minLag = std::max (2, int (rate / maximumFrequency));
    s.maxLag = int (std::ceil (rate / minimumFrequency)) + 2;
    s.window = int (std::ceil (rate * windowSeconds));
    s.coarse.assign (size_t (s.window + s.maxLag), 0.0f);
    s.coarseLinear.assign (s.coarse.size(), 0.0f);
    s.difference.assign (size_t (s.maxLag + 2), 0.0f);
    s.normalised.assign (size_t (s.maxLag + 2), 1.0f);
    s.hop = std::max (1, int (std::lround (rate * hopSeconds)));

    const int longest = s.maxLag * s.factor;
    s.fine.assign (size_t (2 * longest + 4 * s.factor + 16 + int (0.005 * sampleRate)), 0.0f);
    s.fineLinear.assign (s.fine.size(), 0.0f);
    reset();
}

void PitchTracker::reset() noexcept
{
    auto& s = *state;
    for (auto& stage : s.antiAlias)
        stage.z1 = stage.z2 = 0.0f;
    std::fill (s.coarse.begin(), s.coarse.end(), 0.0f);
    std::fill (s.fine.begin(), s.fine.end(), 0.0f);
    s.coarseWrite = s.fineWrite = s.coarseFilled = 0;
    s.decimationPhase = s.sinceAnalysis = 0;
    s.frequency = s.confidence = 0.0f;
    s.lastLag = 0.0;
}

void PitchTracker::push (const float* samples, int count) noexcept
{
    auto& s = *state;
    if (s.coarse.empty())
        return;
    const int coarseSize = int (s.coarse.size());
    const int fineSize = int (s.fine.size());
    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        s.fine[size_t (s.fineWrite)] = x;
        s.fineWrite = (s.fineWrite + 1) % fineSize;
        const float filtered = s.antiAlias[1].process (s.antiAlias[0].process (x));
        if (++s.decimationPhase < s.factor)
            continue;
        s.decimationPhase = 0;
        s.coarse[size_t (s.coarseWrite)] = filtered;
        s.coarseWrite = (s.coarseWrite + 1) % coarseSize;
        s.coarseFilled = std::min (s.coarseFilled + 1, coarseSize);
        if (++s.sinceAnalysis >= s.hop && s.coarseFilled == coarseSize)
        {
            s.sinceAnalysis = 0;
            s.analyse();
        }
    }
}

float PitchTracker::getFrequency() const noexcept
{
    return state->frequency;
}

float PitchTracker::getConfidence() const noexcept
{
    return state->confidence;
}

int PitchTracker::getDelaySamples() const noexcept
{
    // An estimate compares the newest window with the one a period earlier: it describes the
    // middle of both. While unvoiced, the longest period is assumed.
    const double lag = state->lastLag > 0.0 ? state->lastLag : double (state->maxLag);
    return int (std::lround ((state->window + lag) * state->factor / 2.0));
}

} // namespace vel::effects
