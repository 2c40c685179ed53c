/*
 * Drives a plug-in and measures it for the equaliser tests. setSliders turns dB into normalised
 * parameter values. impulseResponse feeds silence and then a unit impulse through processInBlocks
 * in 512-sample blocks, and magnitudeDb evaluates that response at one frequency. The noise and
 * sine generators and the second-difference measure feed the transparency and click tests.
 */
#include "EqSignals.h"

#include "PluginHost.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace vel::plugintest
{

void setSliders (juce::AudioPluginInstance& plugin, const eq::BandGains& gainsDb)
{
    const auto& parameters = plugin.getParameters();
    for (int band = 0; band < eq::numBands; ++band)
        parameters[band]->setValue (float (eq::dbToNormalised (gainsDb[size_t (band)])));
}

std::vector<std::vector<float>> impulseResponse (juce::AudioPluginInstance& plugin, double sampleRate, double seconds)
{
    // A tenth of a second of silence lets a parameter change finish before the impulse arrives.
    std::vector<std::vector<float>> settle (2, std::vector<float> (size_t (0.1 * sampleRate)));
    processInBlocks (plugin, settle, 512);

    std::vector<std::vector<float>> response (2, std::vector<float> (size_t (seconds * sampleRate)));
    // Unit impulse at sample 0 on both channels, so the processed buffer is the impulse response.
    response[0][0] = response[1][0] = 1.0f;
    processInBlocks (plugin, response, 512);
    return response;
}

double magnitudeDb (const std::vector<float>& response, double frequencyHz, double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    // sum accumulates response[n]·e^(−jwn), the phasor stepping by this rotation once per sample.
    const std::complex<double> rotation (std::cos (w), -std::sin (w));
    std::complex<double> phasor (1.0, 0.0), sum (0.0, 0.0);
    for (size_t n = 0; n < response.size(); ++n)
    {
        sum += double (response[n]) * phasor;
        phasor *= rotation;
        // Renormalises at n = 0, 1024, 2048, … so rounding in the repeated multiplications cannot
        // drift the phasor's magnitude away from 1 over a long response.
        if ((n & 1023) == 0)
            phasor /= std::abs (phasor);
    }
    // A sum of exactly zero gives minus infinity.
    return 20.0 * std::log10 (std::abs (sum));
}

std::vector<float> whiteNoise (int samples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> x (static_cast<size_t> (samples));
    for (auto& v : x)
        v = uniform (rng);
    return x;
}

std::vector<float> sine (int samples, double frequencyHz, double sampleRate, float amplitude)
{
    std::vector<float> x (static_cast<size_t> (samples));
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = amplitude * float (std::sin (2.0 * std::numbers::pi * frequencyHz * double (n) / sampleRate));
    return x;
}

float largestSecondDifference (const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;
    // Starting at 2 keeps n - 2 inside the vector; to must not exceed x.size().
    for (size_t n = std::max<size_t> (from, 2); n < to; ++n)
        largest = std::max (largest, std::abs (x[n] - 2.0f * x[n - 1] + x[n - 2]));
    return largest;
}

} // namespace vel::plugintest
