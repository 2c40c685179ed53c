/*
 * Gathers the headset's rate from five places: the driver's GET_STATUS, both headset endpoints,
 * the enabled render filters and an audio attach reply. It then judges whether they all match.
 * rateViews fills a RateViews by querying the driver once, and agree and text only read what it
 * gathered.
 */
#include "DeviceAgreement.h"

#include <vel/KernelHost.h>

namespace vel::drivertest
{
using namespace vel::channel;

// A status of 0 never agrees. filters must hold exactly one entry equal to status, so none or two
// published filters fail.
bool RateViews::agree() const
{
    return status != 0 && microphone == status && headphones == status && filters == std::vector{status} &&
           link == status;
}

std::string RateViews::text() const
{
    std::string filterText;
    for (auto rate : filters)
        filterText += (filterText.empty() ? "" : ",") + std::to_string (rate);
    return "status " + std::to_string (status) + ", microphone " + std::to_string (microphone) + ", headphones " +
           std::to_string (headphones) + ", filters [" + filterText + "], link " + std::to_string (link);
}

std::vector<std::uint32_t> publishedFilterRates()
{
    std::vector<std::uint32_t> rates;
    for (auto& record : kernel::deviceInterfaces())
    {
        // Only enabled render interfaces count. A reference string with no known rate suffix adds
        // 0, which makes agree fail.
        if (!record.enabled || record.category != KSCATEGORY_RENDER)
            continue;
        const auto& reference = record.referenceString;
        if (reference.ends_with (L"44k"))
            rates.push_back (44100);
        else if (reference.ends_with (L"48k"))
            rates.push_back (48000);
        else if (reference.ends_with (L"96k"))
            rates.push_back (96000);
        else
            rates.push_back (0);
    }
    return rates;
}

RateViews rateViews (DriverMachine& driver)
{
    RateViews views;
    views.status = u32At (driver.getStatus().output, status::rate);
    views.microphone = driver.headset()->samplingFrequency (0x82);
    views.headphones = driver.headset()->samplingFrequency (0x01);
    views.filters = publishedFilterRates();

    Bytes attach (audioAttachRecordSize, 0);
    writeU32 (attach.data(), 0, AUDIO_ATTACH);
    // When the attach fails, link stays 0 and agree fails. Otherwise word 4 of the reply is the
    // rate and word 0 is the handle that the detach hands back.
    const auto reply = driver.send (IOCTL_AUDIO_CHANNEL, attach, Bytes (audioAttachRecordSize, 0));
    if (reply.status == STATUS_SUCCESS)
    {
        views.link = u32At (reply.output, 4);
        Bytes detach (audioControlRecordSize, 0);
        writeU32 (detach.data(), 0, AUDIO_DETACH);
        writeU32 (detach.data(), 4, u32At (reply.output, 0));
        driver.send (IOCTL_AUDIO_CHANNEL, detach, Bytes (64, 0));
    }
    return views;
}

} // namespace vel::drivertest
