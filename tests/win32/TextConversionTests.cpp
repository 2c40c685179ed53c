// The one UTF-8 and letter-case helper every part of the stand-in uses: names that differ only in
// case must meet, and damaged UTF-8 must be either replaced (messages, wire strings) or refused
// (the hive), never decoded into a different character.
#include "TextConversion.h"

#include <gtest/gtest.h>

namespace
{
using namespace vel::platform;

TEST (TextConversion, UpperAndLowerCaseAreEachOthersInverse)
{
    // Any letter, taken to either case and back, lands on the same folded form; a mismatch between
    // the two tables would make a name compare unequal to itself in another spelling.
    for (wchar_t c = 0; c < 0x500; ++c)
    {
        SCOPED_TRACE (testing::Message() << std::hex << (unsigned) c);
        EXPECT_EQ (toLowerCase (toUpperCase (c)), toLowerCase (c));
        EXPECT_EQ (toUpperCase (toLowerCase (c)), toUpperCase (c));
    }
}

TEST (TextConversion, NamesCompareIgnoringCase)
{
    struct Case
    {
        const wchar_t* a;
        const wchar_t* b;
        bool equal;
    };
    const Case cases[] = {
        {L"USB\\VID_20B1&PID_30D1", L"usb\\vid_20b1&pid_30d1", true},
        {L"Ärger", L"äRGER", true},
        {L"Łódź", L"łÓDŹ", true},
        {L"ΣΩ", L"σω", true},
        {L"ЖЁ", L"жё", true},
        {L"xmosctl", L"xmosct", false},
        {L"[a]", L"{A}", false}, // brackets sit beside the letters in ASCII but are not their cases
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "case " << (&c - cases));
        EXPECT_EQ (equalIgnoringCase (c.a, c.b), c.equal);
        EXPECT_EQ (foldCase (c.a) == foldCase (c.b), c.equal);
    }
}

TEST (TextConversion, DamagedUtf8IsReplacedOrRefused)
{
    struct Case
    {
        const char* name;
        std::string utf8;
        std::wstring forgiving;
        bool exact; // whether the strict decoder accepts it (then as the forgiving result)
    };
    const Case cases[] = {
        {"ascii", "abc", L"abc", true},
        {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xA7", L"\u00E9\u4E2D\U0001F3A7", true},
        {"truncated", "a\xC3", L"a\uFFFD", false},
        {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD", false},
        {"surrogate", "\xED\xA0\x80z", L"\uFFFD\uFFFD\uFFFDz", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"stray continuation", "\x80x", L"\uFFFDx", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (fromUtf8 (c.utf8), c.forgiving);
        const auto exact = fromUtf8Exactly (c.utf8);
        ASSERT_EQ (exact.has_value(), c.exact);
        if (c.exact)
        {
            EXPECT_EQ (*exact, c.forgiving);
            EXPECT_EQ (toUtf8 (*exact), c.utf8);
        }
    }

    // What UTF-8 cannot carry leaves as U+FFFD.
    EXPECT_EQ (toUtf8 (std::wstring (1, (wchar_t) 0xD800)), "\xEF\xBF\xBD");
    EXPECT_EQ (toUtf8 (std::wstring (1, (wchar_t) 0x110000)), "\xEF\xBF\xBD");
}

} // namespace
