// The registry of the stand-in Windows, kept in one plain-text hive file a person can read and edit.
// The file is the truth: every operation takes an exclusive lock on it, reads it, and writes it back
// atomically when it changed, so `velhost reg` and a running host can both use it safely.
#pragma once

#include "../common/wintypes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vel::kernel
{

// Registry value types, numbered as on Windows.
enum : ULONG
{
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

// One value. For REG_SZ and REG_MULTI_SZ, data holds WCHAR units (wchar_t here) including the
// terminating zero(s), exactly what ZwQueryValueKey hands to a driver; REG_DWORD holds 4 bytes.
struct HiveValue
{
    std::wstring name; // empty for the default value
    ULONG type = REG_NONE;
    std::vector<std::uint8_t> data;

    static HiveValue dword (std::wstring name, std::uint32_t value);
    static HiveValue string (std::wstring name, const std::wstring& text, ULONG type = REG_SZ);
    static HiveValue multiString (std::wstring name, const std::vector<std::wstring>& texts);
    std::optional<std::uint32_t> asDword() const; // REG_DWORD only
    std::optional<std::wstring> asString() const; // REG_SZ / REG_EXPAND_SZ only
};

class Hive
{
public:
    explicit Hive (std::filesystem::path file);

    const std::filesystem::path& file() const noexcept { return path; }

    // Key paths: "\Registry\Machine\SYSTEM\..." or "HKLM\SYSTEM\..." or "HKEY_LOCAL_MACHINE\SYSTEM\..."
    // (all the same key), compared without regard to letter case; the spelling of the first creation
    // is kept. Empty components or ".." are refused. Each call returns false with lastError() set
    // when the hive cannot be read or written or the key is absent.
    static std::optional<std::wstring> canonicalKeyPath (const std::wstring& keyPath);

    bool keyExists (const std::wstring& keyPath);
    bool createKey (const std::wstring& keyPath); // creates missing parents too
    bool deleteKey (const std::wstring& keyPath); // with its subkeys
    std::vector<std::wstring> subkeyNames (const std::wstring& keyPath);
    std::wstring keyName (const std::wstring& keyPath); // last component as stored

    std::optional<HiveValue> getValue (const std::wstring& keyPath, const std::wstring& valueName);
    std::vector<HiveValue> values (const std::wstring& keyPath);
    bool setValue (const std::wstring& keyPath, const HiveValue& value); // the key must exist
    bool deleteValue (const std::wstring& keyPath, const std::wstring& valueName);

    std::string lastError() const;

    // Why the last call failed, for callers that answer "not found" differently from a broken file.
    enum class Status
    {
        ok,
        notFound,    // the key or value is absent
        invalidPath, // the key path is malformed
        fileError,   // the hive could not be read or written
    };
    Status lastStatus() const noexcept { return status; }

    // What the last call found wrong with the file (lines it could not read and had to drop), even
    // when the call itself succeeded. Before the first write over such a file its original content
    // is kept beside it; lastBackup() names that copy, empty when the call made none.
    const std::vector<std::string>& warnings() const noexcept { return warningList; }
    const std::filesystem::path& lastBackup() const noexcept { return backupFile; }

    // A Hive object serves one thread at a time; threads and processes that share the file each use
    // their own object, and the file lock keeps them apart.

private:
    std::filesystem::path path;
    std::string error;
    Status status = Status::ok;
    std::vector<std::string> warningList;
    std::filesystem::path backupFile;
};

} // namespace vel::kernel
