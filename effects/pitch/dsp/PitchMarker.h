// Places a mark on every glottal pulse of a voiced stretch: the points the shifter cuts its grains
// around. Marks step by the tracked period and are pulled towards the peak of the short-time energy
// near where the next pulse is due, so they stay on the pulses without jittering from one period
// to the next. A mark is final a little after its pulse (at most maximumLookAheadSeconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel::effects
{

class PitchMarker
{
public:
    struct Mark
    {
        double position = 0.0; // absolute input sample index
        float period = 0.0f;   // samples, as tracked when the mark was set
        std::int64_t run = -1; // marks of one voiced stretch share a run
    };

    static constexpr double maximumLookAheadSeconds = 0.002;
    static constexpr int capacity = 64;

    void prepare (double sampleRate);
    void reset() noexcept;

    // One sample of the analysed signal at absolute index `index`, with the period the tracker
    // reports now (0 while unvoiced).
    void push (float sample, std::int64_t index, float period) noexcept;

    // Marks are numbered from 0 in the order they were set; only the newest `capacity` are kept.
    std::int64_t getNumMarks() const noexcept { return numMarks; }
    std::int64_t getOldestKept() const noexcept { return numMarks > capacity ? numMarks - capacity : 0; }
    const Mark& getMark (std::int64_t number) const noexcept { return marks[std::size_t (number % capacity)]; }
    bool isRunActive (std::int64_t run) const noexcept { return active && run == currentRun; }

    // The latest mark of the same run after `number`, if already set.
    bool hasSuccessor (std::int64_t number) const noexcept
    {
        return number + 1 < numMarks && getMark (number + 1).run == getMark (number).run;
    }

private:
    double envelopeAt (std::int64_t index) const noexcept { return envelope[std::size_t (index & mask)]; }
    std::int64_t peakBetween (std::int64_t first, std::int64_t last) const noexcept;
    void addMark (double position, float period) noexcept;

    double sampleRate = 48000.0;
    double smoothing = 0.1;
    double energy = 0.0;
    std::vector<float> envelope;
    std::int64_t mask = 0;
    std::int64_t samplesSeen = 0;
    int maximumLookAhead = 96;

    Mark marks[capacity];
    std::int64_t numMarks = 0;
    std::int64_t currentRun = -1;
    bool active = false;
};

} // namespace vel::effects
