/*
 * Reads engineprobe's options from its arguments. Each option takes the next argument as its
 * value, checked as a number, an on/off switch or an equaliser band. The first bad value stops the
 * walk with a problem text for the usage message. -h or --help stops it with helpAsked set, and
 * options not given keep Options' defaults.
 */
#include "EngineprobeArguments.h"

#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace vel::engineprobe
{

// Labels are in band order, so a label's position is its band index: 1K is 7.
const char* const bandLabels[15] = {"40",   "63",   "100", "160",  "250", "400", "630", "1K",
                                    "1.6K", "2.5K", "4K",  "6.3K", "10K", "14K", "16K"};

namespace
{
// Succeeds only when strtod uses the whole non-empty text and the result is finite. "-3.5" passes;
// "12dB", "" and "inf" fail.
bool parseNumber (const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == 0 && std::isfinite (value);
}

bool parseSwitch (const std::string& text, bool& value)
{
    if (text == "on" || text == "off")
    {
        value = text == "on";
        return true;
    }
    return false;
}

// "1K=12", "7=12" or "1k=-3": a band by its label or its index, and whole decibels.
bool parseBand (const std::string& text, std::pair<int, int>& band)
{
    const auto equals = text.find ('=');
    if (equals == std::string::npos)
        return false;
    // The gain after the first '=' must be whole and within -12..12, so "3.0" gives 3 but "3.5"
    // fails.
    const auto name = text.substr (0, equals);
    double gain = 0;
    if (!parseNumber (text.substr (equals + 1), gain) || gain < -12 || gain > 12 || gain != std::floor (gain))
        return false;

    // Labels are tried first and without regard to case, so "40=6" is band 0 by its label and
    // "1k=2" matches 1K.
    for (int i = 0; i < 15; ++i)
        if (strcasecmp (name.c_str(), bandLabels[i]) == 0)
        {
            band = {i, (int) gain};
            return true;
        }
    double index = 0;
    // Otherwise the name must be digits below 15: "10=2" is band 10, "16=2" fails, and an empty
    // name fails in parseNumber.
    if (name.find_first_not_of ("0123456789") == std::string::npos && parseNumber (name, index) && index < 15)
    {
        band = {(int) index, (int) gain};
        return true;
    }
    return false;
}
} // namespace

Parsed parseArguments (const std::vector<std::string>& arguments)
{
    Parsed parsed;
    auto& options = parsed.options;

    // An option's value is arguments[i + 1], stepped over by the ++i at the end. A missing value
    // reads as empty and fails that option's check.
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        const std::string value = hasValue ? arguments[i + 1] : std::string();
        auto fail = [&parsed] (std::string problem)
        {
            parsed.problem = std::move (problem);
            return parsed;
        };

        // Help ends the walk at once, so later arguments go unchecked, but an error before it is
        // still reported.
        if (argument == "-h" || argument == "--help")
        {
            parsed.helpAsked = true;
            return parsed;
        }
        if (argument == "--system-dir")
        {
            if (!hasValue || value.empty())
                return fail ("--system-dir needs a folder");
            options.systemFolder = value;
        }
        else if (argument == "--denoise")
        {
            if (!hasValue || !parseSwitch (value, options.denoise))
                return fail ("--denoise takes on or off");
        }
        else if (argument == "--strength")
        {
            double percent = 0;
            if (!hasValue || !parseNumber (value, percent) || percent < 0 || percent > 100 ||
                percent != std::floor (percent))
                return fail ("--strength takes a whole percentage from 0 to 100");
            options.strengthPercent = (int) percent;
        }
        else if (argument == "--music")
        {
            bool on = false;
            if (!hasValue || !parseSwitch (value, on))
                return fail ("--music takes on or off");
            options.music = on;
        }
        else if (argument == "--eq")
        {
            std::pair<int, int> band;
            if (!hasValue || !parseBand (value, band))
                return fail ("--eq takes BAND=DB: a band (40 63 100 160 250 400 630 1K 1.6K 2.5K 4K 6.3K 10K 14K "
                             "16K, or 0-14) and whole decibels from -12 to 12, e.g. --eq 1K=12");
            // Each --eq is kept in order, even when it names a band already given.
            options.equaliserBands.push_back (band);
        }
        else if (argument == "--eq-state")
        {
            if (!hasValue || value.empty())
                return fail ("--eq-state needs a file");
            options.equaliserStateFile = value;
        }
        else if (argument == "--seconds")
        {
            // parseNumber writes straight into options.seconds, and the accepted range is above 0
            // and up to 86400.
            if (!hasValue || !parseNumber (value, options.seconds) || options.seconds <= 0 || options.seconds > 86400)
                return fail ("--seconds takes a number of seconds above 0 and up to 86400");
        }
        else
            return fail ((argument.rfind ("-", 0) == 0 ? "unknown option '" : "unexpected argument '") + argument +
                         "'");
        ++i;
    }
    return parsed;
}

const char* usageText()
{
    return "usage: engineprobe [--system-dir DIR] [--denoise on|off] [--strength PERCENT] [--music on|off]\n"
           "                   [--eq BAND=DB]... [--eq-state FILE] [--seconds S]\n";
}

} // namespace vel::engineprobe
