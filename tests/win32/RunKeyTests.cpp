// The Run key as a program written for Windows uses it, and what the desktop makes of each value:
// an autostart entry whose Exec line gives the program back the same arguments.
#include "ScopedEnvironment.h"
#include "SystemFolders.h"
#include "velplatform.h"
#include "winreg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Every test opens this key under HKEY_CURRENT_USER; below, a spelling in other letter cases opens
// it too.
constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A home of the test's own, so that the user's autostart folder is never touched.
class RunKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velrun-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        home = pattern;
        // Autostart entries are written under home/config, which is the folder that entry() looks
        // in.
        configHome = std::make_unique<vel::testing::ScopedEnvironment> ("XDG_CONFIG_HOME", (home / "config").string());
        // With the default system folder, an Exec line carries no env prefix; the second test
        // shows the prefix that another folder adds.
        VelSetSystemFolder (vel::platform::defaultSystemFolder().c_str());
        ASSERT_EQ (RegOpenKeyExW (HKEY_CURRENT_USER, runKey, 0, KEY_READ | KEY_WRITE, &key), ERROR_SUCCESS);
    }

    void TearDown() override
    {
        RegCloseKey (key);
        VelSetSystemFolder (nullptr);
        configHome.reset();
        std::filesystem::remove_all (home);
    }

    LSTATUS set (const wchar_t* name, const std::wstring& data)
    {
        // The size counts the terminating null, so L"x" is stored as (1 + 1) * sizeof (wchar_t)
        // bytes.
        return RegSetValueExW (key, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (data.c_str()),
                               (DWORD) ((data.size() + 1) * sizeof (wchar_t)));
    }

    std::wstring query (const wchar_t* name, LSTATUS& status)
    {
        DWORD bytes = 0, type = 0;
        // The first call, with no buffer, only asks for the size; the second fills a vector of
        // that many characters, and the string is read up to the stored null.
        status = RegQueryValueExW (key, name, nullptr, &type, nullptr, &bytes);
        if (status != ERROR_SUCCESS)
            return {};
        std::vector<wchar_t> data (bytes / sizeof (wchar_t));
        status = RegQueryValueExW (key, name, nullptr, &type, reinterpret_cast<LPBYTE> (data.data()), &bytes);
        EXPECT_EQ (type, (DWORD) REG_SZ);
        return data.data();
    }

    std::filesystem::path entry (const std::string& name) const
    {
        return home / "config" / "autostart" / (name + ".desktop");
    }

    std::string execLine (const std::string& name) const
    {
        // Gives what follows "Exec=" on the first line that starts with it, or an empty string if
        // the entry is missing or has no such line.
        std::ifstream in (entry (name));
        for (std::string line; std::getline (in, line);)
            if (line.rfind ("Exec=", 0) == 0)
                return line.substr (5);
        return {};
    }

    std::filesystem::path home;
    std::unique_ptr<vel::testing::ScopedEnvironment> configHome;
    HKEY key = nullptr;
};

// What a desktop launcher makes of an Exec value: the string escapes of a desktop entry, then
// arguments split at blanks outside double quotes (where a backslash escapes the next character),
// field codes dropped and %% kept as one %.
std::vector<std::string> launcherArguments (const std::string& exec)
{
    std::string value;
    for (std::size_t i = 0; i < exec.size(); ++i)
    {
        if (exec[i] != '\\' || i + 1 == exec.size())
        {
            value += exec[i];
            continue;
        }
        const char next = exec[++i];
        value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }

    std::vector<std::string> arguments;
    std::string current;
    // started is set by an opening quote as well, so an empty quoted argument still counts as an
    // argument.
    bool quoted = false, started = false;
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        const char c = value[i];
        // The % test comes before the quote test, so a % inside quotes is also a field code:
        // "50%fun" survives only if written as "50%%fun". A % as the last character is kept as it
        // is.
        if (c == '%' && i + 1 < value.size())
        {
            if (value[++i] == '%')
                current += '%';
            started = true;
        }
        else if (quoted)
        {
            // Inside quotes a backslash takes the next character literally.
            if (c == '\\' && i + 1 < value.size())
                current += value[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        }
        else if (c == '"')
            quoted = started = true;
        else if (c == ' ')
        {
            // A blank ends an argument only if one has started, so a run of blanks adds no empty
            // arguments.
            if (started)
                arguments.push_back (current);
            current.clear();
            started = false;
        }
        else
        {
            current += c;
            started = true;
        }
    }
    if (started)
        arguments.push_back (current);
    return arguments;
}
} // namespace

