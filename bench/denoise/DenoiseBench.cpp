// CPU of the noise reducer per 512-sample block at 48 kHz, the application's block size.
#include "VoiceDenoiser.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
void denoiseBlock (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    vel::denoise::VoiceDenoiser denoiser;
    vel::denoise::DenoiseSettings settings;
    settings.threshold = 0.8f;
    settings.strength = 0.8f;
    denoiser.setSettings (settings);
    denoiser.prepare (rate);

    // Four seconds of noise with a voice-like tone burst pattern, cycled.
    std::mt19937 rng (1);
    std::normal_distribution<float> gauss (0.0f, 0.01f);
    std::vector<float> source ((size_t) rate * 4);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = gauss (rng) + ((i / 9600) % 3 == 0 ? 0.1f * (float) std::sin (0.02 * (double) i) : 0.0f);
    std::vector<float> buffer ((size_t) block);
    size_t position = 0;

    // Copying the next block in is part of the timed loop: it costs a few hundred nanoseconds, far
    // less than pausing the timer would disturb the measurement.
    for (auto _ : state)
    {
        for (auto& s : buffer)
        {
            s = source[position];
            position = (position + 1) % source.size();
        }
        denoiser.process (buffer.data(), block);
        benchmark::DoNotOptimize (buffer.data());
    }
    state.SetItemsProcessed (state.iterations() * block);
}
} // namespace

BENCHMARK (denoiseBlock)->Args ({48000, 512})->Args ({44100, 512})->Args ({96000, 512})->Args ({48000, 64});

BENCHMARK_MAIN();
