// Finds the headset among the system's audio devices by the service its driver is installed as.
// Every object that talks to the driver (the control device, the in-process ASIO object) keeps a
// discovery of its own, so neither depends on the other having found the headset.
#pragma once

#include <setupapi.h>
#include <windows.h>

namespace vel::devicelink
{

class DeviceDiscovery
{
public:
    DeviceDiscovery() = default;
    ~DeviceDiscovery();

    DeviceDiscovery (const DeviceDiscovery&) = delete;
    DeviceDiscovery& operator= (const DeviceDiscovery&) = delete;

    // Runs the search from scratch; what a previous search kept is released first.
    bool discover();

    // The interface path of the headset after a successful search, else nullptr.
    LPCWSTR devicePath() const noexcept;

    // Drops the device information set and the interface detail.
    void reset() noexcept;

private:
    bool readInterfaceDetail();
    LPWSTR readInstanceId();

    HDEVINFO deviceInfoSet = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA deviceInfoData{};
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W interfaceDetail = nullptr;
};

} // namespace vel::devicelink
