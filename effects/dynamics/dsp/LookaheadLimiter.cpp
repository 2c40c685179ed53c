/*
 * Implements the limiter declared alongside. prepare sizes the delay lines and window buffers from
 * the rate. process runs once per frame: it takes the frame's peak, finds the gain that peak needs
 * under the gliding ceiling, and delays the audio so that gain arrives in time. Call setRelease
 * after prepare, because its coefficient uses the stored rate.
 */
#include "LookaheadLimiter.h"

#include "TimeConstant.h"

#include <algorithm>
#include <cmath>

namespace vel::effects
{
namespace
{
// Aims a hair under the ceiling so rounding the product to float cannot land above it.
constexpr double headroom = 1.0 - 1.0e-6;
} // namespace

int LookaheadLimiter::prepare (double rate, double glideSeconds)
{
    sampleRate = rate;
    // At 48 kHz, 0.003 s gives 144 samples of delay and a 145-sample window; the floor of one
    // keeps the modulo in process defined.
    delay = std::max (1, int (std::lround (lookaheadSeconds * rate)));
    window = delay + 1;
    ceiling.prepare (rate, glideSeconds);
    for (auto& line : delayed)
        line.assign (size_t (delay), 0.0f);
    // The queue holds at most window + 1 entries, the count reached just after a push and before
    // the expiry pop.
    queueTimes.assign (size_t (window + 1), 0);
    queueGains.assign (size_t (window + 1), 1.0);
    averaged.assign (size_t (window), 1.0);
    reset();
    return delay;
}

void LookaheadLimiter::reset() noexcept
{
    for (auto& line : delayed)
        std::fill (line.begin(), line.end(), 0.0f);
    delayPosition = 0;
    queueHead = queueSize = 0;
    now = 0;
    released = 1.0;
    std::fill (averaged.begin(), averaged.end(), 1.0);
    averagePosition = 0;
    averageSum = double (window);
    lastGain = 1.0;
    snap();
}

void LookaheadLimiter::snap() noexcept
{
    ceiling.snapTo (ceiling.getTarget());
}

void LookaheadLimiter::setRelease (float releaseMs) noexcept
{
    releaseCoefficient = onePoleCoefficient (releaseMs, sampleRate);
}

void LookaheadLimiter::process (float* frame, int numChannels) noexcept
{
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        peak = std::max (peak, std::abs (frame[c]));
    const double limit = std::pow (10.0, double (ceiling.next()) / 20.0) * headroom;
    const double needed = peak > limit ? limit / peak : 1.0;

    // Running minimum of the needed gain over the window.
    const int capacity = int (queueTimes.size());
    // Entries no smaller than the new need can never be the minimum again, so they leave from the
    // tail; gains rise from head to tail.
    while (queueSize > 0 && queueGains[size_t ((queueHead + queueSize - 1) % capacity)] >= needed)
        --queueSize;
    const int tail = (queueHead + queueSize) % capacity;
    queueTimes[size_t (tail)] = now;
    queueGains[size_t (tail)] = needed;
    ++queueSize;
    // Only the head can expire, at most one per sample, since times are unique.
    if (queueTimes[size_t (queueHead)] <= now - window)
    {
        queueHead = (queueHead + 1) % capacity;
        --queueSize;
    }
    const double held = queueGains[size_t (queueHead)];
    ++now;

    // A deeper need takes hold at once; a shallower one is approached by the one-pole release.
    released = held < released ? held : held + releaseCoefficient * (released - held);

    averageSum += released - averaged[size_t (averagePosition)];
    averaged[size_t (averagePosition)] = released;
    averagePosition = (averagePosition + 1) % window;
    // The running sum drifts by rounding; when nothing is being limited it is exact again.
    if (released == 1.0 && averageSum > window - 1.0e-9)
        averageSum = double (window);
    lastGain = std::min (1.0, averageSum / window);

    for (int c = 0; c < numChannels; ++c)
    {
        auto& line = delayed[c];
        const float out = line[size_t (delayPosition)];
        line[size_t (delayPosition)] = frame[c];
        frame[c] = float (out * lastGain);
    }
    delayPosition = (delayPosition + 1) % delay;
}

} // namespace vel::effects
