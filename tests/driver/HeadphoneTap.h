// A bus analyser on the headphone pipe: it sits in front of the virtual host controller's URB
// dispatch and notes every isochronous OUT transfer the driver submits (its packet lengths and the
// stereo samples it carries) before passing it on unchanged. One tap at a time; it must go before
// the machine whose controller it taps, and while no transfer passes it (the controller's dispatch
// table is changed under the feet of the threads that call it).
#pragma once

#include <usb.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vel::drivertest
{

struct TappedTransfer
{
    std::vector<ULONG> packetLengths;  // bytes per packet, as the controller sends them
    std::vector<std::int16_t> samples; // interleaved stereo, the whole transfer
    bool silent() const;
};

class HeadphoneTap
{
public:
    explicit HeadphoneTap (PDEVICE_OBJECT physicalDeviceObject);
    ~HeadphoneTap();
    HeadphoneTap (const HeadphoneTap&) = delete;
    HeadphoneTap& operator= (const HeadphoneTap&) = delete;

    std::vector<TappedTransfer> transfers() const;
    void clear();

    // Every sample sent, transfers that carry nothing but zeros (the streamer's silence fill) left out.
    std::vector<std::int16_t> audibleSamples() const;

private:
    static NTSTATUS intercept (PDEVICE_OBJECT device, PIRP irp);
    std::atomic_ref<PDRIVER_DISPATCH> dispatchEntry() const;
    void note (const _URB_ISOCH_TRANSFER& transfer);

    PDRIVER_OBJECT controller = nullptr;
    PDRIVER_DISPATCH original = nullptr;
    mutable std::mutex lock;
    std::vector<TappedTransfer> seen;
};

} // namespace vel::drivertest
