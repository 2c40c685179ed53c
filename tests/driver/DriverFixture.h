// One machine per test on its own state folder. Tests that seed the registry do so before start();
// every test ends by powering the machine off and finding none of the driver's pool memory left.
#pragma once

#include "DriverMachine.h"

#include <Hive.h>

#include <gtest/gtest.h>

namespace vel::drivertest
{

class DriverFixture : public ::testing::Test
{
protected:
    void TearDown() override
    {
        driver.reset();
        EXPECT_EQ (driverPoolAllocations(), 0u) << "driver pool memory left after power-off";
    }

    // Boots a machine on the state folder and plugs a headset; false (with a failure) when it cannot.
    bool start (usb::HeadsetModel model = usb::HeadsetModel::known1)
    {
        driver.reset();
        driver = std::make_unique<DriverMachine> (folder.path());
        return driver->boot() && driver->plug (model);
    }

    kernel::Hive hive() { return kernel::Hive (folder.hiveFile()); }

    std::optional<std::uint32_t> storedDword (const std::wstring& name)
    {
        auto h = hive();
        auto value = h.getValue (serviceKey, name);
        return value ? value->asDword() : std::nullopt;
    }

    void seed (const kernel::HiveValue& value)
    {
        auto h = hive();
        ASSERT_TRUE (h.createKey (serviceKey)) << h.lastError();
        ASSERT_TRUE (h.setValue (serviceKey, value)) << h.lastError();
    }

    StateFolder folder;
    std::unique_ptr<DriverMachine> driver;
};

} // namespace vel::drivertest
