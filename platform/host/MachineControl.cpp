// The verbs of `velhost ctl`, carried out on the running machine.
#include "Machine.h"

#include <cmath>
#include <optional>
#include <sstream>

namespace vel::host
{
namespace
{
// The usage line appended to argument errors, so a mistyped verb shows every verb with its
// arguments.
constexpr const char* usageText =
    "verbs: plug [--model known1|known2|other|limited] [--serial TEXT], unplug, stop, start, power D0|D3, shutdown, "
    "status, log, mic silence|tone HZ [DBFS]|file PATH, play silence|tone HZ [DBFS]|file PATH|stop, "
    "record capture PATH SECONDS [timed]|headphones PATH SECONDS, volume LEVEL (1/256 dB), levels";

// Parses a whole argument as a finite double. "440" and "-20.5" give values, while "12abc", "inf"
// and "nan" give nullopt, as does text stod rejects or cannot hold; every caller turns nullopt
// into exit code 2.
std::optional<double> number (const std::string& text)
{
    try
    {
        std::size_t used = 0;
        // used counts the characters stod consumed; it is compared with the length to refuse
        // trailing text.
        const double value = std::stod (text, &used);
        if (used == text.size() && std::isfinite (value))
            return value;
    }
    catch (const std::exception&)
    {
    }
    return std::nullopt;
}

// One decimal place for the levels reply, so -6.0206 becomes "-6.0".
std::string decibels (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f", value);
    return text;
}

// The level in 1/256 dB together with its value in dB, so -2560 reads "-2560/256 dB (-10.0 dB)".
std::string volumeText (long level)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%ld/256 dB (%.1f dB)", level, level / 256.0);
    return text;
}

// The exit code comes first: 2 is used here for malformed arguments and 1 for a verb the machine
// could not carry out. The newline is added here, so callers pass bare sentences.
IoTarget::ControlReply failed (int code, std::string text) { return { code, std::move (text) + "\n" }; }

// Zero-padded uppercase hex of a fixed width: hex (0x21, 2) gives "21" and hex (0x100, 4) gives
// "0100".
std::string hex (unsigned value, int digits)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%0*X", digits, value);
    return text;
}

// One line per logged control request: bmRequestType, bRequest, wValue and wIndex in hex, wLength
// in decimal, the result status, then the data bytes in brackets.
std::string requestLogText (const usb::VirtualHeadset& headset)
{
    std::ostringstream out;
    for (auto& entry : headset.requestLog())
    {
        const auto& s = entry.setup;
        out << hex (s.bmRequestType, 2) << " " << hex (s.bRequest, 2) << " " << hex (s.wValue, 4) << " " << hex (s.wIndex, 4)
            << " " << s.wLength << " " << usb::toString (entry.result.status) << " [";
        for (std::size_t i = 0; i < entry.data.size(); ++i)
            out << (i == 0 ? "" : " ") << hex (entry.data[i], 2);
        out << "]\n";
    }
    return out.str();
}
} // namespace

