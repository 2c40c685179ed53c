// The driver's persistent settings: defaults, what it accepts from the registry, and what it writes
// back when the headset goes away or the system shuts down.
#include "DriverFixture.h"

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;
using kernel::HiveValue;

constexpr std::uint32_t mixerVolumeOffset (std::uint32_t index)
{
    return 4 + 4 * index;
}

TEST_F (DriverFixture, FreshInstallationStartsFromDefaults)
{
    ASSERT_TRUE (start());
    const auto status = driver->getStatus().output;
    EXPECT_EQ (u32At (status, status::idVendor), 0x20B1u);
    EXPECT_EQ (u32At (status, status::idProduct), 0x30D1u);
    EXPECT_EQ (u32At (status, status::rate), 48000u);
    EXPECT_EQ (u32At (status, status::usbbuf), 5u);
    EXPECT_EQ (u32At (status, status::asiobuf), 128u);
    EXPECT_EQ (u32At (status, status::release), 0u);
    EXPECT_EQ (u32At (status, status::link), 0u);

    const auto mixer = driver->getMixer().output;
    for (int slot = 0; slot < mixerSlotCount; ++slot)
    {
        const bool isVolume = slot >= 2 && slot <= 6;
        EXPECT_EQ (u32At (mixer, 4 * (std::uint32_t) slot), isVolume ? 100u : 0u) << mixerSlotNames[slot];
    }
    EXPECT_EQ (driver->headset()->samplingFrequency (0x01), 48000u);
    EXPECT_EQ (driver->headset()->samplingFrequency (0x82), 48000u);
}

//==============================================================================
enum class Record
{
    status,
    mixer
};

struct StoredSetting
{
    const char* label;
    HiveValue stored;
    Record record;
    std::uint32_t offset;
    std::uint32_t expected;
};

HiveValue binary (const wchar_t* name, Bytes data, ULONG type = kernel::REG_BINARY)
{
    HiveValue value;
    value.name = name;
    value.type = type;
    value.data = std::move (data);
    return value;
}

class StoredSettingTest : public DriverFixture, public ::testing::WithParamInterface<StoredSetting>
{
};

TEST_P (StoredSettingTest, IsTakenOnlyWhenAccepted)
{
    const auto& setting = GetParam();
    seed (setting.stored);
    ASSERT_TRUE (start());

    const auto reply = setting.record == Record::status ? driver->getStatus() : driver->getMixer();
    EXPECT_EQ (u32At (reply.output, setting.offset), setting.expected);
    if (setting.record == Record::status && setting.offset == status::rate)
    {
        EXPECT_EQ (driver->headset()->samplingFrequency (0x01), setting.expected) << "the headset runs at another rate";
    }
}

