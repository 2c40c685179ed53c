// How fast VT Dynamics' gains move, measured on level steps of a constant signal so that the gain
// at each instant is output over input. Times are time constants: when 63% of the gain change (in
// dB) is done. The detector holds a peak for 6 to 12 ms before it lets go, which adds to every
// release-like time (compressor release, gate hold and release) but not to attacks.
#include "DynamicsRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
constexpr double rate = 48000.0;
constexpr double detectorHoldMaxMs = 12.0;

// Milliseconds from stepSeconds until the gain (dB) first crosses the 63% point between its
// values before and after; negative when it never does.
double timeTo63Percent (const std::vector<float>& in, const std::vector<float>& out, double stepSeconds, double startDb,
                        double endDb)
{
    const double mark = startDb + (1.0 - std::exp (-1.0)) * (endDb - startDb);
    const size_t step = size_t (stepSeconds * rate);
    for (size_t n = step; n < in.size(); ++n)
    {
        const double gainDb = 20.0 * std::log10 (std::abs (out[n]) / in[n]);
        if ((endDb < startDb && gainDb <= mark) || (endDb > startDb && gainDb >= mark))
            return 1000.0 * double (n - step) / rate;
    }
    return -1.0;
}

struct CompressorTimes
{
    float attackMs, releaseMs;
};

class CompressorTiming : public testing::TestWithParam<CompressorTimes>
{
};
} // namespace

TEST_P (CompressorTiming, AttackAndReleaseFollowTheirTimeConstants)
{
    auto settings = neutralDynamics();
    settings.thresholdDb = -20.0f;
    settings.ratio = 4.0f;
    settings.kneeDb = 0.0f;
    settings.attackMs = GetParam().attackMs;
    settings.releaseMs = GetParam().releaseMs;
    // -40 (no reduction) to -4 (12 dB of reduction) and back.
    const auto in = levelSteps (rate, {{0.5, -40.0f}, {2.0, -4.0f}, {3.0, -40.0f}});
    const auto out = runDynamics (settings, rate, in);

    const double attack = timeTo63Percent (in, out, 0.5, 0.0, -12.0);
    EXPECT_NEAR (attack, settings.attackMs, 0.1 * settings.attackMs + 0.05);

    const double release = timeTo63Percent (in, out, 2.5, -12.0, 0.0);
    EXPECT_GE (release, 0.95 * settings.releaseMs);
    EXPECT_LE (release, 1.05 * settings.releaseMs + detectorHoldMaxMs);
}

INSTANTIATE_TEST_SUITE_P (Times, CompressorTiming,
                          testing::Values (CompressorTimes{0.5f, 20.0f}, CompressorTimes{10.0f, 120.0f},
                                           CompressorTimes{40.0f, 600.0f}));

namespace
{
struct GateTimes
{
    float attackMs, holdMs, releaseMs;
};

class GateTiming : public testing::TestWithParam<GateTimes>
{
};
} // namespace

TEST_P (GateTiming, HoldsThenReleasesAndOpensAtTheAttackTime)
{
    auto settings = neutralDynamics();
    settings.gateThresholdDb = -40.0f;
    settings.gateRangeDb = 40.0f;
    settings.gateAttackMs = GetParam().attackMs;
    settings.gateHoldMs = GetParam().holdMs;
    settings.gateReleaseMs = GetParam().releaseMs;
    const auto in = levelSteps (rate, {{0.5, -20.0f}, {2.5, -60.0f}, {1.0, -20.0f}});
    const auto out = runDynamics (settings, rate, in);

    const double closing = timeTo63Percent (in, out, 0.5, 0.0, -40.0);
    const double expectedClosing = settings.gateHoldMs + settings.gateReleaseMs;
    EXPECT_GE (closing, 0.95 * expectedClosing);
    EXPECT_LE (closing, 1.05 * expectedClosing + detectorHoldMaxMs);

    const double opening = timeTo63Percent (in, out, 3.0, -40.0, 0.0);
    EXPECT_NEAR (opening, settings.gateAttackMs, 0.1 * settings.gateAttackMs + 0.05);
}

INSTANTIATE_TEST_SUITE_P (Times, GateTiming,
                          testing::Values (GateTimes{1.0f, 50.0f, 100.0f}, GateTimes{5.0f, 0.0f, 300.0f},
                                           GateTimes{0.2f, 200.0f, 20.0f}));
