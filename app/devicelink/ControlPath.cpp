/*
 * Builds the control path by keeping the interface path up to and including its last backslash and
 * then appending the control reference string. Every check runs before anything other than an
 * empty string is written. For example, L"a\\b\\c" becomes L"a\\b\\xmosctl": the terminator lands
 * at index 11, so bufferUnits must be at least 12.
 */
#include "ControlPath.h"

#include <vel/channel/Channel.h>

namespace vel::devicelink
{

bool buildControlPath (LPCWSTR interfacePath, WCHAR* buffer, SIZE_T bufferUnits)
{
    if (interfacePath == nullptr || buffer == nullptr || bufferUnits == 0)
        return false;

    buffer[0] = 0;

    // The whole interface path is copied before it is cut, so it must fit as it stands.
    SIZE_T length = 0;
    // A path of n units needs a buffer of at least n + 1 units, or the count stops and false is
    // returned.
    while (interfacePath[length] != 0)
        if (++length >= bufferUnits)
            return false;

    SIZE_T lastBackslash = length;
    for (SIZE_T i = length; i > 0; --i)
    {
        if (interfacePath[i - 1] == L'\\')
        {
            lastBackslash = i - 1;
            break;
        }
    }

    if (lastBackslash == length)
        return false;

    const LPCWSTR reference = channel::controlReferenceString;
    SIZE_T referenceLength = 0;
    while (reference[referenceLength] != 0)
        ++referenceLength;

    const SIZE_T terminator = lastBackslash + 1 + referenceLength;
    if (terminator >= bufferUnits)
        return false;

    for (SIZE_T i = 0; i <= lastBackslash; ++i)
        buffer[i] = interfacePath[i];
    for (SIZE_T i = 0; i < referenceLength; ++i)
        buffer[lastBackslash + 1 + i] = reference[i];
    buffer[terminator] = 0;
    return true;
}

} // namespace vel::devicelink
