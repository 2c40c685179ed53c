// The fifteen bands of the equaliser and the range of their gains. The host sees each gain as a
// normalised value, 0..1 for -24..+24 dB, so 0.5 is flat.
#pragma once

#include <array>

namespace vel::eq
{

constexpr int numBands = 15;

constexpr std::array<double, numBands> bandCentresHz{40.0,   63.0,   100.0,  160.0,  250.0,   400.0,   630.0,  1000.0,
                                                     1600.0, 2500.0, 4000.0, 6300.0, 10000.0, 14000.0, 16000.0};

constexpr std::array<const char*, numBands> bandLabels{"40",   "63",   "100", "160",  "250", "400", "630", "1K",
                                                       "1.6K", "2.5K", "4K",  "6.3K", "10K", "14K", "16K"};

constexpr std::array<const char*, numBands> bandNames{"40 Hz",  "63 Hz",   "100 Hz", "160 Hz",  "250 Hz",
                                                      "400 Hz", "630 Hz",  "1 kHz",  "1.6 kHz", "2.5 kHz",
                                                      "4 kHz",  "6.3 kHz", "10 kHz", "14 kHz",  "16 kHz"};

constexpr double minGainDb = -24.0;
constexpr double maxGainDb = 24.0;

using BandGains = std::array<double, numBands>;

constexpr double normalisedToDb (double normalised)
{
    return minGainDb + normalised * (maxGainDb - minGainDb);
}

constexpr double dbToNormalised (double db)
{
    return (db - minGainDb) / (maxGainDb - minGainDb);
}

} // namespace vel::eq
