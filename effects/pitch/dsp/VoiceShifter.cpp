#include "VoiceShifter.h"

#include "ParameterGlide.h"
#include "PitchMarker.h"
#include "PitchTracker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

// Pitch-synchronous overlap-add. The input's pulses are marked (PitchMarker, on the tracked
// period); the output places a grain every period / pitchRatio, each grain the input around the
// nearest mark, so the pulses come faster or slower while each pulse keeps the resonances of the
// vocal tract that shaped it: the formants stay. A grain reads its input formantRatio times faster
// than it plays, which scales the pulse's response in time and moves the formants by that ratio.
//
// A grain starts a crossfade before its mark and lasts until the next grain takes over or one input
// period after its mark, whichever is first; at most two grains sound at once and their weights
// always add up to one where they overlap, so nothing needs normalising and at ratio 1 the output
// is the input exactly. Lowering the pitch leaves gaps after each pulse's response, as a lower
// voice has. Unvoiced sound (no marks) goes through in fixed grains copied one to one, so
// consonants keep their noise instead of buzzing at a grain rate; the formant ratio still applies.
//
// The latency covers the crossfade before a mark plus the wait for the mark itself; the crossfade
// is shortened for the lowest voices to stay within it.
namespace vel::effects
{
namespace
{
constexpr double latencySeconds = 0.012;
constexpr double unvoicedSpacingSeconds = 0.005;
constexpr double shortestCrossfadeSeconds = 0.0015;
constexpr double glideSeconds = 0.005;
constexpr int trackerReadInterval = 32;
// At ratio 1 the grains drift back onto their marks at most this fraction of a period per grain, so
// that after a shift ends the output becomes the plain delayed input again.
constexpr double realignPerGrain = 0.01;

constexpr float minimumPitchRatio = 0.25f, maximumPitchRatio = 4.0f;
constexpr float minimumFormantRatio = 0.5f, maximumFormantRatio = 2.0f;

// Crossfade shapes: amplitude-complementary (sin^2) for grains of the same sound, blending to
// power-complementary (sin) for grains whose content differs, as noise read at another speed does.
struct QuarterSine
{
    static constexpr int size = 512;
    float table[size + 2];

    QuarterSine()
    {
        for (int i = 0; i <= size + 1; ++i)
            table[i] = float (std::sin (0.5 * std::numbers::pi * std::min (1.0, double (i) / size)));
    }

    float operator() (double x) const noexcept
    {
        const double position = std::clamp (x, 0.0, 1.0) * size;
        const int i = int (position);
        const auto t = float (position - i);
        return table[i] + t * (table[i + 1] - table[i]);
    }
};

const QuarterSine quarterSine;

float fadeIn (double x, float power) noexcept
{
    const float s = quarterSine (x);
    return (1.0f - power) * s * s + power * s;
}

struct Grain
{
    bool voiced = false;
    double centre = 0.0; // where its mark lands, on the input's time axis
    double source = 0.0; // the input position of the mark it copies
    double scale = 1.0;  // input samples read per output sample: the formant ratio
    double rise = 1.0;   // fade-in before the centre
    double end = 0.0;    // where its own window reaches zero
    double fall = 1.0;   // length of that fade-out
    float power = 0.0f;  // shape of its fade-in
    double cutStart = std::numeric_limits<double>::infinity(); // where the next grain takes over
    double cutLength = 1.0;
    float cutPower = 0.0f;
    std::int64_t mark = -1; // analysis mark, voiced grains only
    bool endKnown = true;

    float weight (double q) const noexcept
    {
        float w = 1.0f;
        if (q < centre)
        {
            const double x = (q - (centre - rise)) / rise;
            if (x <= 0.0)
                return 0.0f;
            w = fadeIn (x, power);
        }
        if (q > end - fall)
        {
            const double x = (end - q) / fall;
            if (x <= 0.0)
                return 0.0f;
            w = std::min (w, fadeIn (x, 0.0f));
        }
        if (q >= cutStart)
        {
            const double x = (q - cutStart) / cutLength;
            if (x >= 1.0)
                return 0.0f;
            w = std::min (w, fadeIn (1.0 - x, cutPower));
        }
        return w;
    }
};

struct Candidate
{
    double centre;
    double rise;
    std::int64_t snapMark; // a voiced mark the grain must copy, or -1
    bool mayBeVoiced;      // after a voiced grain the nearest mark decides; after an unvoiced one only a snap
};
} // namespace

struct VoiceShifter::State
{
    double sampleRate = 48000.0;
    int latency = 576;
    double unvoicedSpacing = 240.0;
    double shortestCrossfade = 72.0;

