// Known folders over the XDG base directories, and the COM task allocator they are handed out in.
#include "../../common/TextConversion.h"
#include "Win32Error.h"
#include "shlobj.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{
// An absolute $variable, else fallback under the home folder; empty when there is no home either.
std::filesystem::path baseDirectory (const char* variable, const char* fallback)
{
    if (const char* value = std::getenv (variable); value != nullptr && value[0] == '/')
        return value;
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path (home) / fallback;
    return {};
}
} // namespace

void CoTaskMemFree (LPVOID pv)
{
    std::free (pv);
}

HRESULT SHGetKnownFolderPath (REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath)
{
    if (ppszPath == nullptr)
        return E_INVALIDARG;
    *ppszPath = nullptr;
    if (hToken != nullptr)
        return E_INVALIDARG;

    std::filesystem::path folder;
    if (rfid == FOLDERID_RoamingAppData)
        folder = baseDirectory ("XDG_CONFIG_HOME", ".config");
    else if (rfid == FOLDERID_LocalAppData)
        folder = baseDirectory ("XDG_DATA_HOME", ".local/share");
    else
        return E_INVALIDARG;
    if (folder.empty())
        return E_FAIL;

    if ((dwFlags & KF_FLAG_CREATE) != 0)
    {
        std::error_code error;
        std::filesystem::create_directories (folder, error);
        if (error)
            return E_FAIL;
    }

    const auto text = vel::platform::fromUtf8 (folder.string());
    auto* copy = static_cast<PWSTR> (std::malloc ((text.size() + 1) * sizeof (WCHAR)));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    std::wmemcpy (copy, text.c_str(), text.size() + 1);
    *ppszPath = copy;
    return S_OK;
}
