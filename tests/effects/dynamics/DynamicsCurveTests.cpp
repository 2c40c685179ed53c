// The static behaviour of VT Dynamics, measured on steady 1 kHz tones once the gains have settled:
// the compressor's curve, the gate's two states and its hysteresis, and auto makeup.
#include "DynamicsRig.h"

#include <gtest/gtest.h>

using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
constexpr double rate = 48000.0;

struct CurvePoint
{
    float thresholdDb, ratio, kneeDb, inputDb, expectedDb;
};

// Expected levels worked out by hand from threshold + (input - threshold) / ratio, and in the knee
// from the quadratic that joins the two lines.
const CurvePoint curvePoints[] = {
    {-20, 4, 0, -60, -60},    {-20, 4, 0, -30, -30},   {-20, 4, 0, -20, -20},  {-20, 4, 0, -16, -19},
    {-20, 4, 0, -4, -16},     {-20, 4, 0, 0, -15},     {-20, 4, 12, -26, -26}, {-20, 4, 12, -20, -21.125f},
    {-20, 4, 12, -14, -18.5}, {-20, 4, 12, -8, -17},   {-30, 2, 0, -10, -20},  {-30, 2, 0, -40, -40},
    {-10, 20, 0, 0, -9.5f},   {-40, 8, 6, -20, -37.5}, {-60, 3, 0, -30, -50},
};

class CompressorCurve : public testing::TestWithParam<CurvePoint>
{
};
} // namespace

TEST_P (CompressorCurve, SettledToneComesOutOnTheCurve)
{
    const auto& p = GetParam();
    auto settings = neutralDynamics();
    settings.thresholdDb = p.thresholdDb;
    settings.ratio = p.ratio;
    settings.kneeDb = p.kneeDb;
    const auto out = runDynamics (settings, rate, toneAt (rate, 1.5, p.inputDb));
    EXPECT_NEAR (peakDb (out, 1.0, 1.5, rate), p.expectedDb, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Points, CompressorCurve, testing::ValuesIn (curvePoints));

namespace
{
struct GateCase
{
    const char* name;
    float inputDb;    // steady tone
    float expectedDb; // gate threshold -40, range 30
};

const GateCase gateCases[] = {
    {"wellBelowCloses", -55, -85},
    {"justUnderHysteresisCloses", -47, -77},
    {"aboveStaysOpen", -34, -34},
    {"loudStaysOpen", -6, -6},
};

class GateLevels : public testing::TestWithParam<GateCase>
{
};
} // namespace

TEST_P (GateLevels, ClosedLowersByTheRangeOpenPassesUntouched)
{
    auto settings = neutralDynamics();
    settings.gateThresholdDb = -40.0f;
    settings.gateRangeDb = 30.0f;
    settings.gateReleaseMs = 50.0f;
    const auto out = runDynamics (settings, rate, toneAt (rate, 1.5, GetParam().inputDb));
    EXPECT_NEAR (peakDb (out, 1.0, 1.5, rate), GetParam().expectedDb, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Levels, GateLevels, testing::ValuesIn (gateCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Gate, HysteresisKeepsItOpenJustUnderTheThresholdAndOpensOnlyAboveIt)
{
    auto settings = neutralDynamics();
    settings.gateThresholdDb = -40.0f;
    settings.gateRangeDb = 30.0f;
    settings.gateHoldMs = 20.0f;
    settings.gateReleaseMs = 30.0f;
    // Opened at -38, a dip to -43 (under the threshold, within the hysteresis) stays open; -50
    // closes it; coming back to -43 does not reopen it; -38 does.
    std::vector<float> in;
    for (float db : {-38.0f, -43.0f, -50.0f, -43.0f, -38.0f})
    {
        const auto part = toneAt (rate, 0.6, db);
        in.insert (in.end(), part.begin(), part.end());
    }
    const auto out = runDynamics (settings, rate, in);
    EXPECT_NEAR (peakDb (out, 0.4, 0.6, rate), -38.0, 0.5);
    EXPECT_NEAR (peakDb (out, 1.0, 1.2, rate), -43.0, 0.5);
    EXPECT_NEAR (peakDb (out, 1.6, 1.8, rate), -80.0, 0.5);
    EXPECT_NEAR (peakDb (out, 2.2, 2.4, rate), -73.0, 0.5);
    EXPECT_NEAR (peakDb (out, 2.8, 3.0, rate), -38.0, 0.5);
}

TEST (Compressor, AutoMakeupGivesBackTheReductionAtMinus12DbOnTopOfManualMakeup)
{
    auto settings = neutralDynamics();
    settings.thresholdDb = -20.0f;
    settings.ratio = 4.0f;
    settings.kneeDb = 0.0f;
    settings.makeupDb = 2.0f;
    settings.autoMakeup = true;
    // -12 in: curve -18, auto makeup +6, manual +2.
    auto out = runDynamics (settings, rate, toneAt (rate, 1.5, -12.0f));
    EXPECT_NEAR (peakDb (out, 1.0, 1.5, rate), -10.0, 0.5);
    // -4 in: curve -16, +8 makeup.
    out = runDynamics (settings, rate, toneAt (rate, 1.5, -4.0f));
    EXPECT_NEAR (peakDb (out, 1.0, 1.5, rate), -8.0, 0.5);
}

TEST (Dynamics, StereoChannelsShareOneGain)
{
    // A loud left and a quiet right: the right is turned down with the left, keeping its balance.
    auto settings = neutralDynamics();
    settings.thresholdDb = -20.0f;
    settings.ratio = 4.0f;
    settings.kneeDb = 0.0f;
    auto left = toneAt (rate, 1.5, -4.0f);
    auto right = toneAt (rate, 1.5, -30.0f);
    VoiceDynamics dynamics;
    dynamics.prepare (rate);
    dynamics.setSettings (settings);
    float* channels[] = {left.data(), right.data()};
    dynamics.process (channels, 2, int (left.size()));
    EXPECT_NEAR (peakDb (left, 1.0, 1.5, rate), -16.0, 0.5);
    EXPECT_NEAR (peakDb (right, 1.0, 1.5, rate), -42.0, 0.5);
}