    std::vector<float> input[2];
    std::int64_t mask = 0;
    std::int64_t written = 0;

    PitchTracker tracker;
    PitchMarker marker;
    ParameterGlide pitchGlide, formantGlide; // log2 of the ratios
    std::atomic<float> inputFrequency{0.0f};
    double pitchRatio = 1.0, formantRatio = 1.0; // the glides' values, as factors
    bool ratiosCurrent = false;
    float period = 0.0f; // tracked input period in samples, 0 while unvoiced

    Grain previous, current;

    double markSpacing (std::int64_t number) const noexcept
    {
        const auto& mark = marker.getMark (number);
        return marker.hasSuccessor (number) ? marker.getMark (number + 1).position - mark.position
                                            : double (mark.period);
    }

    double crossfadeLimit (double period) const noexcept
    {
        const double lookAhead = std::min (0.25 * period, PitchMarker::maximumLookAheadSeconds * sampleRate);
        return std::max (shortestCrossfade, latency - lookAhead - 0.5 * period);
    }

    bool markKept (std::int64_t number) const noexcept
    {
        return number >= marker.getOldestKept() && number < marker.getNumMarks();
    }

    Candidate nextCandidate (double pitchRatio, double formantRatio) const noexcept;
    std::int64_t chooseMark (double centre, double formantRatio) const noexcept;
    void activate (const Candidate&, double q, double formantRatio) noexcept;
    void schedule (double q, double pitchRatio, double formantRatio) noexcept;
    float read (int channel, double position, std::int64_t newest) const noexcept;
};

Candidate VoiceShifter::State::nextCandidate (double pitchRatio, double formantRatio) const noexcept
{
    if (current.voiced && markKept (current.mark))
    {
        const double spacing = markSpacing (current.mark);
        double centre = current.centre + spacing / pitchRatio;
        if (pitchRatio == 1.0)
            centre -= std::clamp (current.centre - current.source, -realignPerGrain * spacing, realignPerGrain * spacing);
        const double rise = std::min ({spacing / formantRatio, centre - current.centre, crossfadeLimit (spacing)});
        return {centre, std::max (1.0, rise), -1, true};
    }

    // After unvoiced grains, a voiced stretch starts exactly on its first usable mark while the
    // unvoiced grain is still at full weight, so the handover is seamless.
    const double from = current.centre + 0.3 * unvoicedSpacing;
    const double to = current.centre + 1.3 * unvoicedSpacing;
    std::int64_t earliest = -1;
    for (auto number = marker.getNumMarks() - 1; number >= marker.getOldestKept(); --number)
    {
        const double position = marker.getMark (number).position;
        if (position <= from)
            break;
        if (position <= to)
            earliest = number;
    }
    if (earliest < 0)
        return {current.centre + unvoicedSpacing, unvoicedSpacing, -1, false};
    const auto& mark = marker.getMark (earliest);
    const double rise = std::min ({double (mark.period) / formantRatio, mark.position - current.centre,
                                   crossfadeLimit (mark.period)});
    return {mark.position, std::max (1.0, rise), earliest, true};
}

std::int64_t VoiceShifter::State::chooseMark (double centre, double formantRatio) const noexcept
{
    std::int64_t best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (auto number = marker.getNumMarks() - 1; number >= marker.getOldestKept(); --number)
    {
        const auto& mark = marker.getMark (number);
        const double period = mark.period;
        if (mark.position < centre - 2.0 * period)
            break;
        // The grain's last input sample must have arrived by the time it plays.
        const double reach = formantRatio > 1.0 ? (formantRatio - 1.0) * period / formantRatio : 0.0;
        if (mark.position > centre + latency - reach - 3.0)
            continue;
        const double distance = std::abs (mark.position - centre);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = number;
        }
    }
    if (best < 0)
        return -1;
    const auto& mark = marker.getMark (best);
    if (bestDistance <= 0.75 * mark.period)
        return best;
    // The voice goes on but its next mark is not final yet: repeat the newest pulse.
    if (marker.isRunActive (mark.run) && !marker.hasSuccessor (best) && centre - mark.position <= 1.5 * mark.period)
        return best;
    return -1;
}

