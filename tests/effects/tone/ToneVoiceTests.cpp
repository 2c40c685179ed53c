// VT Tone while the voice runs: every control swept and thrown end to end stays click-free, and
// the settings recommended for the panel's effects neither clip nor silence loud and quiet voices.
#include "ToneParameters.h"
#include "ToneRig.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
constexpr double rate = 48000.0;

void setValue (ToneSettings& s, int parameter, float value)
{
    switch (parameter)
    {
        case tone::highPass:
            s.highPassHz = value;
            break;
        case tone::lowPass:
            s.lowPassHz = value;
            break;
        case tone::bandLimit:
            s.bandLimit = value >= 0.5f;
            break;
        case tone::lowShelf:
            s.lowShelfDb = value;
            break;
        case tone::presence:
            s.presenceDb = value;
            break;
        case tone::air:
            s.airDb = value;
            break;
        case tone::drive:
            s.driveDb = value;
            break;
        case tone::character:
            s.character = SaturationCharacter (int (value));
            break;
        case tone::output:
            s.outputDb = value;
            break;
        default:
            break;
    }
}

// Moderate drive, so that changing the character is heard.
ToneSettings activeTone()
{
    ToneSettings s;
    s.driveDb = 12.0f;
    return s;
}

std::vector<float> heldAt (int parameter, float value, const std::vector<float>& in)
{
    auto s = activeTone();
    setValue (s, parameter, value);
    return runTone (s, rate, in, 64);
}

class ToneControl : public testing::TestWithParam<int>
{
};
} // namespace

TEST_P (ToneControl, MovingItNeverStepsTheOutput)
{
    // Swept end to end in half a second, then thrown back in one go, updated every 64 samples as
    // a host automates it. A steady tone shows a click wherever it lands: as a sample-to-sample
    // jump bigger than the tone makes at the settings passed through.
    const int parameter = GetParam();
    const auto& spec = toneParameters[size_t (parameter)];
    const auto in = sine (rate, 2.0, 233.0, 0.25f);

    VoiceTone tone;
    tone.prepare (rate);
    auto s = activeTone();
    setValue (s, parameter, spec.minimum);
    tone.setSettings (s);
    auto out = in;
    const int sweepStart = int (0.4 * rate), sweepLength = int (0.5 * rate), jumpBack = int (1.4 * rate);
    for (int start = 0; start < int (out.size()); start += 64)
    {
        const double position =
            start >= jumpBack ? 0.0 : std::clamp (double (start - sweepStart) / sweepLength, 0.0, 1.0);
        float value = float (spec.minimum + position * (spec.maximum - spec.minimum));
        if (spec.kind != ParameterKind::continuous)
            value = std::round (value);
        setValue (s, parameter, value);
        tone.setSettings (s);
        float* channel[] = {out.data() + start};
        tone.process (channel, 1, std::min (64, int (out.size()) - start));
    }

    // The middle setting counts too: the tube character sits between soft and hard.
    const int settled = int (0.3 * rate);
    float allowed = 0.0f;
    for (float value : {spec.minimum, std::round (0.5f * (spec.minimum + spec.maximum)), spec.maximum})
        allowed = std::max (allowed, 1.25f * largestStep (heldAt (parameter, value, in), settled));
    EXPECT_LE (largestStep (out, settled), allowed) << spec.id;
}

INSTANTIATE_TEST_SUITE_P (EveryParameter, ToneControl, testing::Range (0, int (tone::parameterCount)),
                          [] (const auto& info) { return std::string (toneParameters[size_t (info.param)].id); });

namespace
{
// The settings recommended to the effect graphs for the panel's effects that use VT Tone.
struct Recipe
{
    const char* name;
    ToneSettings settings;
};

ToneSettings recipe (float highPassHz, float lowPassHz, bool bandLimit, float lowShelfDb, float presenceDb, float airDb,
                     float driveDb, SaturationCharacter character, float outputDb)
{
    return {highPassHz, lowPassHz, bandLimit, lowShelfDb, presenceDb, airDb, driveDb, character, outputDb};
}

using C = SaturationCharacter;
const Recipe recipes[] = {
    {"mcShout", recipe (100, 20000, false, -2, 5, 2, 10, C::soft, -2)},
    {"singingHost", recipe (80, 20000, false, 1, 3, 3, 0, C::soft, -2)},
    {"telephone", recipe (20, 20000, true, 0, 0, 0, 14, C::hard, 0)},
    {"deepMagnetic", recipe (60, 20000, false, 5, 1, -2, 4, C::tube, -4)},
    {"electro", recipe (120, 20000, false, 0, 4, 4, 6, C::soft, -2)},
    {"monster", recipe (40, 6000, false, 6, 0, -4, 16, C::tube, -5)},
    {"minion", recipe (250, 20000, false, -4, 3, 2, 0, C::soft, 0)},
    {"maleToFemale", recipe (150, 20000, false, -3, 2, 3, 0, C::soft, -1)},
    {"femaleToMale", recipe (40, 9000, false, 3, 0, -2, 0, C::soft, -3)},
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
    for (double f0 : {110.0, 220.0})
    {
        const auto in = vowel (sampleRate, 1.0, f0, adultVowel(), level.peak);
        const auto out = runTone (recipe.settings, sampleRate, in);
        for (float s : out)
            ASSERT_TRUE (std::isfinite (s));
        EXPECT_LE (peakOf (out), 1.0) << f0 << " Hz";
        const int from = int (0.3 * sampleRate), count = int (0.6 * sampleRate);
        const double change = 20.0 * std::log10 (rmsOf (out.data() + from, count) / rmsOf (in.data() + from, count));
        EXPECT_GT (change, -20.0) << f0 << " Hz";
        EXPECT_LT (change, 10.0) << f0 << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Recipes, RecipeOnVoice,
                          testing::Combine (testing::ValuesIn (recipes), testing::ValuesIn (voiceLevels),
                                            testing::Values (44100.0, 48000.0)),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).name +
                                     "_" + std::to_string (int (std::get<2> (info.param)));
                          });
