/*
 * Signal builders and measures for the space tests, each a free function over plain float vectors
 * with no shared state. decaySeconds and roughness reduce a rendered signal to one number for
 * tests to compare against limits, and bandPass isolates a band of a response before decaySeconds
 * measures it. steadyTone and phrase build inputs whose own starts and note edges are faded, so
 * that any click or step the measures find comes from the processing.
 */
#include "SpaceMeasures.h"

#include "VoiceSignals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects::test
{

double decaySeconds (const std::vector<float>& response, double sampleRate, double fromDb, double toDb)
{
    // curve[n] holds the energy from sample n to the end; the extra element stays 0, so the last
    // sample's sum is just its own square.
    std::vector<double> curve (response.size() + 1, 0.0);
    for (size_t n = response.size(); n-- > 0;)
        curve[n] = curve[n + 1] + double (response[n]) * response[n];
    // An all-zero or empty response has no decay to measure.
    if (curve[0] <= 0.0)
        return 0.0;

    // Least squares line through the curve (dB) over the stretch between the two levels.
    double sumT = 0.0, sumY = 0.0, sumTT = 0.0, sumTY = 0.0;
    int count = 0;
    bool reachedEnd = false;
    for (size_t n = 0; n < response.size(); ++n)
    {
        // The 1e-30 keeps the logarithm finite once the remaining energy reaches zero.
        const double db = 10.0 * std::log10 (curve[n] / curve[0] + 1e-30);
        if (db > fromDb)
            continue;
        // The fit ends at the first sample below toDb; a curve that never gets there returns 0.
        if (db < toDb)
        {
            reachedEnd = true;
            break;
        }
        const double t = double (n) / sampleRate;
        sumT += t;
        sumY += db;
        sumTT += t * t;
        sumTY += t * db;
        ++count;
    }
    if (!reachedEnd || count < 2)
        return 0.0;
    const double slope = (count * sumTY - sumT * sumY) / (count * sumTT - sumT * sumT);
    // The slope is in dB per second: -20 dB/s gives 3 s to fall 60 dB. A flat or rising fit
    // returns 0.
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

std::vector<float> steadyTone (double sampleRate, double seconds, double hz, float level)
{
    std::vector<float> tone (size_t (seconds * sampleRate));
    const double fadeIn = 0.02 * sampleRate;
    for (size_t n = 0; n < tone.size(); ++n)
    {
        // A raised-cosine fade from 0 to 1 over the first 20 ms.
        const double fade = n < fadeIn ? 0.5 - 0.5 * std::cos (std::numbers::pi * n / fadeIn) : 1.0;
        tone[n] = float (level * fade * std::sin (2.0 * std::numbers::pi * hz * n / sampleRate));
    }
    return tone;
}

std::vector<float> phrase (double sampleRate, double seconds, float peakLevel)
{
    const double notes[] = {196.0, 220.0, 247.0, 196.0, 294.0, 262.0, 220.0, 175.0};
    const int noteLength = int (0.25 * sampleRate), edge = int (0.02 * sampleRate);
    std::vector<float> out (size_t (seconds * sampleRate), 0.0f);
    // Notes of 0.25 s cycle through the eight pitches: 4 s plays the melody twice, and a length
    // that is not a multiple of 0.25 s cuts the last note short.
    for (int start = 0, k = 0; start < int (out.size()); start += noteLength, ++k)
    {
        const auto note = vowel (sampleRate, 0.25, notes[k % 8], adultVowel(), 1.0f);
        for (int n = 0; n < noteLength && start + n < int (out.size()); ++n)
        {
            // Distance to the nearer end of the note, so each note fades in and out over 20 ms.
            const int fromEdge = std::min (n, noteLength - 1 - n);
            const double fade = fromEdge < edge ? 0.5 - 0.5 * std::cos (std::numbers::pi * fromEdge / edge) : 1.0;
            out[size_t (start + n)] = float (note[size_t (n)] * fade);
        }
    }
    // The phrase is scaled so its largest sample equals peakLevel exactly.
    const double peak = peakOf (out);
    for (auto& s : out)
        s = float (s * peakLevel / peak);
    return out;
}

std::vector<float> bandPass (const std::vector<float>& signal, double sampleRate, double centreHz, double q)
{
    const double w = 2.0 * std::numbers::pi * centreHz / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    // These are band-pass biquad coefficients normalised by a0; the x1 coefficient is zero, which
    // is why x1 appears only in the history shift. The filter starts from rest.
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<float> out (signal.size());
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (size_t n = 0; n < signal.size(); ++n)
    {
        const double x = signal[n];
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[n] = float (y);
    }
    return out;
}

double roughness (const std::vector<float>& signal, int from)
{
    double peak = 0.0, step = 0.0;
    // Starting at sample 2 or later keeps signal[n - 2] in range. For a sine of amplitude A, the
    // largest second difference is about A (2 pi f / fs)^2, so the ratio is independent of the
    // level.
    for (size_t n = size_t (std::max (2, from)); n < signal.size(); ++n)
    {
        peak = std::max (peak, double (std::abs (signal[n])));
        step = std::max (step, std::abs (double (signal[n]) - 2.0 * signal[n - 1] + signal[n - 2]));
    }
    return peak > 0.0 ? step / peak : 0.0;
}

} // namespace vel::effects::test
