// Each test gets a fresh system folder with a handle server over a FakeDevice, and the Windows
// functions of this process pointed at it.
#pragma once

#include "FakeDevice.h"
#include "HandleServer.h"
#include "SystemFolders.h"
#include "velplatform.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace vel::test
{

class HostFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velw32-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        folder = std::filesystem::path (pattern) / "sys";
        server = std::make_unique<host::HandleServer> (device, platform::hostSocketPath (folder));
        std::string error;
        ASSERT_TRUE (server->start (error)) << error;
        VelSetSystemFolder (folder.c_str());
    }

    void TearDown() override
    {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all (folder.parent_path(), ec);
    }

    HANDLE openHeadset (DWORD flags = 0)
    {
        return CreateFileW (headsetControlPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    }

    FakeDevice device;
    std::filesystem::path folder;
    std::unique_ptr<host::HandleServer> server;
};

} // namespace vel::test
