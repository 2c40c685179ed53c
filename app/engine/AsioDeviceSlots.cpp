/*
 * Keeps a table of sixteen atomic device pointers and, built at compile time, one ASIOCallbacks
 * set per slot whose functions carry the slot number as a template argument. Each callback loads
 * its slot and forwards to the device found there; an empty slot makes the callback do nothing,
 * and asioMessage then answers 0. A device claims a slot with lowestFree and enter, and leave
 * clears every entry that holds it.
 */
#include "AsioDeviceSlots.h"

#include "MyASIOAudioIODevice.h"

#include <array>
#include <atomic>
#include <utility>

namespace vel::engine::AsioDeviceSlots
{

namespace
{
std::array<std::atomic<MyASIOAudioIODevice*>, count> table{};

template <int slot> struct SlotCallbacks
{
    static void bufferSwitch (long index, ASIOBool)
    {
        if (auto* device = table[slot].load())
            device->handleBufferSwitch (index);
    }

    // Forwards exactly as bufferSwitch does and hands no time info back.
    static ASIOTime* bufferSwitchTimeInfo (ASIOTime*, long index, ASIOBool)
    {
        if (auto* device = table[slot].load())
            device->handleBufferSwitch (index);
        return nullptr;
    }

    static void sampleRateDidChange (ASIOSampleRate)
    {
        if (auto* device = table[slot].load())
            device->handleSampleRateChange();
    }

    static long asioMessage (long selector, long value, void*, double*)
    {
        if (auto* device = table[slot].load())
            return device->handleDriverMessage (selector, value);
        return 0;
    }

    static constexpr ASIOCallbacks set{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};
};

// Expands 0 to count-1 into SlotCallbacks<0>::set and onward, so callbackSets[n] is the set of
// slot n.
template <int... slots> constexpr std::array<ASIOCallbacks, count> makeSets (std::integer_sequence<int, slots...>)
{
    return {SlotCallbacks<slots>::set...};
}

constexpr std::array<ASIOCallbacks, count> callbackSets = makeSets (std::make_integer_sequence<int, count>{});
} // namespace

int lowestFree() noexcept
{
    for (int slot = 0; slot < count; ++slot)
        if (table[(std::size_t) slot].load() == nullptr)
            return slot;
    return -1;
}

void enter (int slot, MyASIOAudioIODevice* device) noexcept
{
    if (slot >= 0 && slot < count)
        table[(std::size_t) slot] = device;
}

void leave (MyASIOAudioIODevice* device) noexcept
{
    for (auto& entry : table)
    {
        auto* expected = device;
        // The compare-exchange clears only entries still holding this device, leaving other
        // devices' slots untouched.
        entry.compare_exchange_strong (expected, nullptr);
    }
}

MyASIOAudioIODevice* occupant (int slot) noexcept
{
    return slot >= 0 && slot < count ? table[(std::size_t) slot].load() : nullptr;
}

ASIOCallbacks callbacksFor (int slot) noexcept
{
    // An out-of-range slot gets a set whose function pointers are all null.
    return slot >= 0 && slot < count ? callbackSets[(std::size_t) slot] : ASIOCallbacks{};
}

} // namespace vel::engine::AsioDeviceSlots
