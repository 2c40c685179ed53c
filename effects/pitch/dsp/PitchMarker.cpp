#include "PitchMarker.h"

#include <algorithm>
#include <cmath>

namespace vel::effects
{
namespace
{
// How far a new mark moves from where the period predicts it towards the energy peak: enough to
// follow the pulses through vibrato, little enough that a single misplaced peak barely shows.
constexpr double phaseCorrection = 0.35;
// The energy envelope's time constant: short against the shortest period (1 ms).
constexpr double envelopeSeconds = 0.00025;
} // namespace

void PitchMarker::prepare (double rate)
{
    sampleRate = rate;
    smoothing = 1.0 - std::exp (-1.0 / (envelopeSeconds * rate));
    maximumLookAhead = std::max (1, int (maximumLookAheadSeconds * rate));
    // Enough history to search the longest period behind the look-ahead, with room to spare.
    size_t size = 1;
    while (size < size_t (0.05 * rate))
        size <<= 1;
    envelope.assign (size, 0.0f);
    mask = std::int64_t (size) - 1;
    reset();
}

void PitchMarker::reset() noexcept
{
    std::fill (envelope.begin(), envelope.end(), 0.0f);
    energy = 0.0;
    samplesSeen = 0;
    numMarks = 0;
    currentRun = -1;
    active = false;
}

std::int64_t PitchMarker::peakBetween (std::int64_t first, std::int64_t last) const noexcept
{
    std::int64_t best = last;
    for (std::int64_t i = last - 1; i >= first; --i)
        if (envelopeAt (i) > envelopeAt (best))
            best = i;
    return best;
}

void PitchMarker::addMark (double position, float period) noexcept
{
    marks[size_t (numMarks % capacity)] = {position, period, currentRun};
    ++numMarks;
}

void PitchMarker::push (float sample, std::int64_t index, float period) noexcept
{
    if (envelope.empty())
        return;
    energy += smoothing * (double (sample) * sample - energy);
    envelope[size_t (index & mask)] = float (energy);
    ++samplesSeen;

    if (period <= 0.0f || period * 1.5 >= double (envelope.size()))
    {
        active = false;
        return;
    }

    const int lookAhead = std::min (maximumLookAhead, int (0.25f * period));
    if (!active)
    {
        // A new voiced stretch: its first mark goes on the strongest pulse of the last period.
        if (samplesSeen < std::int64_t (period) + lookAhead + 1)
            return;
        ++currentRun;
        active = true;
        const auto last = index - lookAhead;
        addMark (double (peakBetween (last - std::int64_t (period) + 1, last)), period);
        return;
    }

    const auto& previous = getMark (numMarks - 1);
    const double predicted = previous.position + period;
    if (double (index) < predicted + lookAhead)
        return;
    const auto first = std::int64_t (std::ceil (predicted - 0.25 * period));
    const auto last = std::min (index, std::int64_t (std::floor (predicted + lookAhead)));
    const auto peak = peakBetween (std::max (first, index - mask), last);
    addMark (predicted + phaseCorrection * (double (peak) - predicted), period);
}

} // namespace vel::effects
