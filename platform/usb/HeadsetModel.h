// Which headset the virtual bus plugs in. The two known models are the ones the driver names; "other"
// is a compatible headset it does not know; "limited" is a known headset whose controller came up in
// its update loader and offers a single interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vel::usb
{

enum class HeadsetModel
{
    known1,
    known2,
    other,
    limited
};

struct UsbIds
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;

    friend constexpr bool operator== (const UsbIds&, const UsbIds&) = default;
};

constexpr UsbIds known1Ids{0x20B1, 0x30D1};
constexpr UsbIds known2Ids{0x20B1, 0x30D2};
constexpr UsbIds otherIds{0x20B1, 0x0008};

constexpr UsbIds idsOf (HeadsetModel model)
{
    switch (model)
    {
        case HeadsetModel::known2:
            return known2Ids;
        case HeadsetModel::other:
            return otherIds;
        case HeadsetModel::known1:
        case HeadsetModel::limited:
            break;
    }
    return known1Ids;
}

// "known1", "known2", "other", "limited"; anything else (including different case) is no model.
std::optional<HeadsetModel> parseHeadsetModel (std::string_view text);
std::string_view toString (HeadsetModel model);

// The product string the headset reports in its string descriptor 2.
std::string_view productNameOf (HeadsetModel model);

} // namespace vel::usb
