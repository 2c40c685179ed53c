// Routines that wait, touch the registry, the object manager or the bus synchronously run at
// PASSIVE_LEVEL, and each says so with PAGED_CODE(). The stand-in checks it as a checked build of
// Windows does: a paged routine reached at DISPATCH_LEVEL (inside a spin lock, a completion or the
// mixer) is a bug check that names it, so a test that gets there fails instead of passing by luck.
#include <DeviceState.h>
#include <DriverSettings.h>
#include <MixerEngine.h>
#include <Streaming.h>

#include <gtest/gtest.h>

#include <functional>

namespace vel::drivertest
{
namespace
{
void pagedRoutine() { PAGED_CODE(); }

void atIrql (KIRQL irql, const std::function<void()>& call)
{
    KIRQL previous;
    KeRaiseIrql (irql, &previous);
    call();
    KeLowerIrql (previous);
}

class PagedCodeTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};

TEST_F (PagedCodeTest, RunsBelowDispatchLevelAndIsCaughtAtIt)
{
    atIrql (PASSIVE_LEVEL, pagedRoutine);
    atIrql (APC_LEVEL, pagedRoutine);
    EXPECT_DEATH (atIrql (DISPATCH_LEVEL, pagedRoutine), "PAGED_CODE in pagedRoutine at IRQL 2");
}

struct PagedCase
{
    const char* routine;
    std::function<void()> call;
};

class DriverPagedRoutineTest : public PagedCodeTest, public ::testing::WithParamInterface<PagedCase>
{
};

// Each would wait, write the registry or free what a completion may still use; at DISPATCH_LEVEL the
// check stops it before it does.
TEST_P (DriverPagedRoutineTest, IsCaughtAtDispatchLevel)
{
    const auto& c = GetParam();
    EXPECT_DEATH (atIrql (DISPATCH_LEVEL, c.call), std::string ("PAGED_CODE in ") + c.routine + " at IRQL 2");
}

const PagedCase pagedCases[] = {
    { "stopStreaming",
      [] {
          veldrv::DeviceState state {};
          veldrv::stopStreaming (&state);
      } },
    { "writeSetting", [] { veldrv::writeSetting (0, 0); } },
    { "saveSettings",
      [] {
          veldrv::DriverSettings settings {};
          veldrv::saveSettings (settings);
      } },
    { "destroyMixerEngine", [] { veldrv::destroyMixerEngine (nullptr); } },
    { "stopCapture", [] { veldrv::stopCapture (nullptr); } },
    { "stopPlayback", [] { veldrv::stopPlayback (nullptr); } },
};

INSTANTIATE_TEST_SUITE_P (Driver, DriverPagedRoutineTest, ::testing::ValuesIn (pagedCases),
                          [] (const auto& info) { return std::string (info.param.routine); });

} // namespace
} // namespace vel::drivertest
