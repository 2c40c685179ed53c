/*
 * Runs one parsed command against the control device and prints its result. runCommand opens the
 * device, hands a Session to carryOut and closes the device afterwards. Session is the only code
 * here that talks to the device, sending either command records or passthrough records. It writes
 * the failure message itself, so callers just return exitFailed on an empty optional. For set,
 * setValue reads the setting back before and after the change to decide between done and refused.
 */
#include "VelctlCommands.h"

#include "VelctlFormat.h"

#include <vel/channel/Channel.h>

#include <array>
#include <optional>
#include <vector>

namespace vel::velctl
{

using namespace vel::channel;

namespace
{
// Holds references only, so the device and the error stream must outlive it; runCommand keeps both
// alive for the whole command.
class Session
{
public:
    Session (devicelink::MyDevice& deviceToUse, std::ostream& errorStream) : device (deviceToUse), err (errorStream) {}

    // The reply of one device command, or nothing (and a message) when the request failed.
    std::optional<CommandRecord> command (std::uint32_t opcode, std::uint32_t subCode,
                                          std::initializer_list<std::uint32_t> arguments = {})
    {
        auto request = makeCommandRequest (opcode, subCode, arguments);
        CommandRecord reply{};

        // A negative result from exchange is the only failure detected here; the reply's contents
        // are not otherwise checked.
        if (device.exchange (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size()) < 0)
        {
            lost();
            return std::nullopt;
        }

        return reply;
    }

    // A passthrough request carrying only its opcode; the reply buffer is replySize bytes.
    std::optional<std::vector<std::uint8_t>> passthrough (std::uint32_t opcode, std::size_t replySize)
    {
        // The request is as large as the reply buffer and is zero apart from the opcode in its
        // first four bytes.
        std::vector<std::uint8_t> request (replySize, 0);
        std::vector<std::uint8_t> reply (replySize, 0);
        writeU32 (request.data(), 0, opcode); // every passthrough request starts with its opcode

        if (device.passthrough (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size()) < 0)
        {
            lost();
            return std::nullopt;
        }

        return reply;
    }

private:
    void lost()
    {
        err << "velctl: the headset did not answer (the request failed; was it unplugged or the host stopped?)\n";
    }

    devicelink::MyDevice& device;
    std::ostream& err;
};

int print (std::ostream& out, const std::string& text)
{
    out << text;
    return exitDone;
}

int setValue (Session& session, const Setting& setting, std::uint32_t value, bool json, std::ostream& out,
              std::ostream& err)
{
    // Sends CMD_GET with the setting's readBackSubCode and picks the 32-bit value at
    // readBackOffset from the reply.
    auto readBack = [&]() -> std::optional<std::uint32_t>
    {
        if (auto reply = session.command (CMD_GET, setting.readBackSubCode))
            return readU32 (reply->data(), setting.readBackOffset);
        return std::nullopt;
    };

    // Reading first lets a refusal be told apart from a different value. With rate at 44100 and
    // 48000 sent, a read-back of 44100 reports 'kept', and any other value reports what the driver
    // now holds; both return exitRefused.
    const auto before = readBack();
    if (!before)
        return exitFailed;

    // Volume commands carry the volume index before the value; every other setting sends the value
    // alone.
    const bool sent = setting.kind == SettingKind::volume
                          ? session.command (CMD_SET, setting.subCode, {setting.volumeIndex, value}).has_value()
                          : session.command (CMD_SET, setting.subCode, {value}).has_value();
    if (!sent)
        return exitFailed;

    // Device commands always succeed; whether the value was taken shows only in the read-back.
    const auto after = readBack();
    if (!after)
        return exitFailed;

    if (*after == value)
        return print (out, formatSetting (setting.name, value, json));

    if (*after == *before)
        err << "velctl: the driver kept " << setting.name << " " << *before << " (refused " << value << ")\n";
    else
        err << "velctl: the driver reports " << setting.name << " " << *after << " after being sent " << value << "\n";

    return exitRefused;
}

int carryOut (const Invocation& invocation, Session& session, std::ostream& out, std::ostream& err)
{
    const bool json = invocation.json;

    switch (invocation.command)
    {
        case Command::status:
            if (auto reply = session.command (CMD_GET, GET_STATUS))
                return print (out, formatStatus (reply->data(), json));
            return exitFailed;

        case Command::mixer:
            if (auto reply = session.command (CMD_GET, GET_MIXER))
                return print (out, formatMixer (reply->data(), json));
            return exitFailed;

        case Command::table:
            if (auto reply = session.command (CMD_GET, GET_TABLE))
                return print (out, formatTable (reply->data(), json));
            return exitFailed;

        case Command::set:
            // For set, parseCommandLine leaves a non-null setting and exactly one number.
            return setValue (session, *invocation.setting, invocation.numbers.at (0), json, out, err);

        case Command::release:
            if (session.command (CMD_SET, SET_RELEASE))
                return print (out, json ? "{\"release\": 1}\n" : "release sent: the driver stops USB streaming\n");
            return exitFailed;

        case Command::detach:
            if (session.command (CMD_SET, SET_DETACH))
                return print (out, json ? "{\"detach\": 1}\n" : "detach sent: the audio link, if any, is ended\n");
            return exitFailed;

        case Command::query:
        {
            const auto& n = invocation.numbers;
            // Only the device's reply to SET_USB_QUERY is printed; formatQuery reads its first
            // four bytes.
            if (auto reply = session.command (CMD_SET, SET_USB_QUERY, {n.at (0), n.at (1), n.at (2), n.at (3)}))
                return print (out, formatQuery (reply->data(), json));
            return exitFailed;
        }

        case Command::pipes:
            if (auto reply = session.passthrough (USB_PIPES_PRESENT, passthroughRecordSize))
                return print (out, formatPipes (reply->data(), json));
            return exitFailed;

        case Command::route:
            // ROUTE_SET's record is the largest of the routing records; the same size serves GET.
            if (auto reply = session.passthrough (ROUTE_GET, routeSetRequestBytes))
                return print (out, formatRoute (reply->data(), json));
            return exitFailed;
    }

    // Reached only for a Command value outside the cases above.
    return exitFailed;
}
} // namespace

int runCommand (const Invocation& invocation, devicelink::MyDevice& device, const std::string& systemFolder,
                std::ostream& out, std::ostream& err)
{
    // When opening fails, the device is not closed and nothing is sent.
    if (!device.openDevice())
    {
        err << "velctl: no Vel Taro headset found (is velhost running? system folder: " << systemFolder << ")\n";
        return exitFailed;
    }

    Session session (device, err);
    const int result = carryOut (invocation, session, out, err);
    // Closed whether or not the command succeeded, before the exit code goes back to main.
    device.closeDevice();
    return result;
}

} // namespace vel::velctl
