/*
 * Runs each channel through a cascade of numBands biquads whose gains come from
 * GraphicEqDesign::solve, and glides between designs so that gain changes are smooth. setTargets
 * solves the new goal gains and sets per-sample gain steps. process then spends the glide in
 * chunks of at most coefficientStride samples through processGliding, which designs coefficients
 * at each chunk's end and interpolates toward them sample by sample, and it finishes the block
 * with processFixed. Once the goal is flat, the glide is over and every state has decayed below
 * settledState, process returns without touching the samples.
 */
#include "GraphicEq.h"

#include <algorithm>
#include <cmath>

namespace vel::eq
{

namespace
{
// Below this every filter state is inaudible: switching to the bypass then cannot be heard.
constexpr double settledState = 1.0e-9;

// Transposed direct form II: the output needs only the first state, then both states are updated
// from this input and output, so s must persist per channel and band from call to call.
inline double tick (const BiquadCoefficients& c, double (&s)[2], double x)
{
    const double y = c.b0 * x + s[0];
    s[0] = c.b1 * x - c.a1 * y + s[1];
    s[1] = c.b2 * x - c.a2 * y;
    return y;
}
} // namespace

// The design is built in the initialiser because it is a member without default state of its own;
// prepare then rebuilds it along with every other rate-dependent value.
GraphicEq::GraphicEq (double sampleRate) : design (sampleRate)
{
    prepare (sampleRate);
}

void GraphicEq::prepare (double sampleRate)
{
    design = GraphicEqDesign (sampleRate);
    // At 48 kHz this is lround(0.02 × 48000) = 960 samples, or 60 chunks of 16; the max keeps it
    // at least 1, so setTargets never divides by zero.
    glideSamples = std::max (1, int (std::lround (glideSeconds * sampleRate)));
    // Solving against the stored targets keeps the slider settings across a rate change.
    design.solve (targets, goalGains);
    // solve writes exact zeros for a flat or all-inactive target, so the exact comparison detects
    // it.
    goalIsFlat = std::all_of (goalGains.begin(), goalGains.end(), [] (double g) { return g == 0.0; });
    jumpToGoal();
    reset();
}

void GraphicEq::reset()
{
    for (auto& channel : state)
        for (auto& s : channel)
            s[0] = s[1] = 0.0;
}

void GraphicEq::jumpToGoal()
{
    currentGains = goalGains;
    glideRemaining = 0;
    for (int band = 0; band < numBands; ++band)
        coeffs[band] = design.coefficients (band, currentGains[band]);
}

// Steps are taken from currentGains, not from the previous goal, so a change mid-glide continues
// from the filters' present gains; for example, 0 to 6 dB over 960 samples is 0.00625 dB per
// sample.
void GraphicEq::setTargets (const BandGains& gainsDb)
{
    // An identical setting returns here so that it does not restart a glide already under way.
    if (gainsDb == targets)
        return;
    targets = gainsDb;
    design.solve (targets, goalGains);
    goalIsFlat = std::all_of (goalGains.begin(), goalGains.end(), [] (double g) { return g == 0.0; });
    for (int band = 0; band < numBands; ++band)
        gainSteps[band] = (goalGains[band] - currentGains[band]) / glideSamples;
    glideRemaining = glideSamples;
}

bool GraphicEq::canBypass() const
{
    // A glide toward flat must end first, because the filters still colour the sound until it
    // does.
    if (!goalIsFlat || glideRemaining > 0)
        return false;
    for (const auto& channel : state)
        for (const auto& s : channel)
            if (std::abs (s[0]) > settledState || std::abs (s[1]) > settledState)
                return false;
    return true;
}

void GraphicEq::process (float* const* channels, int numChannels, int numSamples)
{
    // Channels past maxChannels have no state slot and are left as they are.
    numChannels = std::min (numChannels, maxChannels);
    int done = 0;
    while (done < numSamples && glideRemaining > 0)
    {
        // A glide that ends mid-block leaves done short of numSamples, and the rest of the block
        // runs below with the final coefficients.
        const int chunk = std::min ({coefficientStride, glideRemaining, numSamples - done});
        float* at[maxChannels]{};
        for (int ch = 0; ch < numChannels; ++ch)
            at[ch] = channels[ch] + done;
        processGliding (at, numChannels, chunk);
        done += chunk;
    }
    if (done == numSamples)
        return;

    // Zeroing the leftover tiny states means a later non-flat setting starts from silence.
    if (canBypass())
    {
        reset();
        return;
    }
    float* at[maxChannels]{};
    for (int ch = 0; ch < numChannels; ++ch)
        at[ch] = channels[ch] + done;
    processFixed (at, numChannels, numSamples - done);
}

void GraphicEq::processFixed (float* const* channels, int numChannels, int numSamples)
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* samples = channels[ch];
        auto& s = state[ch];
        for (int i = 0; i < numSamples; ++i)
        {
            double x = samples[i];
            for (int band = 0; band < numBands; ++band)
                x = tick (coeffs[band], s[band], x);
            samples[i] = float (x);
        }
    }
}

void GraphicEq::processGliding (float* const* channels, int numChannels, int numSamples)
{
    // The last chunk snaps to goalGains, so the accumulated steps cannot leave a rounding residue.
    glideRemaining -= numSamples;
    if (glideRemaining == 0)
        currentGains = goalGains;
    else
        for (int band = 0; band < numBands; ++band)
            currentGains[band] += gainSteps[band] * numSamples;

    BiquadCoefficients start[numBands], step[numBands];
    // process never passes an empty chunk, so this division is defined.
    const double perSample = 1.0 / numSamples;
    for (int band = 0; band < numBands; ++band)
    {
        const auto end = design.coefficients (band, currentGains[band]);
        start[band] = coeffs[band];
        step[band] = {(end.b0 - start[band].b0) * perSample, (end.b1 - start[band].b1) * perSample,
                      (end.b2 - start[band].b2) * perSample, (end.a1 - start[band].a1) * perSample,
                      (end.a2 - start[band].a2) * perSample};
        // Stored now, so that the next chunk or processFixed starts exactly where this ramp ends.
        coeffs[band] = end;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* samples = channels[ch];
        auto& s = state[ch];
        BiquadCoefficients c[numBands];
        // Every channel starts the ramp from the same coefficients, so the channels stay matched.
        std::copy (start, start + numBands, c);
        for (int i = 0; i < numSamples; ++i)
        {
            double x = samples[i];
            for (int band = 0; band < numBands; ++band)
            {
                auto& cb = c[band];
                // Stepping before tick makes sample i use start + (i+1)·step, so the last sample
                // reaches the end coefficients stored above.
                cb.b0 += step[band].b0;
                cb.b1 += step[band].b1;
                cb.b2 += step[band].b2;
                cb.a1 += step[band].a1;
                cb.a2 += step[band].a2;
                x = tick (cb, s[band], x);
            }
            samples[i] = float (x);
        }
    }
}

} // namespace vel::eq
