// The sample layouts an ASIO driver may hand us, and their conversion to and from the engine's
// floats. Every integer layout is scaled by 2^(bits-1) both ways, so an integer sample survives the
// round trip unchanged; the 32-bit containers hold their 16, 18, 20 or 24 bits right-justified and
// sign-extended, as the standard describes them. Layouts we don't know (the DSD ones) read as silence
// and are written as silence.
//
// Called on the driver's streaming thread: no allocation, no locks.
#pragma once

#include <iasio.h>

#include <cstddef>

namespace vel::engine
{

class AsioSampleFormat
{
public:
    AsioSampleFormat() noexcept = default;
    explicit AsioSampleFormat (ASIOSampleType type) noexcept;

    void toFloat (const void* source, float* destination, int numSamples) const noexcept;
    void fromFloat (const float* source, void* destination, int numSamples) const noexcept;
    void clear (void* destination, int numSamples) const noexcept;

    // Bytes one sample takes in the driver's buffer; 0 for a layout we never touch.
    int bytesPerSample() const noexcept { return stride; }
    // Significant bits: what the device reports as its bit depth.
    int bitDepth() const noexcept { return bits; }
    bool isHandled() const noexcept { return encoding != Encoding::unhandled; }

private:
    enum class Encoding
    {
        integer,
        floating,
        unhandled
    };

    Encoding encoding = Encoding::unhandled;
    int stride = 0; // bytes per sample in the buffer
    int bits = 0;   // significant bits
    bool bigEndian = false;
};

} // namespace vel::engine
