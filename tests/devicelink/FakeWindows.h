// A scripted stand-in for the few Windows functions discovery and the control device call, so the
// discovery procedure can be checked against device lists no host would publish (foreign audio
// devices, unreadable services, overlong paths) and every set, allocation and handle is counted.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace vel::testing
{

struct FakeAudioDevice
{
    std::wstring instanceId;
    std::optional<std::wstring> service; // nothing: the property cannot be read
    std::vector<std::wstring> interfacePaths;
    bool present = true;
};

struct FakeIoRequest
{
    DWORD controlCode = 0;
    std::vector<BYTE> input;
    DWORD outputSize = 0;
    void* output = nullptr;
};

struct FakeWindows
{
    std::vector<FakeAudioDevice> devices;
    bool classDevsFails = false;
    bool createFileFails = false;
    bool ioFails = false;

    // What the code under test did.
    struct ClassDevsCall
    {
        std::wstring enumerator;
        DWORD flags;
    };
    std::vector<ClassDevsCall> classDevsCalls;
    std::vector<std::wstring> openedPaths;
    std::vector<DWORD> devInfoSizes;
    std::vector<DWORD> detailSizes;
    std::vector<FakeIoRequest> requests;
    int liveSets = 0;
    int liveAllocations = 0;
    int liveHandles = 0;
};

// The one scripted world; reset at the start of each test.
FakeWindows& fakeWindows();
void resetFakeWindows();

} // namespace vel::testing
