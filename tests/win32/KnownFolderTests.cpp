// Known folders: the user's application data where this system keeps per-user settings.
#include "ScopedEnvironment.h"
#include "shlobj.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace
{
// Returns an empty string whenever the call leaves the path null, and passes the call's status out
// through result; the buffer is freed either way, and freeing a null pointer is allowed.
std::wstring knownFolder (REFKNOWNFOLDERID id, DWORD flags, HRESULT& result)
{
    PWSTR path = nullptr;
    result = SHGetKnownFolderPath (id, flags, nullptr, &path);
    std::wstring text = path != nullptr ? path : L"";
    CoTaskMemFree (path);
    return text;
}
} // namespace

TEST (KnownFolders, ApplicationDataFollowsTheUsersConfigurationFolder)
{
    char pattern[] = "/tmp/velknown-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern), nullptr);
    const std::filesystem::path home = pattern;
    // The home is a fresh folder under /tmp, so the expected paths below can be built from it.
    vel::testing::ScopedEnvironment homeFolder ("HOME", home.string());
    vel::testing::ScopedEnvironment configHome ("XDG_CONFIG_HOME", "");

    struct Case
    {
        std::optional<std::string> configHome; // none: unset
        std::filesystem::path expected;
    };
    // An unset variable and a relative one both fall back to home/.config; only an absolute value
    // is taken as it stands.
    const Case cases[] = {
        {std::nullopt, home / ".config"},
        {(home / "cfg").string(), home / "cfg"},
        {"relative/ignored", home / ".config"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.configHome.value_or ("unset"));
        if (c.configHome)
            ::setenv ("XDG_CONFIG_HOME", c.configHome->c_str(), 1);
        else
            ::unsetenv ("XDG_CONFIG_HOME");
        HRESULT result = E_FAIL;
        EXPECT_EQ (knownFolder (FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, result), c.expected.wstring());
        EXPECT_EQ (result, S_OK);
    }

    HRESULT result = S_OK;
    ::setenv ("XDG_CONFIG_HOME", (home / "made").c_str(), 1);
    // The folder named by XDG_CONFIG_HOME does not exist yet; KF_FLAG_CREATE must make it.
    knownFolder (FOLDERID_RoamingAppData, KF_FLAG_CREATE, result);
    EXPECT_EQ (result, S_OK);
    EXPECT_TRUE (std::filesystem::is_directory (home / "made"));

    // An id that names no known folder gives an empty path and E_INVALIDARG.
    const KNOWNFOLDERID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ (knownFolder (unknown, 0, result), L"");
    EXPECT_EQ (result, E_INVALIDARG);
    std::filesystem::remove_all (home);
}