void VoiceShifter::State::activate (const Candidate& candidate, double q, double formantRatio) noexcept
{
    const auto number = candidate.snapMark >= 0 ? candidate.snapMark
                        : candidate.mayBeVoiced ? chooseMark (candidate.centre, formantRatio)
                                                : -1;
    Grain grain;
    grain.centre = candidate.centre;
    grain.scale = formantRatio;
    grain.rise = std::max (1.0, candidate.centre - q);
    if (number >= 0)
    {
        grain.voiced = true;
        grain.mark = number;
        grain.source = marker.getMark (number).position;
        grain.end = grain.centre + markSpacing (number) / formantRatio;
        grain.endKnown = marker.hasSuccessor (number);
        grain.fall = std::max (1.0, 0.5 * grain.rise);
    }
    else
    {
        grain.source = grain.centre;
        // Full weight until the latest point a voiced grain may take over from it.
        grain.end = grain.centre + 1.5 * unvoicedSpacing;
        grain.fall = 0.2 * unvoicedSpacing;
        grain.power = std::min (1.0f, float (4.0 * std::abs (std::log2 (formantRatio))));
    }
    current.cutStart = grain.centre - grain.rise;
    current.cutLength = grain.rise;
    current.cutPower = grain.power;
    previous = current;
    current = grain;
}

void VoiceShifter::State::schedule (double q, double pitchRatio, double formantRatio) noexcept
{
    // The input period that ends this grain becomes known a little after it starts.
    if (current.voiced && !current.endKnown && markKept (current.mark) && marker.hasSuccessor (current.mark))
    {
        const double end = current.centre + markSpacing (current.mark) / current.scale;
        if (q < std::min (end, current.end) - current.fall)
            current.end = end;
        current.endKnown = true;
    }

    for (int guard = 0; guard < 4; ++guard)
    {
        const auto candidate = nextCandidate (pitchRatio, formantRatio);
        if (q < candidate.centre - candidate.rise)
            return;
        activate (candidate, q, formantRatio);
    }
}

float VoiceShifter::State::read (int channel, double position, std::int64_t newest) const noexcept
{
    const auto size = std::int64_t (input[0].size());
    position = std::clamp (position, double (newest - size + 3), double (newest - 2));
    const auto i = std::int64_t (std::floor (position));
    const auto t = float (position - double (i));
    const float* x = input[channel].data();
    const float x0 = x[(i - 1) & mask], x1 = x[i & mask], x2 = x[(i + 1) & mask], x3 = x[(i + 2) & mask];
    if (t == 0.0f)
        return x1;
    const float c1 = 0.5f * (x2 - x0);
    const float c2 = x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3;
    const float c3 = 0.5f * (x3 - x0) + 1.5f * (x1 - x2);
    return ((c3 * t + c2) * t + c1) * t + x1;
}

VoiceShifter::VoiceShifter() : state (new State()) {}

VoiceShifter::~VoiceShifter()
{
    delete state;
}

void VoiceShifter::prepare (double sampleRate, int maximumBlockSize, int numChannels)
{
    auto& s = *state;
    s.sampleRate = sampleRate;
    (void) numChannels; // both channel histories are kept, so mono and stereo blocks may alternate
    s.latency = int (std::lround (latencySeconds * sampleRate));
    s.unvoicedSpacing = std::round (unvoicedSpacingSeconds * sampleRate);
    s.shortestCrossfade = std::round (shortestCrossfadeSeconds * sampleRate);

    // The oldest sample a grain reads lies about the latency plus three longest periods back.
    size_t size = 1;
    while (size < size_t (0.15 * sampleRate))
        size <<= 1;
    for (auto& channel : s.input)
        channel.assign (size, 0.0f);
    s.mask = std::int64_t (size) - 1;

    s.tracker.prepare (sampleRate);
    s.marker.prepare (sampleRate);
    s.pitchGlide.prepare (sampleRate, glideSeconds);
    s.formantGlide.prepare (sampleRate, glideSeconds);
    (void) maximumBlockSize; // the shifter works sample by sample, whatever the block size
    reset();
}

