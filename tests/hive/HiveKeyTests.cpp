// Key paths, letter case, creating and deleting keys, and when the file is (not) written.
#include "Hive.h"
#include "TempHive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace vel::kernel::test
{
namespace
{
// Checks that key paths accept the HKLM, HKEY_LOCAL_MACHINE and \Registry\Machine spellings, and
// the HKCU and \Registry\User forms, in any letter case, and that malformed paths are refused.
// Also covers how keys and values are created, deleted and reported missing through lastStatus.
// The fixture gives each test its own temporary file and a Hive on it; a second Hive on the same
// file shows what actually reached disk. Further tests check that the file is replaced only when
// content changes, that ';' comment lines survive rewrites, and that file errors come back as a
// status rather than an exception.
class HiveKeys : public ::testing::Test
{
protected:
    TempHive temp;
    // hive is initialised from temp, which works because members are built in declaration order
    // and temp is declared first.
    Hive hive{temp.file()};
};

// Returns the file's inode number, or 0 when stat fails, so a file replaced by a rewrite shows up
// as a changed number.
ino_t inodeOf (const std::filesystem::path& file)
{
    struct stat info = {};
    return ::stat (file.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F (HiveKeys, RootSpellingsAndLetterCaseNameTheSameKey)
{
    ASSERT_TRUE (hive.createKey (L"HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_0001\\Inst1"));
    ASSERT_TRUE (hive.setValue (L"\\Registry\\Machine\\system\\currentcontrolset\\enum\\usb\\vid_1234&pid_0001\\INST1",
                                HiveValue::string (L"DeviceDesc", L"Vel Taro K1")));

    Hive other (temp.file());
    for (const auto* spelling : {L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_0001\\Inst1",
                                 L"hkey_local_machine\\SYSTEM\\CURRENTCONTROLSET\\Enum\\usb\\Vid_1234&Pid_0001\\inst1",
                                 L"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_0001\\Inst1",
                                 L"hklm\\system\\currentcontrolset\\enum\\usb\\VID_1234&PID_0001\\inst1"})
    {
        // Each wchar_t is narrowed to a char, which keeps these ASCII-only spellings readable in
        // the trace.
        SCOPED_TRACE (testing::Message() << std::string (spelling, spelling + std::wcslen (spelling)).c_str());
        EXPECT_TRUE (other.keyExists (spelling));
        const auto value = other.getValue (spelling, L"DEVICEDESC");
        ASSERT_TRUE (value);
        // The name comes back in its stored spelling although the lookup used DEVICEDESC.
        EXPECT_EQ (value->name, L"DeviceDesc");
        EXPECT_EQ (value->asString(), L"Vel Taro K1");
        EXPECT_EQ (other.keyName (spelling), L"Inst1"); // as first created
    }
    // canonicalKeyPath maps \Registry\Machine and HKLM to HKEY_LOCAL_MACHINE, and \Registry\User
    // and HKCU to HKEY_CURRENT_USER, keeping the rest of the path as given.
    EXPECT_EQ (Hive::canonicalKeyPath (L"\\Registry\\Machine\\SYSTEM"), L"HKEY_LOCAL_MACHINE\\SYSTEM");
    EXPECT_EQ (Hive::canonicalKeyPath (L"\\Registry\\User\\Software"), L"HKEY_CURRENT_USER\\Software");
    EXPECT_EQ (Hive::canonicalKeyPath (L"HKCU\\Software"), L"HKEY_CURRENT_USER\\Software");
}

TEST_F (HiveKeys, MachineAndUserAreSeparate)
{
    ASSERT_TRUE (hive.createKey (L"HKCU\\Software\\Vel"));
    EXPECT_TRUE (hive.keyExists (L"\\Registry\\User\\Software\\Vel"));
    EXPECT_TRUE (hive.keyExists (L"HKEY_CURRENT_USER\\software\\vel"));
    EXPECT_FALSE (hive.keyExists (L"HKLM\\Software\\Vel"));
    // keyExists leaves notFound in lastStatus when it returns false.
    EXPECT_EQ (hive.lastStatus(), Hive::Status::notFound);
}

TEST_F (HiveKeys, LetterCaseFoldsBeyondAscii)
{
    ASSERT_TRUE (hive.createKey (L"HKLM\\ÄÖÜ\\Ωμέγα\\Привет"));
    // Folding must cover accented Latin, Greek and Cyrillic letters, not only A to Z.
    EXPECT_TRUE (hive.keyExists (L"HKLM\\äöü\\ωμέγα\\привет"));
}

TEST_F (HiveKeys, ValueNamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    ASSERT_TRUE (hive.createKey (L"HKLM\\K"));
    ASSERT_TRUE (hive.setValue (L"HKLM\\K", HiveValue::dword (L"play12Vol", 1)));
    // The second set replaces the data but keeps the name as it was first written.
    ASSERT_TRUE (hive.setValue (L"HKLM\\K", HiveValue::dword (L"PLAY12VOL", 2)));
    const auto all = hive.values (L"HKLM\\K");
    ASSERT_EQ (all.size(), 1u);
    EXPECT_EQ (all[0].name, L"play12Vol");
    EXPECT_EQ (all[0].asDword(), 2u);
}

TEST_F (HiveKeys, MalformedPathsAreRefusedWithoutTouchingTheFile)
{
    // Covers an empty path, trailing and doubled separators, . and .. parts, a missing or unknown
    // root, a bare \Registry, a tab character and a backslash before HKLM.
    for (const auto* path : {L"", L"HKLM\\", L"HKLM\\a\\\\b", L"HKLM\\a\\..\\b", L"HKLM\\.", L"HKLM\\a\\b\\",
                             L"SYSTEM\\x", L"\\Registry\\Foo\\x", L"\\Registry", L"HKLM\\tab\there", L"\\HKLM\\x"})
    {
        // Each path is traced by its length, since the wide strings are not streamed into the
        // message here.
        SCOPED_TRACE (testing::Message() << "path #" << std::wcslen (path));
        EXPECT_FALSE (Hive::canonicalKeyPath (path));
        EXPECT_FALSE (hive.createKey (path));
        EXPECT_EQ (hive.lastStatus(), Hive::Status::invalidPath);
        EXPECT_FALSE (hive.lastError().empty());
    }
    // Every path was refused before any write, so the hive file was never created.
    EXPECT_FALSE (std::filesystem::exists (temp.file()));
}

TEST_F (HiveKeys, EmptyKeysPersistAndParentsAreCreated)
{
    // Creating a deep key also creates A and A\B, and each is stored in the file even though none
    // has values.
    ASSERT_TRUE (hive.createKey (L"HKLM\\A\\B\\C"));
    Hive reopened (temp.file());
    EXPECT_TRUE (reopened.keyExists (L"HKLM\\A\\B\\C"));
    // subkeyNames returns only direct children, in their stored spelling.
    EXPECT_EQ (reopened.subkeyNames (L"HKLM\\A"), std::vector<std::wstring>{L"B"});
    EXPECT_EQ (reopened.subkeyNames (L"HKLM"), std::vector<std::wstring>{L"A"});
    EXPECT_TRUE (reopened.values (L"HKLM\\A\\B\\C").empty());
    EXPECT_EQ (reopened.lastStatus(), Hive::Status::ok);
}

TEST_F (HiveKeys, DeleteKeyTakesItsSubkeysAndNothingElse)
{
    // BC and "B C" start with the same text as B, so deleting B must match whole path parts, not
    // text prefixes.
    for (const auto* key : {L"HKLM\\A\\B\\C\\D", L"HKLM\\A\\B\\E", L"HKLM\\A\\BC", L"HKLM\\A\\B C"})
        ASSERT_TRUE (hive.createKey (key));
    ASSERT_TRUE (hive.setValue (L"HKLM\\A\\BC", HiveValue::dword (L"stay", 1)));
    ASSERT_TRUE (hive.setValue (L"HKLM\\A\\B\\E", HiveValue::dword (L"go", 1)));

    // A lower-case path deletes the upper-case key and everything below it.
    ASSERT_TRUE (hive.deleteKey (L"hklm\\a\\b"));

    Hive reopened (temp.file());
    EXPECT_FALSE (reopened.keyExists (L"HKLM\\A\\B"));
    EXPECT_FALSE (reopened.keyExists (L"HKLM\\A\\B\\C\\D"));
    EXPECT_FALSE (reopened.keyExists (L"HKLM\\A\\B\\E"));
    auto names = reopened.subkeyNames (L"HKLM\\A");
    // Sorted so the check does not depend on the order subkeyNames returns.
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, (std::vector<std::wstring>{L"B C", L"BC"}));
    EXPECT_TRUE (reopened.getValue (L"HKLM\\A\\BC", L"stay"));
}

TEST_F (HiveKeys, MissingThingsReportNotFound)
{
    ASSERT_TRUE (hive.createKey (L"HKLM\\A"));
    EXPECT_FALSE (hive.deleteKey (L"HKLM\\A\\Missing"));
    EXPECT_EQ (hive.lastStatus(), Hive::Status::notFound);
    EXPECT_FALSE (hive.setValue (L"HKLM\\Missing", HiveValue::dword (L"x", 1)));
    EXPECT_EQ (hive.lastStatus(), Hive::Status::notFound);
    EXPECT_FALSE (hive.getValue (L"HKLM\\A", L"x"));
    EXPECT_EQ (hive.lastStatus(), Hive::Status::notFound);
    EXPECT_FALSE (hive.deleteValue (L"HKLM\\A", L"x"));
    EXPECT_EQ (hive.lastStatus(), Hive::Status::notFound);
    // keyName signals a missing key with an empty string.
    EXPECT_TRUE (hive.keyName (L"HKLM\\Missing").empty());
    // A root cannot be deleted, and that is reported as invalidPath rather than notFound.
    EXPECT_FALSE (hive.deleteKey (L"HKLM"));
    EXPECT_EQ (hive.lastStatus(), Hive::Status::invalidPath);
}

TEST_F (HiveKeys, DeletedValueIsGone)
{
    ASSERT_TRUE (hive.createKey (L"HKLM\\A"));
    ASSERT_TRUE (hive.setValue (L"HKLM\\A", HiveValue::dword (L"x", 1)));
    ASSERT_TRUE (hive.setValue (L"HKLM\\A", HiveValue::dword (L"y", 2)));
    ASSERT_TRUE (hive.deleteValue (L"HKLM\\A", L"X"));
    Hive reopened (temp.file());
    const auto all = reopened.values (L"HKLM\\A");
    ASSERT_EQ (all.size(), 1u);
    EXPECT_EQ (all[0].name, L"y");
}

TEST_F (HiveKeys, WritesOnlyWhenSomethingChanged)
{
    EXPECT_FALSE (hive.keyExists (L"HKLM\\A"));
    EXPECT_FALSE (std::filesystem::exists (temp.file())) << "reading must not create the hive";

    ASSERT_TRUE (hive.createKey (L"HKLM\\A"));
    ASSERT_TRUE (hive.setValue (L"HKLM\\A", HiveValue::dword (L"x", 1)));
    // Records the inode after the real writes, so the no-op calls below can be compared against
    // it.
    const auto before = inodeOf (temp.file());
    ASSERT_NE (before, 0u);

    // Creating an existing key in other letter case, creating the root and setting an equal value
    // under another spelling of its name change nothing, so the inode check must see no rewrite.
    EXPECT_TRUE (hive.createKey (L"hklm\\a"));
    EXPECT_TRUE (hive.createKey (L"HKLM"));
    EXPECT_TRUE (hive.setValue (L"HKLM\\A", HiveValue::dword (L"X", 1)));
    EXPECT_EQ (inodeOf (temp.file()), before);

    const auto text = temp.readFile();
    // Changing the data does change the file text.
    EXPECT_TRUE (hive.setValue (L"HKLM\\A", HiveValue::dword (L"x", 2)));
    EXPECT_NE (temp.readFile(), text);
}

TEST_F (HiveKeys, HandWrittenCommentsSurviveARewrite)
{
    // Comments sit before the first key, between a key and its value, and at the end of the file.
    temp.writeFile ("; tuned for the studio\n"
                    "[HKEY_LOCAL_MACHINE\\A]\n"
                    "; 48 kHz\n"
                    "\"rate\"=dword:0000bb80\n"
                    "; the end\n");
    ASSERT_TRUE (hive.setValue (L"HKLM\\A", HiveValue::dword (L"usbbuf", 4)));
    EXPECT_TRUE (hive.warnings().empty());
    const auto text = temp.readFile();
    // The block must come back in its original order, so the new value is not inserted between
    // these lines.
    EXPECT_NE (text.find ("; tuned for the studio\n[HKEY_LOCAL_MACHINE\\A]\n; 48 kHz\n\"rate\"=dword:0000bb80\n"),
               std::string::npos)
        << text;
    EXPECT_NE (text.find ("; the end\n"), std::string::npos) << text;

    ASSERT_TRUE (hive.deleteValue (L"HKLM\\A", L"rate"));
    EXPECT_NE (temp.readFile().find ("; 48 kHz\n"), std::string::npos) << "a note outlives its value";
}

TEST_F (HiveKeys, FileErrorsAreReportedNotThrown)
{
    // A folder where the hive file should be can be neither read nor replaced.
    std::filesystem::create_directories (temp.file());
    EXPECT_FALSE (hive.createKey (L"HKLM\\A"));
    EXPECT_EQ (hive.lastStatus(), Hive::Status::fileError);
    // The error text names the path, so it is clear which file failed.
    EXPECT_NE (hive.lastError().find (temp.file().string()), std::string::npos) << hive.lastError();
}

} // namespace
} // namespace vel::kernel::test
