#include "AutostartEntry.h"

#include <winreg.h>

#include <vector>

namespace vel::ui
{

namespace
{
constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run key, opened for what the caller wants to do with it; closed when it goes.
class RunKey
{
public:
    explicit RunKey (REGSAM access)
    {
        if (RegOpenKeyExW (HKEY_CURRENT_USER, runKey, 0, access, &key) != ERROR_SUCCESS)
            key = nullptr;
    }
    ~RunKey()
    {
        if (key != nullptr)
            RegCloseKey (key);
    }
    RunKey (const RunKey&) = delete;
    RunKey& operator= (const RunKey&) = delete;

    HKEY key = nullptr;
};
} // namespace

juce::String AutostartEntry::commandLineFor (const juce::File& executable)
{
    // The path in double quotes; a quote inside it (possible here, never on Windows) is escaped
    // the way a command line is split again, with the backslashes before it doubled.
    juce::String quoted ("\"");
    int backslashes = 0;
    for (auto c : executable.getFullPathName())
    {
        if (c == '"')
            quoted << juce::String::repeatedString ("\\", backslashes + 1);
        backslashes = c == '\\' ? backslashes + 1 : 0;
        quoted << c;
    }
    quoted << juce::String::repeatedString ("\\", backslashes);
    return quoted + "\" hide";
}

bool AutostartEntry::exists()
{
    RunKey run (KEY_QUERY_VALUE);
    return run.key != nullptr &&
           RegQueryValueExW (run.key, valueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

juce::String AutostartEntry::read()
{
    RunKey run (KEY_QUERY_VALUE);
    DWORD bytes = 0;
    if (run.key == nullptr || RegQueryValueExW (run.key, valueName, nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return {};

    std::vector<WCHAR> data (bytes / sizeof (WCHAR) + 1, 0);
    if (RegQueryValueExW (run.key, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE> (data.data()), &bytes) !=
        ERROR_SUCCESS)
        return {};
    return juce::String (data.data());
}

bool AutostartEntry::write (const juce::String& commandLine)
{
    RunKey run (KEY_SET_VALUE);
    const std::wstring data (commandLine.toWideCharPointer());
    return run.key != nullptr &&
           RegSetValueExW (run.key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*> (data.c_str()),
                           (DWORD) ((data.size() + 1) * sizeof (WCHAR))) == ERROR_SUCCESS;
}

bool AutostartEntry::remove()
{
    RunKey run (KEY_SET_VALUE);
    return run.key != nullptr && RegDeleteValueW (run.key, valueName) == ERROR_SUCCESS;
}

} // namespace vel::ui
