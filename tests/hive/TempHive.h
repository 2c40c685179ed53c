// A fresh folder per test, with the hive file's path inside it, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace vel::kernel::test
{

class TempHive
{
public:
    TempHive();
    explicit TempHive (const std::filesystem::path& base);

    // A folder in memory where there is one: for tests that write often and test locking, not
    // durability, where each fsync to a disk costs milliseconds.
    static std::filesystem::path memoryFolder();
    ~TempHive();
    TempHive (const TempHive&) = delete;
    TempHive& operator= (const TempHive&) = delete;

    const std::filesystem::path& folder() const noexcept { return dir; }
    std::filesystem::path file() const { return dir / "state" / "registry.hive"; }

    std::string readFile() const { return read (file()); }
    void writeFile (const std::string& content) const;

    static std::string read (const std::filesystem::path& path);

private:
    std::filesystem::path dir;
};

} // namespace vel::kernel::test
