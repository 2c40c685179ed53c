// The equaliser's factory curves, read from setting/eq.xml: six named curves of fifteen gains in
// dB. Whatever the file lacks or cannot say reads as 0 dB, so a damaged file gives flat curves
// rather than a page that fails.
#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace vel::panels
{

constexpr int eqBandCount = 15;
using EqCurve = std::array<int, eqBandCount>;

class EqPresets
{
public:
    // The curves in the order the file names them; the first three have preset buttons.
    static constexpr std::array<const char*, 6> names{"game", "pro", "primary", "rock", "popular", "bass"};

    void load (const juce::File& file);
    void loadFromXml (const juce::XmlElement& root);

    const EqCurve& getCurve (int index) const { return curves[(size_t) index]; }

    // A band's text as a base-10 integer: leading white space and a sign allowed, reading stops
    // at the first non-digit, no digits read 0.
    static int readGain (const juce::String& text);

private:
    std::array<EqCurve, names.size()> curves{};
};

} // namespace vel::panels
