/*
 * Maps each headset model to and from its lowercase text name through one shared table, and to the
 * product string it reports. Parsing and printing walk the same four pairs, so a name that
 * toString gives parses back to the same model.
 */
#include "HeadsetModel.h"

#include <array>
#include <utility>

namespace vel::usb
{

namespace
{
constexpr std::array<std::pair<HeadsetModel, std::string_view>, 4> modelNames{{
    {HeadsetModel::known1, "known1"},
    {HeadsetModel::known2, "known2"},
    {HeadsetModel::other, "other"},
    {HeadsetModel::limited, "limited"},
}};
} // namespace

std::optional<HeadsetModel> parseHeadsetModel (std::string_view text)
{
    for (const auto& [model, name] : modelNames)
        if (name == text)
            return model;

    return std::nullopt;
}

std::string_view toString (HeadsetModel model)
{
    for (const auto& [m, name] : modelNames)
        if (m == model)
            return name;

    // Reached only for a value outside the four enumerators, since the table holds each of them.
    return "unknown";
}

std::string_view productNameOf (HeadsetModel model)
{
    switch (model)
    {
        case HeadsetModel::known1:
            return "Vel Taro K1";
        case HeadsetModel::known2:
            return "Vel Taro K1 Pro";
        case HeadsetModel::other:
            return "USB Audio Headset";
        case HeadsetModel::limited:
            return "Vel Taro K1 (loader)";
    }
    return "USB Audio Headset";
}

} // namespace vel::usb