void VoiceShifter::reset() noexcept
{
    auto& s = *state;
    for (auto& channel : s.input)
        std::fill (channel.begin(), channel.end(), 0.0f);
    s.written = 0;
    s.tracker.reset();
    s.marker.reset();
    s.pitchGlide.snapTo (0.0f);
    s.formantGlide.snapTo (0.0f);
    s.ratiosCurrent = false;
    s.inputFrequency = 0.0f;
    s.period = 0.0f;
    // Start as if an unvoiced grain had just begun before the first output sample.
    s.current = Grain();
    s.current.centre = s.current.source = -double (s.latency);
    s.current.end = s.current.centre + 1.5 * s.unvoicedSpacing;
    s.current.fall = 0.2 * s.unvoicedSpacing;
    s.current.rise = s.unvoicedSpacing;
    s.previous = Grain();
    s.previous.end = -std::numeric_limits<double>::infinity();
}

int VoiceShifter::getLatencySamples() const noexcept
{
    return state->latency;
}

float VoiceShifter::getInputFrequency() const noexcept
{
    return state->inputFrequency.load (std::memory_order_relaxed);
}

void VoiceShifter::process (float* const* channels, int numChannels, int numSamples, float pitchRatio,
                            float formantRatio) noexcept
{
    auto& s = *state;
    if (s.input[0].empty() || numSamples <= 0)
        return;
    const int used = std::clamp (numChannels, 1, 2);
    const bool stereo = used == 2;

    auto safeLog = [] (float ratio, float low, float high)
    { return std::isfinite (ratio) ? std::log2 (std::clamp (ratio, low, high)) : 0.0f; };
    s.pitchGlide.setTarget (safeLog (pitchRatio, minimumPitchRatio, maximumPitchRatio));
    s.formantGlide.setTarget (safeLog (formantRatio, minimumFormantRatio, maximumFormantRatio));
    s.ratiosCurrent = s.ratiosCurrent && !s.pitchGlide.isGliding() && !s.formantGlide.isGliding();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto n = s.written++;
        // The tracker is read on a fixed grid of the stream, so that the output does not depend on
        // the host's block size.
        if (n % trackerReadInterval == 0)
        {
            const float frequency = s.tracker.getFrequency();
            s.inputFrequency.store (frequency, std::memory_order_relaxed);
            s.period = frequency > 0.0f ? float (s.sampleRate / frequency) : 0.0f;
        }
        const float left = channels[0][i];
        const float right = stereo ? channels[1][i] : 0.0f;
        const float mid = stereo ? 0.5f * (left + right) : left;
        s.tracker.push (&mid, 1);
        s.input[0][size_t (n & s.mask)] = left;
        if (stereo)
            s.input[1][size_t (n & s.mask)] = right;
        s.marker.push (mid, n, s.period);

        if (s.pitchGlide.isGliding() || s.formantGlide.isGliding() || !s.ratiosCurrent)
        {
            s.pitchRatio = std::exp2 (double (s.pitchGlide.next()));
            s.formantRatio = std::exp2 (double (s.formantGlide.next()));
            s.ratiosCurrent = !s.pitchGlide.isGliding() && !s.formantGlide.isGliding();
        }
        const double q = double (n - s.latency);
        s.schedule (q, s.pitchRatio, s.formantRatio);

        float outLeft = 0.0f, outRight = 0.0f;
        for (const Grain* grain : {&s.previous, &s.current})
        {
            const float w = grain->weight (q);
            if (w <= 0.0f)
                continue;
            const double position = grain->source + grain->scale * (q - grain->centre);
            outLeft += w * s.read (0, position, n);
            if (stereo)
                outRight += w * s.read (1, position, n);
        }
        channels[0][i] = outLeft;
        if (stereo)
            channels[1][i] = outRight;
    }
}

} // namespace vel::effects