// Verbs with their own arguments (plug, mic, play, volume, record, levels) are handled first; the
// remaining verbs then share one arity check. A reply carries exit code 0 with text, or a nonzero
// code with a sentence.
IoTarget::ControlReply Machine::control (const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return failed (2, std::string ("velhost: no verb given; ") + usageText);

    const auto& verb = arguments[0];
    std::string error;

    if (verb == "plug")
    {
        // Defaults used when plug gets no options; the serial matches serve's default.
        auto model = usb::HeadsetModel::known1;
        std::string serial = "VT1K00000001";
        for (std::size_t i = 1; i < arguments.size(); ++i)
        {
            // Options are taken as pairs. "--model" as the last argument, or "--serial" followed
            // by nothing or by an empty string, falls through to the unexpected-argument error.
            if (arguments[i] == "--model" && i + 1 < arguments.size())
            {
                auto parsed = usb::parseHeadsetModel (arguments[++i]);
                if (! parsed)
                    return failed (2, "velhost: unknown model \"" + arguments[i] + "\"; use known1, known2, other or limited");
                model = *parsed;
            }
            else if (arguments[i] == "--serial" && i + 1 < arguments.size() && ! arguments[i + 1].empty())
            {
                serial = arguments[++i];
            }
            else
            {
                return failed (2, "velhost: unexpected \"" + arguments[i] + "\" after plug; " + usageText);
            }
        }
        if (! plug (model, serial, error))
            return failed (1, "velhost: " + error);
        return { 0, "plugged in a " + std::string (usb::toString (model)) + " headset\n" };
    }

    // mic replaces the headset's own microphone source, so it needs a plugged-in headset.
    if (verb == "mic")
    {
        auto device = headset();
        if (device == nullptr)
            return failed (1, "velhost: no headset is plugged in");
        std::shared_ptr<usb::MicrophoneSource> source;
        std::string error;
        if (arguments.size() == 2 && arguments[1] == "silence")
            source = usb::MicrophoneSource::silence();
        else if ((arguments.size() == 3 || arguments.size() == 4) && arguments[1] == "tone")
        {
            const auto hertz = number (arguments[2]);
            // Without a fourth argument the tone defaults to -20 dBFS; a level that does not parse
            // fails the same way as a bad frequency.
            const auto level = arguments.size() == 4 ? number (arguments[3]) : std::optional<double> (-20.0);
            if (! hertz || ! level)
                return failed (2, "velhost: mic tone takes a frequency in Hz and an optional level in dBFS");
            source = usb::MicrophoneSource::tone (*hertz, *level, error);
        }
        else if (arguments.size() == 3 && arguments[1] == "file")
            source = usb::MicrophoneSource::wavFile (arguments[2], error);
        else
            return failed (2, "velhost: mic takes silence, tone HZ [DBFS] or file PATH");
        // The factories set error when they refuse, for example for an out-of-range tone or a file
        // that cannot be read.
        if (source == nullptr)
            return failed (1, "velhost: " + error);
        device->setMicrophoneSource (source);
        // The reply echoes the description the headset gives back, not the arguments as typed.
        return { 0, "microphone: " + device->microphoneSourceDescription() + "\n" };
    }

    // play goes to the host's audio engine rather than the headset, so no headset check is made
    // here.
    if (verb == "play")
    {
        std::unique_ptr<RenderSource> source;
        // stop is checked before any source is built, so "play stop" never constructs a source.
        if (arguments.size() == 2 && arguments[1] == "stop")
        {
            audioEngine().stopPlaying();
            return { 0, "playback stopped\n" };
        }
        if (arguments.size() == 2 && arguments[1] == "silence")
            source = RenderSource::silence();
        else if ((arguments.size() == 3 || arguments.size() == 4) && arguments[1] == "tone")
        {
            const auto hertz = number (arguments[2]);
            const auto level = arguments.size() == 4 ? number (arguments[3]) : std::optional<double> (-20.0);
            if (! hertz || ! level)
                return failed (2, "velhost: play tone takes a frequency in Hz and an optional level in dBFS");
            source = RenderSource::tone (*hertz, *level, error);
        }
        else if (arguments.size() == 3 && arguments[1] == "file")
            source = RenderSource::wavFile (arguments[2], error);
        else
            return failed (2, "velhost: play takes silence, tone HZ [DBFS], file PATH or stop");
        if (source == nullptr)
            return failed (1, "velhost: " + error);
        std::string description;
        // The engine fills description from the source it was handed.
        if (! audioEngine().play (std::move (source), description, error))
            return failed (1, "velhost: " + error);
        return { 0, "playing " + description + "\n" };
    }

    if (verb == "volume")
    {
        // The range in the message is not checked here; a level the engine refuses comes back
        // through error with code 1.
        if (arguments.size() != 2)
            return failed (2, "velhost: volume takes one level in 1/256 dB, from -11520 (-45 dB) to 0");
        const auto level = number (arguments[1]);
        // Only whole numbers pass: -2560.0 passes and -2560.5 does not. Magnitudes above 1e9 are
        // refused before the cast to long.
        if (! level || *level != std::floor (*level) || std::fabs (*level) > 1e9)
            return failed (2, "velhost: the volume level must be a whole number of 1/256 dB, such as -2560 for -10 dB");
        long reported = 0;
        // reported is the level the driver gives back, shown beside the requested one so that a
        // mismatch is visible.
        if (! audioEngine().setVolume ((long) *level, reported, error))
            return failed (1, "velhost: " + error);
        return { 0, "volume node set to " + volumeText ((long) *level) + "; the driver reports " + volumeText (reported) + "\n" };
    }

    if (verb == "record")
    {
        auto device = headset();
        // timed is only recognised as the fifth argument of "record capture"; any other
        // five-argument shape fails the check below.
        const bool timed = arguments.size() == 5 && arguments[1] == "capture" && arguments[4] == "timed";
        // Short-circuit evaluation means arguments[1] is only read when there are four or five
        // arguments.
        if ((arguments.size() != 4 && ! timed) || (arguments[1] != "headphones" && arguments[1] != "capture"))
            return failed (2, "velhost: record takes capture|headphones PATH SECONDS, and capture may add timed");
        const auto seconds = number (arguments[3]);
        // Zero, negative and unparsable lengths are refused.
        if (! seconds || *seconds <= 0)
            return failed (2, "velhost: the recording length must be a positive number of seconds");
        if (arguments[1] == "capture")
        {
            auto& engine = audioEngine();
            if (! engine.startRecording (arguments[2], *seconds, error, timed))
                return failed (1, "velhost: " + error);
            // The wait allows the recording length plus 5 s: a 2.5 s recording waits 7500 ms,
            // which the message below reports as 7 s after integer division.
            const auto waitLimit = std::chrono::milliseconds ((long) (*seconds * 1000) + 5000);
            auto result = engine.waitForRecording (waitLimit);
            // Still running past the limit means frames stopped arriving. The recording is stopped
            // and then read again, so the message carries the final counts.
            if (result.running)
            {
                engine.stopRecording();
                result = engine.recording();
                return failed (1, "velhost: the capture recording did not complete within " + std::to_string (waitLimit.count() / 1000)
                                      + " s: " + std::to_string (result.framesWritten) + " of " + std::to_string (result.framesWanted)
                                      + " frames arrived (is the headset streaming?); " + arguments[2] + " keeps them");
            }
            // A recording that finished with an error text ended before reaching its length.
            if (! result.error.empty())
                return failed (1, "velhost: the capture recording ended early: " + result.error);
            return { 0, "recorded " + std::to_string (result.framesWritten) + " frames of the capture endpoint (" + std::to_string (result.sampleRate)
                            + " Hz, stereo) to " + arguments[2] + "\n" };
        }
        // The headset itself records the headphones from what the driver sends it, so a plugged-in
        // headset is required.
        if (device == nullptr)
            return failed (1, "velhost: no headset is plugged in");
        std::string error;
        if (! device->recordHeadphones (arguments[2], *seconds, error))
            return failed (1, "velhost: " + error);
        // Uses the same slack as capture; the reply reports however many frames were written when
        // the wait returned.
        const auto result = device->waitForHeadphoneRecording (std::chrono::milliseconds ((long) (*seconds * 1000) + 5000));
        return { 0, "recorded " + std::to_string (result.framesWritten) + " frames of the headphones to " + arguments[2] + "\n" };
    }

    if (verb == "levels")
    {
        auto device = headset();
        if (device == nullptr)
            return failed (1, "velhost: no headset is plugged in");
        // channels[0] is reported as left and channels[1] as right.
        const auto levels = device->headphoneLevels();
        return { 0, "headphones: left peak " + decibels (levels.channels[0].peakDb) + " dBFS rms " + decibels (levels.channels[0].rmsDb)
                        + " dBFS, right peak " + decibels (levels.channels[1].peakDb) + " dBFS rms "
                        + decibels (levels.channels[1].rmsDb) + " dBFS at " + std::to_string (levels.sampleRate) + " Hz\n" };
    }

    // Every verb still to come takes no arguments except power, which takes one, so "unplug now"
    // or "power D0 D3" fail here with code 2.
    if (arguments.size() > 2 || (arguments.size() == 2 && verb != "power"))
        return failed (2, "velhost: too many arguments for " + verb + "; " + usageText);

    if (verb == "unplug")
        return unplug (error) ? ControlReply { 0, "headset unplugged\n" } : failed (1, "velhost: " + error);
    if (verb == "stop")
        return stopDevice (error) ? ControlReply { 0, "headset stopped\n" } : failed (1, "velhost: " + error);
    if (verb == "start")
        return startDevice (error) ? ControlReply { 0, "headset started\n" } : failed (1, "velhost: " + error);
    if (verb == "power")
    {
        if (arguments.size() != 2 || (arguments[1] != "D0" && arguments[1] != "D3"))
            return failed (2, "velhost: power takes D0 or D3");
        // Only the fully on and fully off device states are offered.
        const auto state = arguments[1] == "D0" ? PowerDeviceD0 : PowerDeviceD3;
        return setDevicePower (state, error) ? ControlReply { 0, "headset now in " + arguments[1] + "\n" }
                                             : failed (1, "velhost: " + error);
    }
    if (verb == "shutdown")
    {
        // The shutdown IRPs go out before the flag is set and the listener is called. velhost's
        // main loop skips its own systemShutdown once the flag is set, so they are not sent twice.
        systemShutdown();
        shutdownWanted = true;
        if (shutdownListener)
            shutdownListener();
        return { 0, "system shutting down\n" };
    }
    if (verb == "status")
        return { 0, statusText() };
    if (verb == "log")
    {
        auto device = headset();
        // Prints the headset's control request log, one line per request.
        return device != nullptr ? ControlReply { 0, requestLogText (*device) } : failed (1, "velhost: no headset is plugged in");
    }

    // Reached by any verb not matched above.
    return failed (2, "velhost: unknown verb \"" + verb + "\"; " + usageText);
}

} // namespace vel::host
