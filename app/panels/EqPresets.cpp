#include "EqPresets.h"

namespace vel::panels
{

void EqPresets::load (const juce::File& file)
{
    curves = {};
    if (auto root = juce::parseXML (file))
        loadFromXml (*root);
}

void EqPresets::loadFromXml (const juce::XmlElement& root)
{
    curves = {};
    for (size_t curve = 0; curve < names.size(); ++curve)
    {
        const juce::XmlElement* preset = nullptr;
        for (auto* child : root.getChildIterator())
            if (child->getTagName().equalsIgnoreCase (names[curve]))
            {
                preset = child;
                break;
            }
        if (preset == nullptr)
            continue;

        int band = 0;
        // Only elements are bands; text between them (a comment's neighbour, stray words) is not.
        for (auto* value : preset->getChildIterator())
        {
            if (value->isTextElement())
                continue;
            if (band == eqBandCount)
                break;
            curves[curve][(size_t) band++] = readGain (value->getAllSubText());
        }
    }
}

int EqPresets::readGain (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (!p.isEmpty() && p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';

    // The slider spans a few dB; anything longer than a handful of digits is not a gain, and
    // stopping there keeps the sum from overflowing.
    long long value = 0;
    for (int digits = 0; p.isDigit() && digits < 6; ++digits)
        value = value * 10 + (p.getAndAdvance() - '0');

    return (int) (negative ? -value : value);
}

} // namespace vel::panels
