// The kinds of window a graph node's plug-in can be shown in. Effect files name them in node
// attributes ("uiopen_Normal", "uiLastX_Generic", ...), in this order.
#pragma once

#include <array>

namespace vel::engine
{

enum class PluginWindowType
{
    normal,
    generic,
    programs,
    audioIO,
    debug
};

constexpr std::array<PluginWindowType, 5> allPluginWindowTypes{PluginWindowType::normal, PluginWindowType::generic,
                                                               PluginWindowType::programs, PluginWindowType::audioIO,
                                                               PluginWindowType::debug};

constexpr const char* getWindowTypeName (PluginWindowType type) noexcept
{
    switch (type)
    {
        case PluginWindowType::normal:
            return "Normal";
        case PluginWindowType::generic:
            return "Generic";
        case PluginWindowType::programs:
            return "Programs";
        case PluginWindowType::audioIO:
            return "IO";
        case PluginWindowType::debug:
            return "Debug";
    }
    return "Normal";
}

} // namespace vel::engine
