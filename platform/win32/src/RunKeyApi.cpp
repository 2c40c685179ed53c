// The Run key of HKEY_CURRENT_USER, kept as XDG autostart entries (see winreg.h). An entry keeps
// the value's data as written, so reading it back gives exactly that, and an Exec line made from it.
#include "../../common/TextConversion.h"
#include "../../common/SystemFolders.h"
#include "DesktopEntry.h"
#include "KernelObject.h"
#include "SystemFolder.h"
#include "winreg.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

using namespace vel::win32;

namespace
{
constexpr std::wstring_view runKeyPath = L"software\\microsoft\\windows\\currentversion\\run";
constexpr const char* valueKey = "X-Vel-Run-Value=";

class RunKey : public KernelObject
{
public:
    explicit RunKey (REGSAM access) : samDesired (access) {}
    const REGSAM samDesired;
};

std::shared_ptr<RunKey> findKey (HKEY key)
{
    return findObjectAs<RunKey> (reinterpret_cast<HANDLE> (key));
}

std::filesystem::path autostartFolder()
{
    if (const char* config = std::getenv ("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::filesystem::path (config) / "autostart";
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path (home) / ".config" / "autostart";
    return {};
}

// The entry's file for a value name; empty when the name cannot be a file name.
std::filesystem::path entryFor (LPCWSTR valueName)
{
    const auto name = vel::platform::toUtf8 (valueName != nullptr ? valueName : L"");
    const auto folder = autostartFolder();
    if (name.empty() || name == "." || name == ".." || name.find ('/') != std::string::npos || folder.empty())
        return {};
    return folder / (name + ".desktop");
}

// The command line that starts the program with this process's system folder, when that is not
// the default: a program started at log-on would otherwise look for another host.
std::vector<std::string> launchArguments (const std::string& commandLine)
{
    auto arguments = splitCommandLine (commandLine);
    const auto folder = currentSystemFolder();
    if (!arguments.empty() && folder.lexically_normal() != vel::platform::defaultSystemFolder().lexically_normal())
        arguments.insert (arguments.begin(), {"env", "VEL_SYSTEM_DIR=" + folder.string()});
    return arguments;
}

std::optional<std::string> readValue (const std::filesystem::path& entry)
{
    std::ifstream in (entry);
    if (!in)
        return std::nullopt;
    std::string line, exec;
    while (std::getline (in, line))
    {
        if (line.rfind (valueKey, 0) == 0)
            return unescapeDesktopString (line.substr (std::strlen (valueKey)));
        if (line.rfind ("Exec=", 0) == 0)
            exec = unescapeDesktopString (line.substr (5));
    }
    // An entry made by someone else: its command line is the best there is.
    return exec;
}
} // namespace

LSTATUS RegOpenKeyExW (HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;

    const auto path = vel::platform::foldCase (lpSubKey != nullptr ? lpSubKey : L"");
    if (hKey != HKEY_CURRENT_USER || path != runKeyPath)
        return ERROR_FILE_NOT_FOUND;

    const HANDLE handle = insertObject (std::make_shared<RunKey> (samDesired));
    *phkResult = reinterpret_cast<HKEY> (handle);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey (HKEY hKey)
{
    return findKey (hKey) != nullptr && removeObject (reinterpret_cast<HANDLE> (hKey)) != nullptr
               ? ERROR_SUCCESS
               : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExW (HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    const auto key = findKey (hKey);
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if ((key->samDesired & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    if ((dwType != REG_SZ && dwType != REG_EXPAND_SZ) || (lpData == nullptr && cbData != 0))
        return ERROR_INVALID_PARAMETER;
    const auto entry = entryFor (lpValueName);
    if (entry.empty())
        return ERROR_INVALID_PARAMETER;

    // The data is the text up to its terminator, or all of it when it has none.
    std::wstring data (reinterpret_cast<const WCHAR*> (lpData), cbData / sizeof (WCHAR));
    data = data.substr (0, data.find (L'\0'));
    const auto commandLine = vel::platform::toUtf8 (data);
    const auto name = vel::platform::toUtf8 (lpValueName);

    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << escapeDesktopString (name) << "\n"
         << "Exec=" << execValueFor (launchArguments (commandLine)) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n"
         << valueKey << escapeDesktopString (commandLine) << "\n";

    // Written beside the entry and renamed, so a session starting meanwhile never reads half of it.
    std::error_code error;
    std::filesystem::create_directories (entry.parent_path(), error);
    auto temporary = entry;
    temporary += ".part";
    {
        std::ofstream out (temporary, std::ios::trunc);
        out << text.str();
        if (!out.flush())
        {
            std::filesystem::remove (temporary, error);
            return ERROR_ACCESS_DENIED;
        }
    }
    std::filesystem::rename (temporary, entry, error);
    if (error)
    {
        std::filesystem::remove (temporary, error);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW (HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    const auto key = findKey (hKey);
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if ((key->samDesired & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    if (lpData != nullptr && lpcbData == nullptr)
        return ERROR_INVALID_PARAMETER;
    const auto entry = entryFor (lpValueName);
    if (entry.empty())
        return ERROR_FILE_NOT_FOUND;
    const auto value = readValue (entry);
    if (!value)
        return ERROR_FILE_NOT_FOUND;

    const auto data = vel::platform::fromUtf8 (*value);
    const auto bytes = (DWORD) ((data.size() + 1) * sizeof (WCHAR));
    if (lpType != nullptr)
        *lpType = REG_SZ;
    if (lpcbData == nullptr)
        return ERROR_SUCCESS;
    const DWORD room = *lpcbData;
    *lpcbData = bytes;
    if (lpData == nullptr)
        return ERROR_SUCCESS;
    if (room < bytes)
        return ERROR_MORE_DATA;
    std::memcpy (lpData, data.c_str(), bytes);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW (HKEY hKey, LPCWSTR lpValueName)
{
    const auto key = findKey (hKey);
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    if ((key->samDesired & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    const auto entry = entryFor (lpValueName);
    std::error_code error;
    if (entry.empty() || !std::filesystem::remove (entry, error))
        return error ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
}