const StoredSetting storedSettings[] = {
    {"rate32000", HiveValue::dword (L"rate", 32000), Record::status, status::rate, 48000},
    {"rate44100", HiveValue::dword (L"rate", 44100), Record::status, status::rate, 44100},
    {"rate96000AsQword", binary (L"rate", {0x00, 0x77, 0x01, 0x00, 0x55, 0x55, 0x55, 0x55}, kernel::REG_QWORD),
     Record::status, status::rate, 96000},
    {"usbbuf0", HiveValue::dword (L"usbbuf", 0), Record::status, status::usbbuf, 5},
    {"usbbuf8", HiveValue::dword (L"usbbuf", 8), Record::status, status::usbbuf, 8},
    {"usbbuf9", HiveValue::dword (L"usbbuf", 9), Record::status, status::usbbuf, 5},
    {"usbbufBinaryFirstFourBytes", binary (L"usbbuf", {3, 0, 0, 0, 0xFF, 0xFF}), Record::status, status::usbbuf, 3},
    {"usbbufBinaryTooShort", binary (L"usbbuf", {3, 0}), Record::status, status::usbbuf, 5},
    {"asiobuf100", HiveValue::dword (L"asiobuf", 100), Record::status, status::asiobuf, 128},
    {"asiobuf512", HiveValue::dword (L"asiobuf", 512), Record::status, status::asiobuf, 512},
    // "@" and its terminator are the bytes 40 00 00 00 whatever the code unit size.
    {"asiobufString", HiveValue::string (L"asiobuf", L"@"), Record::status, status::asiobuf, 64},
    {"play12vol120", HiveValue::dword (L"play12vol", 120), Record::mixer, mixerVolumeOffset (VOLUME_PLAY12), 100},
    {"play34vol0", HiveValue::dword (L"play34vol", 0), Record::mixer, mixerVolumeOffset (VOLUME_PLAY34), 0},
    {"playmainvol101", HiveValue::dword (L"playmainvol", 101), Record::mixer, mixerVolumeOffset (VOLUME_PLAYMAIN), 100},
    {"rec12vol120", HiveValue::dword (L"rec12vol", 120), Record::mixer, mixerVolumeOffset (VOLUME_REC12), 120},
    {"recmainvol150", HiveValue::dword (L"recmainvol", 150), Record::mixer, mixerVolumeOffset (VOLUME_RECMAIN), 150},
    {"recmainvol151", HiveValue::dword (L"recmainvol", 151), Record::mixer, mixerVolumeOffset (VOLUME_RECMAIN), 100},
    {"switchDodgeAnyValue", HiveValue::dword (L"switchDodge", 7), Record::mixer, 4, 7},
    {"switchLrReverseAllOnes", HiveValue::dword (L"switchLrReverse", 0xFFFFFFFF), Record::mixer, 52, 0xFFFFFFFF},
};

