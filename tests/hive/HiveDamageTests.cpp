// A hive damaged by hand edits, crashes of other tools or plain garbage: whatever can be read is
// kept, nothing crashes, and the original bytes are saved before the first write replaces them.
#include "Hive.h"
#include "TempHive.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vel::kernel::test
{
namespace
{
// Feeds the Hive damaged files and checks that it keeps the readable part, warns, and leaves the
// file untouched until the first write, which first copies the damaged bytes aside. goodPart is
// the one section every case keeps: each case puts damage before or after it and expects the dword
// kept = 7 to survive. Separate tests check that a second damaged state gets a fresh copy rather
// than overwriting the first, that a write is refused when no copy can be made, and that many bad
// lines give a capped warning list.
const std::string goodPart = "[HKEY_LOCAL_MACHINE\\Good]\n"
                             "\"kept\"=dword:00000007\n";

// Builds 4096 non-text bytes from a fixed formula, so every run feeds the parser exactly the same
// junk.
std::string binaryJunk()
{
    std::string junk;
    for (int i = 0; i < 4096; ++i)
        junk += static_cast<char> ((i * 7919 + 13) & 0xFF);
    return junk;
}

struct Damage
{
    const char* label;
    std::string content;
    const wchar_t* lostKey; // a key whose value must be gone from the live hive, or null
};

class DamagedHive : public ::testing::TestWithParam<Damage>
{
protected:
    TempHive temp;
};

TEST_P (DamagedHive, KeepsWhatCanBeReadAndBacksUpTheRest)
{
    const auto& damage = GetParam();
    temp.writeFile (damage.content);

    Hive hive (temp.file());
    const auto kept = hive.getValue (L"HKLM\\Good", L"kept");
    ASSERT_TRUE (kept) << hive.lastError();
    EXPECT_EQ (kept->asDword(), 7u);
    EXPECT_FALSE (hive.warnings().empty());
    // No copy exists yet: only a write makes one.
    EXPECT_TRUE (hive.lastBackup().empty());
    EXPECT_EQ (temp.readFile(), damage.content) << "reading must leave the file alone";

    // The first write to a damaged file must copy the original bytes aside before replacing the
    // file; lastBackup then names that copy.
    ASSERT_TRUE (hive.setValue (L"HKLM\\Good", HiveValue::dword (L"added", 8))) << hive.lastError();
    ASSERT_FALSE (hive.lastBackup().empty());
    EXPECT_EQ (TempHive::read (hive.lastBackup()), damage.content);
    // The last warning names the copy, so whoever reads the warnings can find the original bytes.
    EXPECT_NE (hive.warnings().back().find (hive.lastBackup().string()), std::string::npos);

    Hive reopened (temp.file());
    EXPECT_EQ (reopened.getValue (L"HKLM\\Good", L"kept")->asDword(), 7u);
    EXPECT_EQ (reopened.getValue (L"HKLM\\Good", L"added")->asDword(), 8u);
    // The streamed front() is evaluated only when the check fails, so it never reads from an empty
    // list.
    EXPECT_TRUE (reopened.warnings().empty()) << "the rewritten file reads cleanly: " << reopened.warnings().front();
    // Values under a broken key name must not slide into the key above it.
    EXPECT_EQ (reopened.values (L"HKLM\\Good").size(), 2u) << temp.readFile();
    // Only the broken-subkey case names a key whose values must not survive.
    if (damage.lostKey != nullptr)
    {
        EXPECT_TRUE (reopened.values (damage.lostKey).empty());
    }

    // The file is clean now: later writes make no further copies.
    ASSERT_TRUE (reopened.setValue (L"HKLM\\Good", HiveValue::dword (L"more", 9)));
    // An empty lastBackup shows that writing an already clean file made no further copy.
    EXPECT_TRUE (reopened.lastBackup().empty());
}

// Each case is named by its label. hugeLine is 4 << 20 = 4194304 bytes and hugeStringValue opens a
// 1 << 20 byte string that never closes its quote. duplicateValue spells one name twice in
// different case, and the later 7 is the one kept. In the last case lost follows a broken header,
// so it must land neither in Good nor in the valid Good\Sub just above it.
INSTANTIATE_TEST_SUITE_P (
    Garbage, DamagedHive,
    ::testing::Values (
        Damage{"binaryJunkAfter", goodPart + binaryJunk(), nullptr},
        Damage{"binaryJunkBefore", binaryJunk() + "\n" + goodPart, nullptr},
        Damage{"hugeLine", goodPart + std::string (4 << 20, 'x') + "\n", nullptr},
        Damage{"hugeStringValue", goodPart + "\"long\"=\"" + std::string (1 << 20, 'y') + "\n", nullptr},
        Damage{"missingClosingBracket", goodPart + "[HKEY_LOCAL_MACHINE\\Broken\n\"lost\"=dword:1\n", nullptr},
        Damage{"missingOpeningBracket",
               goodPart + "HKEY_LOCAL_MACHINE\\Other]\n\"lost\"=dword:1\n" + "[HKEY_LOCAL_MACHINE\\Good]\n", nullptr},
        Damage{"unknownRoot", goodPart + "[HKEY_SOMEWHERE\\X]\n\"lost\"=dword:1\n", nullptr},
        Damage{"dotDotInKey", goodPart + "[HKEY_LOCAL_MACHINE\\..\\X]\n\"lost\"=dword:1\n", nullptr},
        Damage{"badHex", goodPart + "\"b\"=hex:01,zz,03\n", nullptr},
        Damage{"badDword", goodPart + "\"d\"=dword:123456789\n", nullptr},
        Damage{"unknownForm", goodPart + "\"d\"=float:1.5\n", nullptr},
        Damage{"badEscape", goodPart + "\"s\"=\"a\\qb\"\n", nullptr},
        Damage{"invalidUtf8", goodPart + "\"s\"=\"\xC3\x28\xFF\"\n", nullptr},
        Damage{"truncatedString", goodPart + "\"s\"=\"abc", nullptr},
        Damage{"truncatedHexContinuation", goodPart + "\"b\"=hex:01,02,\\", nullptr},
        Damage{"valueBeforeAnyKey", "\"orphan\"=dword:1\n" + goodPart, nullptr},
        Damage{"strayWord", goodPart + "hello\n", nullptr},
        Damage{"duplicateValue", "[HKEY_LOCAL_MACHINE\\Good]\n\"kept\"=dword:00000001\n\"KEPT\"=dword:00000007\n",
               nullptr},
        Damage{"valuesOfBrokenKeyDoNotMoveUp",
               goodPart + "[HKEY_LOCAL_MACHINE\\Good\\Sub]\n[HKEY_LOCAL_MACHINE\\Good\\Sub\n\"lost\"=dword:1\n",
               L"HKLM\\Good\\Sub"}),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (DamagedHiveCopies, AnEarlierCopyIsNeverOverwritten)
{
    TempHive temp;
    // The first copy takes the plain name of the hive file plus .damaged.
    const auto firstCopy = temp.file().string() + ".damaged";
    temp.writeFile (goodPart + "junk one\n");
    Hive hive (temp.file());
    ASSERT_TRUE (hive.createKey (L"HKLM\\New"));
    ASSERT_EQ (hive.lastBackup().string(), firstCopy);

    // The same Hive object writes again after the file was damaged anew, and the copy must hold
    // this second damage, so the file is read again before the write.
    temp.writeFile (goodPart + "junk two\n");
    ASSERT_TRUE (hive.createKey (L"HKLM\\Newer"));
    ASSERT_FALSE (hive.lastBackup().empty());
    // A different path shows the earlier copy was left in place rather than reused.
    EXPECT_NE (hive.lastBackup().string(), firstCopy);
    EXPECT_EQ (TempHive::read (hive.lastBackup()), goodPart + "junk two\n");
    EXPECT_EQ (TempHive::read (firstCopy), goodPart + "junk one\n");
}

TEST (DamagedHiveCopies, WriteIsRefusedWhenNoCopyCanBeMade)
{
    TempHive temp;
    // The damaged file is over 8192 bytes, so the 4096-byte limit set below is too small for a
    // full copy.
    const std::string damaged = goodPart + "junk\n" + std::string (8192, ';') + "\n";
    temp.writeFile (damaged);

    // A file size limit below the copy's size makes the copy fail, even for root; a child process
    // carries the limit so that the test runner keeps none.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 4096 bytes, below the damaged file's size.
        const rlimit limit{4096, 4096};
        ::setrlimit (RLIMIT_FSIZE, &limit);
        Hive hive (temp.file());
        const bool wrote = hive.createKey (L"HKLM\\New");
        const bool reported =
            hive.lastStatus() == Hive::Status::fileError && hive.lastError().find ("damaged") != std::string::npos;
        ::_exit (wrote ? 10 : reported ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "10: wrote over the damaged file, 11: failure not reported";
    // The hive file itself must be unchanged, byte for byte.
    EXPECT_EQ (temp.readFile(), damaged);
    EXPECT_FALSE (std::filesystem::exists (temp.file().string() + ".damaged")) << "no partial copy is left";
}

TEST (DamagedHiveWarnings, AFileOfGarbageGivesAShortReport)
{
    TempHive temp;
    std::string garbage = goodPart;
    for (int i = 0; i < 1000; ++i)
        garbage += "junk " + std::to_string (i) + "\n";
    temp.writeFile (garbage);
    Hive hive (temp.file());
    ASSERT_TRUE (hive.keyExists (L"HKLM\\Good"));
    ASSERT_FALSE (hive.warnings().empty());
    EXPECT_LE (hive.warnings().size(), 21u);
    EXPECT_NE (hive.warnings().front().find ("line 3"), std::string::npos) << hive.warnings().front();
    EXPECT_NE (hive.warnings().back().find ("980 more lines"), std::string::npos) << hive.warnings().back();
}

} // namespace
} // namespace vel::kernel::test
