// `velhost reg`: what each verb prints and stores, and how it refuses bad input.
#include "Hive.h"
#include "RegistryCommand.h"
#include "TempHive.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vel::kernel::test
{
namespace
{
// Runs the reg command's verbs get, set and delete, plus help, against a temporary hive and checks
// each exit code, stdout and stderr. The fixture seeds a service key with rate, FriendlyName and a
// Parameters subkey, and run calls runRegistryCommand with string streams so the output can be
// inspected. Exit codes seen here: 0 for success, 1 for a missing key or value, 2 for bad usage or
// input, with the usage line on stderr, and 3 when the hive file cannot be used. A case may add a
// follow-up command that reads back what the first one stored.
const std::string service = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\veltaro-qtn42-service";

struct CommandResult
{
    int exit;
    std::string out;
    std::string err;
};

struct Case
{
    const char* label;
    std::vector<std::string> args;
    int exit;
    std::string outHas;                     // printed on stdout
    std::string errHas;                     // printed on stderr
    std::vector<std::string> thenArgs = {}; // a follow-up command that checks what was stored
    int thenExit = 0;
    std::string thenOutHas = {};
};

class RegistryCommand : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        Hive hive (temp.file());
        // The path is plain ASCII, so widening it char by char into a wide string is exact.
        const auto key = *Hive::canonicalKeyPath (std::wstring (service.begin(), service.end()));
        // Creating Parameters also creates the service key, which the setValue calls below need
        // because setValue fails on a missing key.
        ASSERT_TRUE (hive.createKey (key + L"\\Parameters"));
        ASSERT_TRUE (hive.setValue (key, HiveValue::dword (L"rate", 48000)));
        ASSERT_TRUE (hive.setValue (key, HiveValue::string (L"FriendlyName", L"Vel Taro K1")));
    }

    CommandResult run (const std::vector<std::string>& args)
    {
        std::ostringstream out;
        std::ostringstream err;
        // Passing string streams instead of the real console lets each case inspect exactly what
        // was printed.
        const int code = runRegistryCommand (args, temp.file(), out, err);
        return {code, out.str(), err.str()};
    }

    TempHive temp;
};

TEST_P (RegistryCommand, Verb)
{
    const auto& c = GetParam();
    const auto result = run (c.args);
    EXPECT_EQ (result.exit, c.exit) << result.err;
    // An empty outHas or errHas is found in any output, so a case names only the text it cares
    // about.
    EXPECT_NE (result.out.find (c.outHas), std::string::npos) << result.out;
    EXPECT_NE (result.err.find (c.errHas), std::string::npos) << result.err;
    // Success must print nothing on stderr, and failure nothing on stdout.
    if (c.exit == 0)
    {
        EXPECT_EQ (result.err, "");
    }
    else
    {
        EXPECT_EQ (result.out, "");
    }
    if (c.exit == 2)
    {
        EXPECT_NE (result.err.find ("usage: velhost reg"), std::string::npos) << result.err;
    }

    // The follow-up runs against the same file, so it shows what the first command stored on disk.
    if (!c.thenArgs.empty())
    {
        const auto then = run (c.thenArgs);
        EXPECT_EQ (then.exit, c.thenExit) << then.err;
        EXPECT_NE (then.out.find (c.thenOutHas), std::string::npos) << then.out;
    }
}