INSTANTIATE_TEST_SUITE_P (Registry, StoredSettingTest, ::testing::ValuesIn (storedSettings),
                          [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
// Distinct values for every volume and switch, each inside what the driver accepts on load.
constexpr std::uint32_t changedVolumes[6] = {0, 11, 22, 33, 144, 150};

void changeMixer (DriverMachine& driver)
{
    for (std::uint32_t index = 1; index <= 5; ++index)
        driver.set (SET_VOLUME, {index, changedVolumes[index]});
    const std::uint32_t switches[] = {SET_SWITCH_MONITOR,     SET_SWITCH_DODGE,       SET_SWITCH_PROCESS_MUSIC,
                                      SET_SWITCH_CLOSE_MIC,   SET_SWITCH_CLOSE_MUSIC, SET_SWITCH_CLOSE_LIVE,
                                      SET_SWITCH_CLOSE_INREC, SET_SWITCH_MIC_6DB,     SET_SWITCH_LR_REVERSE};
    for (auto subCode : switches)
        driver.set (subCode, {subCode});
}

void expectChangedMixer (DriverMachine& driver)
{
    const auto mixer = driver.getMixer().output;
    const std::uint32_t expected[mixerSlotCount] = {
        SET_SWITCH_MONITOR,   SET_SWITCH_DODGE,       changedVolumes[1],     changedVolumes[2],
        changedVolumes[3],    changedVolumes[4],      changedVolumes[5],     SET_SWITCH_PROCESS_MUSIC,
        SET_SWITCH_CLOSE_MIC, SET_SWITCH_CLOSE_MUSIC, SET_SWITCH_CLOSE_LIVE, SET_SWITCH_CLOSE_INREC,
        SET_SWITCH_MIC_6DB,   SET_SWITCH_LR_REVERSE};
    for (int slot = 0; slot < mixerSlotCount; ++slot)
        EXPECT_EQ (u32At (mixer, 4 * (std::uint32_t) slot), expected[slot]) << mixerSlotNames[slot];
}

TEST_F (DriverFixture, MixerSurvivesUnplugAndReplug)
{
    ASSERT_TRUE (start());
    changeMixer (*driver);
    driver->closeControl();
    std::string error;
    ASSERT_TRUE (driver->machine().unplug (error)) << error;
    EXPECT_EQ (storedDword (L"rec12vol"), changedVolumes[VOLUME_REC12]) << "unplugging did not save the volumes";

    ASSERT_TRUE (driver->plug());
    expectChangedMixer (*driver);
}

TEST_F (DriverFixture, MixerSurvivesStopAndStart)
{
    ASSERT_TRUE (start());
    changeMixer (*driver);
    std::string error;
    ASSERT_TRUE (driver->machine().stopDevice (error)) << error;
    EXPECT_EQ (storedDword (L"play34vol"), changedVolumes[VOLUME_PLAY34]);
    // Someone edits the registry while the device is stopped; the restart must read it back.
    seed (HiveValue::dword (L"switchDodge", 99));
    ASSERT_TRUE (driver->machine().startDevice (error)) << error;

    const auto mixer = driver->getMixer().output;
    EXPECT_EQ (u32At (mixer, 4), 99u) << "the restart did not reload the settings";
    EXPECT_EQ (u32At (mixer, mixerVolumeOffset (VOLUME_PLAYMAIN)), changedVolumes[VOLUME_PLAYMAIN]);
}

// A level SET_VOLUME takes is a level the user chose: a restart must bring back that level, not
// silently another.
TEST_F (DriverFixture, EveryVolumeLevelTakenSurvivesARestart)
{
    ASSERT_TRUE (start());
    std::string error;
    for (std::uint32_t index = 1; index <= 5; ++index)
        for (std::uint32_t level : {0u, 100u, 101u, 150u})
        {
            SCOPED_TRACE ("volume " + std::to_string (index) + " level " + std::to_string (level));
            driver->set (SET_VOLUME, {index, 1});
            driver->set (SET_VOLUME, {index, level});
            const auto taken = u32At (driver->getMixer().output, mixerVolumeOffset (index));
            if (taken != level)
                continue; // refused, and the previous level stays
            ASSERT_TRUE (driver->machine().stopDevice (error)) << error;
            ASSERT_TRUE (driver->machine().startDevice (error)) << error;
            EXPECT_EQ (u32At (driver->getMixer().output, mixerVolumeOffset (index)), level);
        }
}

TEST_F (DriverFixture, ShutdownSavesMixerForTheNextBoot)
{
    ASSERT_TRUE (start());
    changeMixer (*driver);
    driver->machine().systemShutdown();

    // Read before power-off, whose removal would save them again.
    EXPECT_EQ (storedDword (L"play12vol"), changedVolumes[VOLUME_PLAY12]);
    EXPECT_EQ (storedDword (L"recmainvol"), changedVolumes[VOLUME_RECMAIN]);
    EXPECT_EQ (storedDword (L"switchMic6DB"), (std::uint32_t) SET_SWITCH_MIC_6DB);
    EXPECT_EQ (u32At (driver->getStatus().output, status::release), 1u);

    ASSERT_TRUE (start());
    expectChangedMixer (*driver);
}

TEST_F (DriverFixture, RateAndBuffersAreWrittenAtOnce)
{
    ASSERT_TRUE (start());
    driver->set (SET_RATE, {44100});
    driver->set (SET_USBBUF, {2});
    driver->set (SET_ASIOBUF, {64});
    EXPECT_EQ (storedDword (L"rate"), 44100u);
    EXPECT_EQ (storedDword (L"usbbuf"), 2u);
    EXPECT_EQ (storedDword (L"asiobuf"), 64u);
    // Volumes wait for the halt.
    driver->set (SET_VOLUME, {VOLUME_PLAY12, 42});
    EXPECT_NE (storedDword (L"play12vol"), 42u);

    ASSERT_TRUE (start());
    const auto status = driver->getStatus().output;
    EXPECT_EQ (u32At (status, status::rate), 44100u);
    EXPECT_EQ (u32At (status, status::usbbuf), 2u);
    EXPECT_EQ (u32At (status, status::asiobuf), 64u);
    EXPECT_EQ (driver->headset()->samplingFrequency (0x82), 44100u);
}

} // namespace
} // namespace vel::drivertest
