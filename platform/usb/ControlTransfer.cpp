/*
 * Gives each control-transfer outcome a short lower-case name for logs; a value outside the
 * enumeration reads "unknown".
 */
#include "ControlTransfer.h"

namespace vel::usb
{

std::string_view toString (ControlStatus status)
{
    switch (status)
    {
        case ControlStatus::ok:
            return "ok";
        case ControlStatus::stall:
            return "stall";
        case ControlStatus::error:
            return "error";
        case ControlStatus::timeout:
            return "timeout";
    }
    return "unknown";
}

} // namespace vel::usb
