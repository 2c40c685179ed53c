// engineprobe's command line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vel::engineprobe
{

struct Options
{
    std::string systemFolder;
    bool denoise = true;
    std::optional<int> strengthPercent;
    std::optional<bool> music;
    std::vector<std::pair<int, int>> equaliserBands; // band index 0..14, gain in dB
    std::string equaliserStateFile;
    double seconds = 10;
};

// The equaliser's band labels, band 0 first.
extern const char* const bandLabels[15];

// The options, or the reason they can't be used (for the usage message).
struct Parsed
{
    Options options;
    std::string problem;
    bool helpAsked = false;
};

Parsed parseArguments (const std::vector<std::string>& arguments);

const char* usageText();

} // namespace vel::engineprobe
