/*
 * Gives each test a fresh temporary folder holding the hive file at "state/registry.hive" and
 * removes it when the object goes. Helpers write and read that file, and memoryFolder picks
 * /dev/shm when it is a writable directory, otherwise gtest's temporary folder.
 */
#include "TempHive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

namespace vel::kernel::test
{

TempHive::TempHive() : TempHive (::testing::TempDir()) {}

TempHive::TempHive (const std::filesystem::path& base)
{
    std::string pattern = (base / "hive-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable buffer, and the
    // buffer afterwards holds the created path.
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a temporary folder");
    dir = pattern;
}

TempHive::~TempHive()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all (dir, ec);
}

std::filesystem::path TempHive::memoryFolder()
{
    std::error_code ec;
    if (std::filesystem::is_directory ("/dev/shm", ec) && ::access ("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return ::testing::TempDir();
}

void TempHive::writeFile (const std::string& content) const
{
    std::filesystem::create_directories (file().parent_path());
    std::ofstream out (file(), std::ios::binary);
    out << content;
}

std::string TempHive::read (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace vel::kernel::test
