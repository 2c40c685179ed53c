#include "ControlPath.h"

#include <gtest/gtest.h>

#include <string>

using vel::devicelink::buildControlPath;
using vel::devicelink::controlPathUnits;

namespace
{

// Builds into a buffer one unit larger than allowed, so a write past the limit shows as a changed
// guard unit instead of going unnoticed.
struct Built
{
    bool ok = false;
    std::wstring path;
    bool guardIntact = true;
};

Built build (const std::wstring& interfacePath)
{
    std::wstring buffer (controlPathUnits + 1, L'#');
    Built result;
    result.ok = buildControlPath (interfacePath.c_str(), buffer.data(), controlPathUnits);
    result.guardIntact = buffer[controlPathUnits] == L'#';
    if (result.ok)
        result.path = buffer.c_str();
    return result;
}

// A path of exactly `length` characters whose last component, after the final backslash, has
// `tailLength` characters.
std::wstring pathOfLength (std::size_t length, std::size_t tailLength)
{
    const std::wstring head = L"\\\\?\\USB#VID_20B1&PID_30D1#5&1a2b3c4d&0&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}";
    std::wstring path = head;
    path.resize (length - tailLength - 1, L'x');
    path += L'\\';
    path += std::wstring (tailLength, L'g');
    return path;
}

} // namespace

TEST (ControlPath, ReplacesTheLastComponentWithTheControlReference)
{
    const auto built = build (L"\\\\?\\usb#vid_20b1&pid_30d1#5&1&0&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global");
    ASSERT_TRUE (built.ok);
    EXPECT_EQ (built.path, L"\\\\?\\usb#vid_20b1&pid_30d1#5&1&0&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\xmosctl");
}

TEST (ControlPath, CutsAtTheLastBackslashOnly)
{
    EXPECT_EQ (build (L"a\\b\\c\\").path, L"a\\b\\c\\xmosctl");
    EXPECT_EQ (build (L"\\only").path, L"\\xmosctl");
}

TEST (ControlPath, RefusesWhatWouldNotFitTheBuffer)
{
    struct Case
    {
        std::size_t length;
        std::size_t tail;
        bool fits;
    };

    // The terminator lands at (backslash index + 8); the buffer holds 1024 units, 0 to 1023.
    const Case cases[] = {
        {1020, 4, true},    // backslash at 1015: terminator at 1023, just fits
        {1020, 3, false},   // backslash at 1016: terminator at 1024
        {1020, 0, false},   // path ends in its backslash
        {1023, 7, true},    // longest path that can be copied at all, same length after the cut
        {1023, 8, true},    // the cut makes it one unit shorter
        {1024, 100, false}, // the interface path itself does not fit the buffer
        {4000, 3000, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("length " + std::to_string (c.length) + ", tail " + std::to_string (c.tail));
        const auto built = build (pathOfLength (c.length, c.tail));
        EXPECT_EQ (built.ok, c.fits);
        EXPECT_TRUE (built.guardIntact);
        if (c.fits)
        {
            EXPECT_EQ (built.path.size(), c.length - c.tail + 7);
            EXPECT_TRUE (built.path.ends_with (L"\\xmosctl"));
        }
    }
}

TEST (ControlPath, RefusesPathsWithoutABackslashOrWithoutText)
{
    EXPECT_FALSE (build (L"no-backslash-here").ok);
    EXPECT_FALSE (build (L"").ok);

    WCHAR buffer[8] = {};
    EXPECT_FALSE (buildControlPath (nullptr, buffer, 8));
    EXPECT_FALSE (buildControlPath (L"a\\b", nullptr, 8));
}