// get on a key lists each value as name, type and data separated by four spaces, and each subkey
// indented with a trailing backslash. set takes dword: in decimal or 0x hex up to 4294967295, or
// sz: text. 4294967296 is one past the maximum, and rate stays 48000 after that attempt. The name
// @ stores the default value, which is read back by an empty name.
INSTANTIATE_TEST_SUITE_P (
    Verbs, RegistryCommand,
    ::testing::Values (
        Case{"getDword", {"get", service, "rate"}, 0, "48000 (0x0000bb80)\n", ""},
        Case{"getString", {"get", service, "friendlyname"}, 0, "Vel Taro K1\n", ""},
        Case{"getKeyListsValues", {"get", service}, 0, "rate    REG_DWORD    48000 (0x0000bb80)", ""},
        Case{"getKeyListsStrings", {"get", service}, 0, "FriendlyName    REG_SZ    Vel Taro K1", ""},
        Case{"getKeyListsSubkeys", {"get", service}, 0, "    Parameters\\\n", ""},
        Case{"getKeyOtherSpelling",
             {"get", "\\Registry\\Machine\\system\\currentcontrolset\\services\\VELTARO-QTN42-SERVICE", "RATE"},
             0,
             "48000",
             ""},
        Case{"getMissingKey", {"get", service + "\\Nope"}, 1, "", "key not found"},
        Case{"getMissingValue", {"get", service, "nope"}, 1, "", "value \"nope\" not found"},
        Case{"getBadPath", {"get", "SYSTEM\\x"}, 2, "", "invalid key path"},
        Case{"setDecimal",
             {"set", service, "usbbuf", "dword:4"},
             0,
             "",
             "",
             {"get", service, "usbbuf"},
             0,
             "4 (0x00000004)"},
        Case{"setHex",
             {"set", service, "rate", "dword:0xAC44"},
             0,
             "",
             "",
             {"get", service, "rate"},
             0,
             "44100 (0x0000ac44)"},
        Case{"setMaximum",
             {"set", service, "x", "dword:4294967295"},
             0,
             "",
             "",
             {"get", service, "x"},
             0,
             "4294967295 (0xffffffff)"},
        Case{"setString",
             {"set", service, "FriendlyName", "sz:Vel Taro K1 \"Pro\""},
             0,
             "",
             "",
             {"get", service, "FriendlyName"},
             0,
             "Vel Taro K1 \"Pro\"\n"},
        Case{"setDefaultValue", {"set", service, "@", "sz:default"}, 0, "", "", {"get", service, ""}, 0, "default\n"},
        Case{"setCreatesKey",
             {"set", "HKLM\\SYSTEM\\New\\Deep", "play12vol", "dword:12"},
             0,
             "",
             "",
             {"get", "HKLM\\SYSTEM\\New\\Deep", "play12vol"},
             0,
             "12 (0x0000000c)"},
        Case{"setTooLarge",
             {"set", service, "rate", "dword:4294967296"},
             2,
             "",
             "\"4294967296\" is not a number",
             {"get", service, "rate"},
             0,
             "48000"},
        Case{"setHexTooLarge", {"set", service, "rate", "dword:0x100000000"}, 2, "", "is not a number"},
        Case{"setNegative", {"set", service, "rate", "dword:-1"}, 2, "", "\"-1\" is not a number"},
        Case{"setNotANumber", {"set", service, "rate", "dword:fast"}, 2, "", "\"fast\" is not a number"},
        Case{"setEmptyNumber", {"set", service, "rate", "dword:"}, 2, "", "is not a number"},
        Case{"setBareHexPrefix", {"set", service, "rate", "dword:0x"}, 2, "", "is not a number"},
        Case{"setUnknownType", {"set", service, "rate", "qword:1"}, 2, "", "write dword:N or sz:TEXT"},
        Case{"setBadUtf8", {"set", service, "name", "sz:\xFF"}, 2, "", "not valid UTF-8"},
        Case{"setMissingValue", {"set", service, "rate"}, 2, "", "set takes KEY, NAME and a value"},
        Case{"setBadPath", {"set", "HKLM\\a\\..\\b", "x", "dword:1"}, 2, "", "invalid key path"},
        Case{"deleteValue", {"delete", service, "rate"}, 0, "", "", {"get", service, "rate"}, 1, ""},
        Case{"deleteKey", {"delete", service}, 0, "", "", {"get", service + "\\Parameters"}, 1, ""},
        Case{"deleteMissingValue", {"delete", service, "nope"}, 1, "", "not found"},
        Case{"deleteMissingKey", {"delete", service + "\\Nope"}, 1, "", "key not found"},
        Case{"deleteRoot", {"delete", "HKLM"}, 2, "", "cannot be deleted"}, Case{"noVerb", {}, 2, "", "missing a verb"},
        Case{"unknownVerb", {"frob", service}, 2, "", "unknown verb \"frob\""},
        Case{"getTooManyArgs", {"get", service, "rate", "extra"}, 2, "", "get takes KEY"},
        Case{"help", {"--help"}, 0, "usage: velhost reg", ""}),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (RegistryCommandFile, WarnsAboutADamagedHiveAndNamesTheCopy)
{
    TempHive temp;
    // The stray third line makes the file damaged, so the set still succeeds but warns about the
    // line and names the copy.
    temp.writeFile ("[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:00000001\ngarbage\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ (runRegistryCommand ({"set", "HKLM\\A", "y", "dword:2"}, temp.file(), out, err), 0);
    EXPECT_NE (err.str().find ("warning: line 3"), std::string::npos) << err.str();
    EXPECT_NE (err.str().find (temp.file().string() + ".damaged"), std::string::npos) << err.str();
}

TEST (RegistryCommandFile, UnusableHiveFileExitsWithThree)
{
    TempHive temp;
    std::filesystem::create_directories (temp.file()); // a folder where the file should be
    std::ostringstream out;
    std::ostringstream err;
    // Exit code 3 marks a hive file that cannot be used, apart from the 1 for not found and the 2
    // for bad input.
    EXPECT_EQ (runRegistryCommand ({"get", "HKLM\\A"}, temp.file(), out, err), 3);
    EXPECT_NE (err.str().find (temp.file().string()), std::string::npos) << err.str();
}

} // namespace
} // namespace vel::kernel::test
