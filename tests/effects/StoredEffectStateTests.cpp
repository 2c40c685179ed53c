// Every voice effect's saved state as hosts and effect graphs hold it: blocks written before the
// state code was shared must keep loading, value for value, and today's writer must still produce
// them byte for byte.
#include "EffectState.h"

#include "DynamicsParameters.h"
#include "ModulationParameters.h"
#include "PitchParameters.h"
#include "SpaceParameters.h"
#include "ToneParameters.h"
#include "TuneParameters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vel::effects
{
namespace
{
// Reads two hex digits per byte. A trailing odd digit is ignored, since i + 1 must stay inside the
// string.
std::vector<std::uint8_t> fromHex (std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back (std::uint8_t (std::stoi (std::string (hex.substr (i, 2)), nullptr, 16)));
    return bytes;
}

struct StoredState
{
    const EffectDescription* effect;
    std::string_view block;    // writeEffectState of these values, as the first release wrote it
    // The values are given as hex float literals, so each one is an exact float and can be
    // compared with EXPECT_EQ.
    std::vector<float> values; // in the effect's parameter order
};

// One block per effect, each paired with the values it must read as.
const StoredState storedStates[] = {
    {&dynamicsEffect,
     "5654445901000000c80000000d676174655468726573686f6c64000090c20967"
     "61746552616e6765000000420a6761746541747461636bed51f0410867617465"
     "486f6c640000c8430b6761746552656c656173650000ca43097468726573686f"
     "6c64000010c205726174696f66664641046b6e65659a9999410661747461636b"
     "eb5120420772656c6561736500804944066d616b657570666666410a6175746f"
     "4d616b65757000000000076365696c696e679a9999c10e6c696d697465725265"
     "6c65617365cd4cc843066f75747075749899994050634419",
     {-0x1.2p+6, 0x1p+5, 0x1.e0a3dap+4, 0x1.9p+8, 0x1.94p+8, -0x1.2p+5, 0x1.8cccccp+3, 0x1.333334p+4, 0x1.40a3d6p+5,
      0x1.93p+9, 0x1.ccccccp+3, 0x0p+0, -0x1.333334p+4, 0x1.90999ap+8, 0x1.33333p+2}},
    {&modulationEffect,
     "56544d4f010000004a000000046d6f64650000803f036d697800002042076361"
     "7272696572000097440a726f626f7450697463680000a54304726174655c8f02"
     "400564657074680000804006766f696365733333334031073405",
     {0x1p+0, 0x1.4p+5, 0x1.2ep+10, 0x1.4ap+8, 0x1.051eb8p+1, 0x1p+2, 0x1.666666p+1}},
    {&pitchEffect,
     "5654505301000000380000000570697463686666e6c00466696e650000a0c107"
     "666f726d616e74989919400c6b656570466f726d616e747300000000036d6978"
     "0000a0417cd15e16",
     {-0x1.ccccccp+2, -0x1.4p+4, 0x1.33333p+1, 0x0p+0, 0x1.4p+4}},
    {&spaceEffect,
     "56545350010000009a000000036472790000a041067265766572620000204205"
     "64656361795c8fc2400764616d70696e6700207d460870726564656c61790000"
     "48420473697a650000204205776964746800007042046563686f0000a0420865"
     "63686f54696d650000d043086563686f53796e63000080400c6563686f466565"
     "646261636b000064420b6563686f4869676843757400207d460870696e67506f"
     "6e670000803ff5880151",
     {0x1.4p+4, 0x1.4p+5, 0x1.851eb8p+2, 0x1.fa4p+13, 0x1.9p+5, 0x1.4p+5, 0x1.ep+5, 0x1.4p+6, 0x1.ap+8, 0x1p+2,
      0x1.c8p+5, 0x1.fa4p+13, 0x1p+0}},
    {&toneEffect,
     "5654544f010000006c00000008686967685061737300005843076c6f77506173"
     "73006006460962616e644c696d69740000803f086c6f775368656c666866e640"
     "0870726573656e63656666e6c003616972989919c0056472697665cdccac4109"
     "63686172616374657200000040066f7574707574666686c1d1e6ce7a",
     {0x1.bp+7, 0x1.0ccp+13, 0x1p+0, 0x1.ccccdp+2, -0x1.ccccccp+2, -0x1.33333p+1, 0x1.59999ap+4, 0x1p+1,
      -0x1.0cccccp+4}},
    {&tuneEffect,
     "565454550100000035000000036b65790000803f057363616c65000000400573"
     "706565640000964306616d6f756e740000a042097472616e73706f73656666e6"
     "c0043528c8",
     {0x1p+0, 0x1p+1, 0x1.2cp+8, 0x1.4p+6, -0x1.ccccccp+2}},
};

class StoredEffectState : public testing::TestWithParam<StoredState>
{
};

TEST_P (StoredEffectState, BlockOfTheFirstReleaseLoads)
{
    const auto& stored = GetParam();
    const auto block = fromHex (stored.block);
    // Reading must give the values exactly, and writing those values must give back the same
    // bytes, so the test checks the format both ways.
    const auto values = readEffectState (*stored.effect, block);
    ASSERT_TRUE (values.has_value());
    EXPECT_EQ (*values, stored.values);
    // The comparison is on raw bytes, so a change to field order, names or encoding in the writer
    // fails here even if reading still works.
    EXPECT_EQ (writeEffectState (*stored.effect, stored.values), block);
}

INSTANTIATE_TEST_SUITE_P (Effects, StoredEffectState, testing::ValuesIn (storedStates),
                          [] (const testing::TestParamInfo<StoredState>& info)
                          {
                              // The instantiation is named after the effect, with its spaces
                              // removed.
                              std::string name;
                              for (const char* c = info.param.effect->name; *c != 0; ++c)
                                  if (*c != ' ')
                                      name += *c;
                              return name;
                          });

} // namespace
} // namespace vel::effects