TEST_F (RunKeyTest, AValueIsAnEntryThatGivesTheProgramItsArgumentsBack)
{
    struct Case
    {
        std::wstring commandLine;
        std::vector<std::string> arguments;
    };
    // The paths hold blanks, $, %, a quote, a backslash, backticks, a newline and non-ASCII
    // characters; the expected arguments give the non-ASCII characters as their UTF-8 bytes.
    const Case cases[] = {
        {L"\"/opt/vel/velpanel\" hide", {"/opt/vel/velpanel", "hide"}},
        {L"\"/opt/vel taro/velpanel\" hide", {"/opt/vel taro/velpanel", "hide"}},
        {L"\"/opt/my $dir/velpanel\" hide", {"/opt/my $dir/velpanel", "hide"}},
        {L"\"/opt/50%fun/velpanel\" 100%", {"/opt/50%fun/velpanel", "100%"}},
        {L"\"/opt/a\\\"quote/velpanel\" hide", {"/opt/a\"quote/velpanel", "hide"}},
        {L"\"/opt/back\\slash/velpanel\" hide", {"/opt/back\\slash/velpanel", "hide"}},
        {L"\"/opt/`tick`/velpanel\" \"two words\"", {"/opt/`tick`/velpanel", "two words"}},
        {L"\"/opt/new\nline/velpanel\"", {"/opt/new\nline/velpanel"}},
        {L"/opt/\x4e2d\x6587/velpanel hide", {"/opt/\xe4\xb8\xad\xe6\x96\x87/velpanel", "hide"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.front());
        // The same value name is written in each case, and each write replaces the entry for it.
        ASSERT_EQ (set (L"KR57", c.commandLine), ERROR_SUCCESS);
        EXPECT_EQ (launcherArguments (execLine ("KR57")), c.arguments) << execLine ("KR57");
        LSTATUS status = 0;
        // The registry value reads back exactly as written, however the entry had to escape it.
        EXPECT_EQ (query (L"KR57", status), c.commandLine);
        EXPECT_EQ (status, ERROR_SUCCESS);
    }
}

TEST_F (RunKeyTest, AProgramStartedFromTheKeyFindsTheSystemFolderItsWriterUsed)
{
    ASSERT_EQ (set (L"KR57", L"\"/opt/vel/velpanel\" hide"), ERROR_SUCCESS);
    EXPECT_EQ (launcherArguments (execLine ("KR57")), (std::vector<std::string>{"/opt/vel/velpanel", "hide"}));

    // A system folder other than the default, with a blank in its name, makes the Exec line start
    // with env VEL_SYSTEM_DIR=... so that the started program finds that folder.
    VelSetSystemFolder ((home / "my system").c_str());
    ASSERT_EQ (set (L"KR57", L"\"/opt/vel/velpanel\" hide"), ERROR_SUCCESS);
    EXPECT_EQ (launcherArguments (execLine ("KR57")),
               (std::vector<std::string>{"env", "VEL_SYSTEM_DIR=" + (home / "my system").string(), "/opt/vel/velpanel",
                                         "hide"}));
    LSTATUS status = 0;
    EXPECT_EQ (query (L"KR57", status), L"\"/opt/vel/velpanel\" hide") << "the value reads back as written";
}

TEST_F (RunKeyTest, DeletingAndQueryingFollowTheRegistrysRules)
{
    LSTATUS status = 0;
    // A missing value gives ERROR_FILE_NOT_FOUND both when it is queried and when it is deleted.
    query (L"KR57", status);
    EXPECT_EQ (status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ (RegDeleteValueW (key, L"KR57"), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ (set (L"KR57", L"\"/opt/vel/velpanel\" hide"), ERROR_SUCCESS);
    EXPECT_TRUE (std::filesystem::exists (entry ("KR57")));

    // A 4-byte buffer is too small: the call gives ERROR_MORE_DATA and sets bytes to the size
    // needed, 24 characters plus the null, so 25 * sizeof (wchar_t).
    DWORD bytes = 4;
    wchar_t small[1]{};
    EXPECT_EQ (RegQueryValueExW (key, L"KR57", nullptr, nullptr, reinterpret_cast<LPBYTE> (small), &bytes),
               ERROR_MORE_DATA);
    EXPECT_EQ (bytes, (DWORD) ((std::wstring (L"\"/opt/vel/velpanel\" hide").size() + 1) * sizeof (wchar_t)));

    // Deleting the value also removes its autostart entry.
    EXPECT_EQ (RegDeleteValueW (key, L"KR57"), ERROR_SUCCESS);
    EXPECT_FALSE (std::filesystem::exists (entry ("KR57")));

    const DWORD number = 1;
    // Only REG_SZ values are taken, and a name with path parts in it is refused.
    EXPECT_EQ (RegSetValueExW (key, L"KR57", 0, 4 /* REG_DWORD */, reinterpret_cast<const BYTE*> (&number), 4),
               ERROR_INVALID_PARAMETER);
    EXPECT_EQ (set (L"../escape", L"x"), ERROR_INVALID_PARAMETER);
}

TEST_F (RunKeyTest, OnlyTheRunKeyExistsAndHandlesKeepTheirAccess)
{
    HKEY other = nullptr;
    // No key other than Run exists, and a failed open leaves the handle null.
    EXPECT_EQ (RegOpenKeyExW (HKEY_CURRENT_USER, L"Software\\Vel", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ (other, nullptr);

    HKEY reading = nullptr;
    ASSERT_EQ (
        RegOpenKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RUN", 0, KEY_READ, &reading),
        ERROR_SUCCESS);
    const std::wstring data = L"x";
    // A handle opened with KEY_READ alone refuses writes; a second close of the same handle gives
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ (RegSetValueExW (reading, L"KR57", 0, REG_SZ, reinterpret_cast<const BYTE*> (data.c_str()), 8),
               ERROR_ACCESS_DENIED);
    EXPECT_EQ (RegCloseKey (reading), ERROR_SUCCESS);
    EXPECT_EQ (RegCloseKey (reading), ERROR_INVALID_HANDLE);
}
