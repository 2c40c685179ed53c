// VT Dynamics on voices: every parameter swept and thrown while the voice runs stays click-free, and the
// settings recommended for the panel's effects neither clip nor silence loud and quiet voices.
#include "DynamicsParameters.h"
#include "DynamicsRig.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
constexpr double rate = 48000.0;

// The sweeps start from a setting where every stage acts on the tone. The gate opens as fast as
// its attack whatever opened it; a slow attack keeps that apart from what a control's change does.
DynamicsSettings activeDynamics()
{
    DynamicsSettings s;
    s.gateThresholdDb = -50.0f;
    s.gateRangeDb = 30.0f;
    s.gateAttackMs = 20.0f;
    s.thresholdDb = -24.0f;
    s.ratio = 4.0f;
    s.makeupDb = 6.0f;
    s.ceilingDb = -3.0f;
    return s;
}

float* field (DynamicsSettings& s, int parameter)
{
    using namespace dynamics;
    switch (parameter)
    {
        case gateThreshold:
            return &s.gateThresholdDb;
        case gateRange:
            return &s.gateRangeDb;
        case gateAttack:
            return &s.gateAttackMs;
        case gateHold:
            return &s.gateHoldMs;
        case gateRelease:
            return &s.gateReleaseMs;
        case threshold:
            return &s.thresholdDb;
        case ratio:
            return &s.ratio;
        case knee:
            return &s.kneeDb;
        case attack:
            return &s.attackMs;
        case release:
            return &s.releaseMs;
        case makeup:
            return &s.makeupDb;
        case ceiling:
            return &s.ceilingDb;
        case limiterRelease:
            return &s.limiterReleaseMs;
        case output:
            return &s.outputDb;
        default:
            return nullptr;
    }
}

void setValue (DynamicsSettings& s, int parameter, float value)
{
    if (parameter == dynamics::autoMakeup)
        s.autoMakeup = value >= 0.5f;
    else
        *field (s, parameter) = value;
}

// The signal through the processor with the parameter held at value all along.
std::vector<float> heldAt (int parameter, float value, const std::vector<float>& in)
{
    auto s = activeDynamics();
    setValue (s, parameter, value);
    return runDynamics (s, rate, in, 64);
}

class ParameterSweep : public testing::TestWithParam<int>
{
};
} // namespace

TEST_P (ParameterSweep, MovingTheControlNeverStepsTheOutput)
{
    // Swept end to end in half a second, then thrown back in one go, updated every 64 samples as
    // a host automates it. A steady tone shows a click wherever it lands (a vowel is near zero
    // most of the time): as a sample-to-sample jump bigger than the tone makes at either end
    // setting.
    const int parameter = GetParam();
    const auto& spec = dynamicsParameters[size_t (parameter)];
    const auto in = toneAt (rate, 2.0, -12.0f, 233.0);

    VoiceDynamics dynamics;
    dynamics.prepare (rate);
    auto s = activeDynamics();
    setValue (s, parameter, spec.minimum);
    dynamics.setSettings (s);
    auto out = in;
    const int sweepStart = int (0.4 * rate), sweepLength = int (0.5 * rate), jumpBack = int (1.4 * rate);
    for (int start = 0; start < int (out.size()); start += 64)
    {
        const double position =
            start >= jumpBack ? 0.0 : std::clamp (double (start - sweepStart) / sweepLength, 0.0, 1.0);
        setValue (s, parameter, float (spec.minimum + position * (spec.maximum - spec.minimum)));
        dynamics.setSettings (s);
        float* channel[] = {out.data() + start};
        dynamics.process (channel, 1, std::min (64, int (out.size()) - start));
    }

    const int settled = int (0.3 * rate);
    const float allowed = 1.25f * std::max (largestStep (heldAt (parameter, spec.minimum, in), settled),
                                            largestStep (heldAt (parameter, spec.maximum, in), settled));
    EXPECT_LE (largestStep (out, settled), allowed) << spec.id;
}

INSTANTIATE_TEST_SUITE_P (EveryParameter, ParameterSweep, testing::Range (0, int (dynamics::parameterCount)),
                          [] (const auto& info) { return std::string (dynamicsParameters[size_t (info.param)].id); });

namespace
{
// The settings recommended to the effect graphs for the panel's effects that use dynamics.
struct Recipe
{
    const char* name;
    DynamicsSettings settings;
};

DynamicsSettings recipe (float gateThresholdDb, float gateRangeDb, float thresholdDb, float ratio, float kneeDb,
                         float attackMs, float releaseMs, float makeupDb, float ceilingDb)
{
    DynamicsSettings s;
    s.gateThresholdDb = gateThresholdDb;
    s.gateRangeDb = gateRangeDb;
    s.thresholdDb = thresholdDb;
    s.ratio = ratio;
    s.kneeDb = kneeDb;
    s.attackMs = attackMs;
    s.releaseMs = releaseMs;
    s.makeupDb = makeupDb;
    s.autoMakeup = true;
    s.ceilingDb = ceilingDb;
    return s;
}

const Recipe recipes[] = {
    {"mcShout", recipe (-50, 20, -30, 8, 6, 3, 80, 3, -1)},
    {"singingHost", recipe (-60, 10, -20, 2.5f, 8, 15, 150, 0, -1)},
    {"deepMagnetic", recipe (-55, 15, -24, 3, 6, 10, 120, 0, -1)},
    {"telephone", recipe (-50, 20, -25, 6, 6, 5, 100, 0, -3)},
    {"electro", recipe (-55, 15, -18, 4, 6, 5, 100, 0, -1)},
    {"voiceChanger", recipe (-60, 10, -20, 2, 6, 10, 150, 0, -1)},
};

struct VoiceLevel
{
    const char* name;
    float peak;
};

const VoiceLevel voiceLevels[] = {{"loud", 0.99f}, {"quiet", 0.01f}};

class RecipeOnVoice : public testing::TestWithParam<std::tuple<Recipe, VoiceLevel, double>>
{
};
} // namespace

TEST_P (RecipeOnVoice, NeitherClipsNorFallsSilent)
{
    const auto& [recipe, level, sampleRate] = GetParam();
    const auto in = vowel (sampleRate, 1.5, 130.0, adultVowel(), level.peak);
    const auto out = runDynamics (recipe.settings, sampleRate, in);
    for (float s : out)
        ASSERT_TRUE (std::isfinite (s));
    EXPECT_LE (peakOf (out), std::pow (10.0, recipe.settings.ceilingDb / 20.0));
    // Compression may lower a loud voice and lift a quiet one, but keeps it well in the audible
    // range: within 20 dB of where it came in.
    const int from = int (0.5 * sampleRate), count = int (sampleRate);
    const double change = 20.0 * std::log10 (rmsOf (out.data() + from, count) / rmsOf (in.data() + from, count));
    EXPECT_GT (change, -20.0);
    EXPECT_LT (change, 20.0);
}

INSTANTIATE_TEST_SUITE_P (Recipes, RecipeOnVoice,
                          testing::Combine (testing::ValuesIn (recipes), testing::ValuesIn (voiceLevels),
                                            testing::Values (44100.0, 48000.0)),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).name +
                                     "_" + std::to_string (int (std::get<2> (info.param)));
                          });
