/*
 * Offers one device entry and builds devices for it. scanForDevices fills deviceNames and classIds
 * in step, one entry each, and createDevice looks the requested name up there, takes the lowest
 * free slot from AsioDeviceSlots and hands the matching class identifier and factory maker to a
 * new MyASIOAudioIODevice. Before a scan the lists are empty, so createDevice returns nullptr.
 */
#include "MyASIOAudioIODeviceType.h"

#include "AsioDeviceSlots.h"
#include "MyASIOAudioIODevice.h"

namespace vel::engine
{

MyASIOAudioIODeviceType::MyASIOAudioIODeviceType (ClassFactoryMaker factoryMaker)
    : juce::AudioIODeviceType (typeName), makeFactory (std::move (factoryMaker))
{
}

MyASIOAudioIODeviceType::~MyASIOAudioIODeviceType() = default;

void MyASIOAudioIODeviceType::scanForDevices()
{
    scanned = true;
    // Both lists are cleared together so a rescan keeps their indexes paired and adds no
    // duplicate.
    deviceNames.clear();
    classIds.clear();

    // The class identifier is kept for the device's sake only: the driver object always comes
    // from the application's own class factory.
    deviceNames.add (deviceName);
    classIds.push_back (CLSID{});
}

juce::StringArray MyASIOAudioIODeviceType::getDeviceNames (bool) const
{
    return deviceNames;
}

int MyASIOAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    // Searches from the last name down; with no match, or no names, the result is 0.
    for (int i = deviceNames.size(); --i >= 0;)
        if (deviceNames[i].containsIgnoreCase (deviceName))
            return i;
    return 0;
}

int MyASIOAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    return device != nullptr ? deviceNames.indexOf (device->getName()) : -1;
}

juce::AudioIODevice* MyASIOAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                            const juce::String& inputDeviceName)
{
    const auto name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    const int index = deviceNames.indexOf (name);
    if (index < 0)
        return nullptr;

    // A negative slot means none is free, and no device is made.
    const int slot = AsioDeviceSlots::lowestFree();
    if (slot < 0)
        return nullptr;

    return new MyASIOAudioIODevice (this, name, classIds[(std::size_t) index], slot, makeFactory);
}

} // namespace vel::engine
