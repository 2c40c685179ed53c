// What each part of the system says about the headset's rate and streams, for tests that end by
// asking whether they all still agree: the driver's GET_STATUS, the headset's two endpoints, the
// audio filter Windows sees, and the audio link's attach reply.
#pragma once

#include "DriverMachine.h"

#include <string>
#include <vector>

namespace vel::drivertest
{

struct RateViews
{
    std::uint32_t status = 0;           // GET_STATUS
    std::uint32_t microphone = 0;       // the headset's IN endpoint
    std::uint32_t headphones = 0;       // the headset's OUT endpoint
    std::vector<std::uint32_t> filters; // rates of the audio filters published now
    std::uint32_t link = 0;             // AUDIO_ATTACH's reply; 0 when a link is held elsewhere

    bool agree() const;
    std::string text() const;
};

// Attaches (and detaches again) for the link's view, so no link may be held when it is called.
RateViews rateViews (DriverMachine& driver);

// The rates of the headset's enabled audio filters, from their reference strings.
std::vector<std::uint32_t> publishedFilterRates();

} // namespace vel::drivertest
