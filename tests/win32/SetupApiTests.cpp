// Device discovery as the application runs it: class sets, properties, instance ids, interfaces
// and their details, with the length queries that must fail before the real call.
#include "HostFixture.h"
#include "setupapi.h"

#include <cstddef>
#include <cwctype>
#include <string>
#include <vector>

namespace vel::test
{

namespace
{
// The tests index devices by the enumeration order that the cases below fix: otherId at 0, the
// headset at 1, and absentId at 2 when absent devices are included.
class SetupApi : public HostFixture
{
protected:
    // Walks the set until SetupDiEnumDeviceInfo fails, then checks that the failure was
    // ERROR_NO_MORE_ITEMS and not some other error that ended the list early; the ids come back in
    // enumeration order.
    std::vector<std::wstring> instanceIdsOf (HDEVINFO set)
    {
        std::vector<std::wstring> ids;
        SP_DEVINFO_DATA data{};
        // cbSize has to match the record that the call expects; RecordSizesAreChecked shows that
        // wrong sizes are refused.
        data.cbSize = sizeof (data);
        for (DWORD i = 0; SetupDiEnumDeviceInfo (set, i, &data); ++i)
        {
            WCHAR id[256]{};
            EXPECT_TRUE (SetupDiGetDeviceInstanceIdW (set, &data, id, 256, nullptr));
            ids.emplace_back (id);
        }
        EXPECT_EQ (GetLastError(), ERROR_NO_MORE_ITEMS);
        return ids;
    }

