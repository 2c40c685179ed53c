// VT-MP's signal path per 512-frame stereo block at 48 kHz, beside the plainest equaliser that
// could stand in for it: the same fifteen peaking biquads in cascade, each set straight to its
// slider with no interaction compensation and no gliding.
#include "GraphicEq.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace vel::eq;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

const BandGains flat{};
// Fifteen gains, one per band, within ±12 dB and alternating in sign, so neighbouring bands pull
// against each other.
const BandGains busy{6, -3, 9, 0, -6, 3, 12, -12, 4, 0, -4, 8, -8, 10, -10};

struct StereoBlock
{
    // The fixed seed gives every run the same input. The same buffer is processed in place on
    // every iteration, so each pass filters the previous pass's output.
    StereoBlock()
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        for (auto& channel : samples)
            for (auto& v : channel)
                v = uniform (rng);
        pointers[0] = samples[0].data();
        pointers[1] = samples[1].data();
    }

    std::vector<float> samples[2]{std::vector<float> (blockSize), std::vector<float> (blockSize)};
    float* pointers[2]{};
};

class PlainCascade
{
public:
    explicit PlainCascade (const BandGains& gainsDb)
    {
        const GraphicEqDesign design (rate);
        for (int band = 0; band < numBands; ++band)
            coeffs[band] = design.coefficients (band, gainsDb[size_t (band)]);
    }

    // Only two channels are processed, whatever the caller holds. Each sample goes through all
    // fifteen bands in turn, each band's output being the next band's input.
    void process (float* const* channels, int numSamples)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                double x = channels[ch][i];
                for (int band = 0; band < numBands; ++band)
                {
                    auto& c = coeffs[band];
                    auto& s = state[ch][band];
                    // Transposed direct form II: s[0] and s[1] carry each band's two delayed
                    // terms, kept in double per channel and band.
                    const double y = c.b0 * x + s[0];
                    s[0] = c.b1 * x - c.a1 * y + s[1];
                    s[1] = c.b2 * x - c.a2 * y;
                    x = y;
                }
                channels[ch][i] = float (x);
            }
    }

private:
    BiquadCoefficients coeffs[numBands];
    double state[2][numBands][2]{};
};

void vtmpSteady (benchmark::State& state, const BandGains& gains)
{
    GraphicEq eq (rate);
    // The targets are set once, before prepare and outside the loop, so no timed block brings a
    // change of gains.
    eq.setTargets (gains);
    eq.prepare (rate);
    StereoBlock block;
    for (auto _ : state)
    {
        eq.process (block.pointers, 2, blockSize);
        benchmark::ClobberMemory();
    }
}

// The worst case: a host automating every band, so each block brings a new design and a glide.
void vtmpAutomated (benchmark::State& state)
{
    GraphicEq eq (rate);
    eq.prepare (rate);
    StereoBlock block;
    BandGains gains = busy;
    double offset = 0.0;
    for (auto _ : state)
    {
        // The offset steps 0.1, 0.2 … 1.1, then jumps to -1.0 and climbs again. Each block adds it
        // to the gains, which therefore drift and are held inside ±12 by the clamp; band 0 goes
        // 6.1, 6.3, 6.6 and so on.
        offset = offset > 1.0 ? -1.0 : offset + 0.1;
        for (auto& g : gains)
            g = std::clamp (g + offset, -12.0, 12.0);
        eq.setTargets (gains);
        eq.process (block.pointers, 2, blockSize);
        benchmark::ClobberMemory();
    }
}

void plainCascade (benchmark::State& state, const BandGains& gains)
{
    PlainCascade eq (gains);
    StereoBlock block;
    for (auto _ : state)
    {
        eq.process (block.pointers, blockSize);
        benchmark::ClobberMemory();
    }
}

void designOnly (benchmark::State& state)
{
    const GraphicEqDesign design (rate);
    BandGains filterGains{};
    // Only the design step is timed, without any audio; DoNotOptimize keeps the result from being
    // discarded.
    for (auto _ : state)
        benchmark::DoNotOptimize (design.solve (busy, filterGains));
}
} // namespace

// Each equaliser runs at both flat and busy gains, so the pairs compare like with like.
BENCHMARK_CAPTURE (vtmpSteady, flat, flat);
BENCHMARK_CAPTURE (plainCascade, flat, flat);
BENCHMARK_CAPTURE (vtmpSteady, busy, busy);
BENCHMARK_CAPTURE (plainCascade, busy, busy);
BENCHMARK (vtmpAutomated);
BENCHMARK (designOnly);

BENCHMARK_MAIN();