    // Uses EXPECT, so a missing index is reported but the cleared record, with only cbSize set, is
    // still returned.
    SP_DEVINFO_DATA deviceAt (HDEVINFO set, DWORD index)
    {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof (data);
        EXPECT_TRUE (SetupDiEnumDeviceInfo (set, index, &data));
        return data;
    }
};

const std::wstring otherId = L"USB\\VID_1111&PID_2222\\1";
const std::wstring absentId = L"USB\\VID_3333&PID_4444\\9";
} // namespace

TEST_F (SetupApi, ClassSetSelectsDevicesLikeWindows)
{
    // A lower-case copy of the headset's instance id, to show that an enumerator naming one
    // instance matches in any case.
    std::wstring lowerHeadset = headsetInstanceId;
    for (auto& c : lowerHeadset)
        c = (wchar_t) std::towlower ((wint_t) c);

    struct Case
    {
        const char* name;
        const GUID* category;
        const wchar_t* enumerator;
        DWORD flags;
        std::vector<std::wstring> expected;
    };
    // The expected lists compare in order, so each one also fixes the enumeration order. Without
    // DIGCF_PRESENT the absent device joins in; the render category holds only the headset and the
    // capture category holds nothing.
    const Case cases[] = {
        {"present audio interfaces",
         &KSCATEGORY_AUDIO,
         nullptr,
         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE,
         {otherId, headsetInstanceId}},
        {"absent devices too",
         &KSCATEGORY_AUDIO,
         nullptr,
         DIGCF_DEVICEINTERFACE,
         {otherId, headsetInstanceId, absentId}},
        {"render interfaces", &KSCATEGORY_RENDER, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, {headsetInstanceId}},
        {"capture: none", &KSCATEGORY_CAPTURE, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, {}},
        {"one instance, any case", &KSCATEGORY_AUDIO, lowerHeadset.c_str(), DIGCF_DEVICEINTERFACE, {headsetInstanceId}},
        {"bus enumerator",
         &KSCATEGORY_AUDIO,
         L"usb",
         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE,
         {otherId, headsetInstanceId}},
        {"unknown instance", &KSCATEGORY_AUDIO, L"USB\\VID_9999&PID_9999\\1", DIGCF_DEVICEINTERFACE, {}},
        {"all classes", nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, {otherId, headsetInstanceId}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HDEVINFO set = SetupDiGetClassDevsW (c.category, c.enumerator, nullptr, c.flags);
        ASSERT_NE (set, INVALID_HANDLE_VALUE);
        EXPECT_EQ (instanceIdsOf (set), c.expected);
        EXPECT_TRUE (SetupDiDestroyDeviceInfoList (set));
    }

    // A null class without DIGCF_ALLCLASSES is an invalid parameter, not an empty set.
    EXPECT_EQ (SetupDiGetClassDevsW (nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ (GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F (SetupApi, PropertiesReportTheirSizeAndType)
{
    HDEVINFO set = SetupDiGetClassDevsW (&KSCATEGORY_AUDIO, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // Index 1 is the headset, following the order fixed in ClassSetSelectsDevicesLikeWindows.
    auto headset = deviceAt (set, 1);

    DWORD type = 0, required = 0;
    // The length query with no buffer fails, yet it still reports the type and the size in bytes:
    // the 21-character service name plus its terminator is 22 WCHARs, which is 44 bytes.
    EXPECT_FALSE (SetupDiGetDeviceRegistryPropertyW (set, &headset, SPDRP_SERVICE, &type, nullptr, 0, &required));
    EXPECT_EQ (GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    const std::wstring service = L"veltaro-qtn42-service";
    EXPECT_EQ (required, (service.size() + 1) * sizeof (WCHAR));
    EXPECT_EQ (type, REG_SZ);

    // A buffer of 8 bytes, nonzero but too short, fails the same way.
    BYTE small[8]{};
    EXPECT_FALSE (
        SetupDiGetDeviceRegistryPropertyW (set, &headset, SPDRP_SERVICE, &type, small, sizeof (small), &required));
    EXPECT_EQ (GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    WCHAR buffer[64]{};
    // required may be null when the caller does not want the size.
    ASSERT_TRUE (SetupDiGetDeviceRegistryPropertyW (set, &headset, SPDRP_SERVICE, &type, (PBYTE) buffer, 256, nullptr));
    EXPECT_EQ (service, buffer);
    EXPECT_EQ (CompareStringW (1033, NORM_IGNORECASE, buffer, -1, L"VELTARO-QTN42-SERVICE", -1), CSTR_EQUAL);

    auto other = deviceAt (set, 0);
    WCHAR ids[128];
    // The value is a REG_MULTI_SZ: each id with its own terminator, then one more empty string to
    // end the list.
    ASSERT_TRUE (
        SetupDiGetDeviceRegistryPropertyW (set, &other, SPDRP_HARDWAREID, &type, (PBYTE) ids, sizeof (ids), &required));
    EXPECT_EQ (type, REG_MULTI_SZ);
    const std::wstring first = L"USB\\VID_1111&PID_2222&REV_0100", second = L"USB\\VID_1111&PID_2222";
    // (30 + 21 + 3) WCHARs, which is 108 bytes: two terminators for the ids and one for the final
    // empty string.
    EXPECT_EQ (required, (first.size() + second.size() + 3) * sizeof (WCHAR));
    EXPECT_EQ (first, ids);
    // The second id starts just past the first one's terminator, at index 31, and the closing
    // terminator sits at index 53.
    EXPECT_EQ (second, ids + first.size() + 1);
    EXPECT_EQ (ids[first.size() + second.size() + 2], L'\0');

    // The headset has no friendly name, and a missing property fails with ERROR_INVALID_DATA
    // rather than with a size error.
    EXPECT_FALSE (
        SetupDiGetDeviceRegistryPropertyW (set, &headset, SPDRP_FRIENDLYNAME, &type, (PBYTE) buffer, 256, nullptr));
    EXPECT_EQ (GetLastError(), ERROR_INVALID_DATA);
    SetupDiDestroyDeviceInfoList (set);

    // The absent device has no service: reading it fails, which ends the application's search.
    HDEVINFO all = SetupDiGetClassDevsW (&KSCATEGORY_AUDIO, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    // Index 2 exists only in the set that includes absent devices.
    auto absent = deviceAt (all, 2);
    EXPECT_FALSE (SetupDiGetDeviceRegistryPropertyW (all, &absent, SPDRP_SERVICE, &type, (PBYTE) buffer, 256, nullptr));
    EXPECT_EQ (GetLastError(), ERROR_INVALID_DATA);
    SetupDiDestroyDeviceInfoList (all);
}

TEST_F (SetupApi, InstanceIdLengthQuery)
{
    HDEVINFO set = SetupDiGetClassDevsW (&KSCATEGORY_AUDIO, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    auto headset = deviceAt (set, 1);
    // Instance id lengths count WCHARs, terminator included, unlike registry properties, which
    // count bytes.
    const DWORD length = (DWORD) std::wcslen (headsetInstanceId) + 1;

    DWORD required = 0;
    EXPECT_FALSE (SetupDiGetDeviceInstanceIdW (set, &headset, nullptr, 0, &required));
    EXPECT_EQ (GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ (required, length);

    std::vector<WCHAR> id (length);
    // A buffer one WCHAR short, with no room for the terminator, is already too small.
    EXPECT_FALSE (SetupDiGetDeviceInstanceIdW (set, &headset, id.data(), length - 1, nullptr));
    EXPECT_EQ (GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE (SetupDiGetDeviceInstanceIdW (set, &headset, id.data(), length, nullptr));
    EXPECT_STREQ (id.data(), headsetInstanceId);
    SetupDiDestroyDeviceInfoList (set);
}

TEST_F (SetupApi, InterfacesAndDetailOfOneInstance)
{
    // The set holds only the headset instance, with the interfaces of the audio category.
    HDEVINFO set = SetupDiGetClassDevsW (&KSCATEGORY_AUDIO, headsetInstanceId, nullptr, DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof (data);

    std::vector<std::wstring> paths;
    // Walks the set's interfaces without naming a device. Each pass queries the detail size,
    // checks that one byte less is refused, then fetches the detail and its owning device.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces (set, nullptr, &KSCATEGORY_AUDIO, i, &data); ++i)
    {
        EXPECT_EQ (data.Flags, SPINT_ACTIVE);
        EXPECT_TRUE (data.InterfaceClassGuid == KSCATEGORY_AUDIO);

        DWORD required = 0;
        EXPECT_FALSE (SetupDiGetDeviceInterfaceDetailW (set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ (GetLastError(), ERROR_INSUFFICIENT_BUFFER);

        // LPTR memory is zeroed; only cbSize of the header is set, to 6, a size that
        // RecordSizesAreChecked accepts.
        auto* detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_W) LocalAlloc (LPTR, required);
        detail->cbSize = 6;
        EXPECT_FALSE (SetupDiGetDeviceInterfaceDetailW (set, &data, detail, required - 1, nullptr, nullptr));
        EXPECT_EQ (GetLastError(), ERROR_INSUFFICIENT_BUFFER);

        SP_DEVINFO_DATA owner{};
        owner.cbSize = sizeof (owner);
        EXPECT_TRUE (SetupDiGetDeviceInterfaceDetailW (set, &data, detail, required, nullptr, &owner));
        paths.emplace_back (detail->DevicePath);
        // required is the offset of DevicePath plus the path's WCHARs and its terminator, so the
        // buffer holds nothing past the string.
        EXPECT_EQ (required, offsetof (SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                 (paths.back().size() + 1) * sizeof (WCHAR));
        EXPECT_EQ (owner.DevInst, 1u);
        LocalFree (detail);
    }
    // The loop ended on ERROR_NO_MORE_ITEMS after two interfaces, and the second of them is the
    // headset's control path.
    EXPECT_EQ (GetLastError(), ERROR_NO_MORE_ITEMS);
    ASSERT_EQ (paths.size(), 2u);
    EXPECT_EQ (paths[1], headsetControlPath);

    // The set holds the interfaces of its class only, though the device has a render one too.
    EXPECT_FALSE (SetupDiEnumDeviceInterfaces (set, nullptr, &KSCATEGORY_RENDER, 0, &data));
    EXPECT_EQ (GetLastError(), ERROR_NO_MORE_ITEMS);

    // Restricted to a device record, the same enumeration holds.
    auto device = deviceAt (set, 0);
    EXPECT_TRUE (SetupDiEnumDeviceInterfaces (set, &device, &KSCATEGORY_AUDIO, 1, &data));
    EXPECT_FALSE (SetupDiEnumDeviceInterfaces (set, &device, &KSCATEGORY_AUDIO, 2, &data));
    SetupDiDestroyDeviceInfoList (set);
}

TEST_F (SetupApi, RecordSizesAreChecked)
{
    HDEVINFO set = SetupDiGetClassDevsW (&KSCATEGORY_AUDIO, headsetInstanceId, nullptr, DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof (data);
    ASSERT_TRUE (SetupDiEnumDeviceInterfaces (set, nullptr, &KSCATEGORY_AUDIO, 0, &data));

    struct Case
    {
        DWORD detailSize;
        DWORD deviceSize;
        BOOL result;
        DWORD error;
    };
    // Detail headers of 6 or 8 bytes pass, while 5 and 4 do not; the device record passes at its
    // full size or at 28 and fails at 20. Each failure is ERROR_INVALID_USER_BUFFER.
    const Case cases[] = {
        {6, sizeof (SP_DEVINFO_DATA), TRUE, 0},
        {8, 28, TRUE, 0},
        {5, sizeof (SP_DEVINFO_DATA), FALSE, ERROR_INVALID_USER_BUFFER},
        {4, sizeof (SP_DEVINFO_DATA), FALSE, ERROR_INVALID_USER_BUFFER},
        {6, 20, FALSE, ERROR_INVALID_USER_BUFFER},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.detailSize << "/" << c.deviceSize);
        // 256 eight-byte words give the 2048 bytes passed as the buffer size, aligned for the
        // header.
        std::vector<std::uint64_t> storage (256);
        auto* detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_W) storage.data();
        detail->cbSize = c.detailSize;
        SP_DEVINFO_DATA device{};
        device.cbSize = c.deviceSize;
        EXPECT_EQ (SetupDiGetDeviceInterfaceDetailW (set, &data, detail, 2048, nullptr, &device), c.result);
        if (!c.result)
        {
            EXPECT_EQ (GetLastError(), c.error);
        }
    }

    // SetupDiEnumDeviceInfo checks the record size the same way: 20 is refused and 28 accepted.
    SP_DEVINFO_DATA wrong{};
    wrong.cbSize = 20;
    EXPECT_FALSE (SetupDiEnumDeviceInfo (set, 0, &wrong));
    EXPECT_EQ (GetLastError(), ERROR_INVALID_USER_BUFFER);
    wrong.cbSize = 28;
    EXPECT_TRUE (SetupDiEnumDeviceInfo (set, 0, &wrong));

    EXPECT_TRUE (SetupDiDestroyDeviceInfoList (set));
    // Once destroyed, the handle is invalid for enumeration and for a second destroy.
    EXPECT_FALSE (SetupDiEnumDeviceInfo (set, 0, &wrong));
    EXPECT_EQ (GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE (SetupDiDestroyDeviceInfoList (set));
}

TEST_F (SetupApi, NoHostGivesAnEmptySet)
{
    // With the fixture's server stopped, the call still returns a set, and that set is empty.
    server->stop();
    HDEVINFO set = SetupDiGetClassDevsW (&KSCATEGORY_AUDIO, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE (set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof (data);
    EXPECT_FALSE (SetupDiEnumDeviceInfo (set, 0, &data));
    EXPECT_EQ (GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE (SetupDiDestroyDeviceInfoList (set));
}

} // namespace vel::test
