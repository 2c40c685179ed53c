/*
 * Connects VoiceTone to the VoiceEffectProcessor hooks, copying the parameter table into a
 * ToneSettings at prepare and again before every processed block.
 */
#include "ToneProcessor.h"

#include "ToneParameters.h"

namespace vel::effects
{

ToneProcessor::ToneProcessor() : VoiceEffectProcessor (toneEffect) {}

ToneSettings ToneProcessor::readSettings() const noexcept
{
    ToneSettings s;
    s.highPassHz = getParameterValue (tone::highPass);
    s.lowPassHz = getParameterValue (tone::lowPass);
    // The toggle counts as on from 0.5 up.
    s.bandLimit = getParameterValue (tone::bandLimit) >= 0.5f;
    s.lowShelfDb = getParameterValue (tone::lowShelf);
    s.presenceDb = getParameterValue (tone::presence);
    s.airDb = getParameterValue (tone::air);
    s.driveDb = getParameterValue (tone::drive);
    // The choice value is truncated and clamped to 0..2, so out-of-range values select soft or
    // hard.
    s.character = SaturationCharacter (juce::jlimit (0, 2, int (getParameterValue (tone::character))));
    s.outputDb = getParameterValue (tone::output);
    return s;
}

int ToneProcessor::prepareEffect (double sampleRate, int, int)
{
    // VoiceTone's prepare makes the following setSettings apply at once instead of gliding; its
    // latency is passed back to the base class.
    const int latency = tone.prepare (sampleRate);
    tone.setSettings (readSettings());
    return latency;
}

void ToneProcessor::resetEffect()
{
    tone.reset();
}

void ToneProcessor::processEffect (float* const* channels, int numChannels, int numSamples)
{
    tone.setSettings (readSettings());
    tone.process (channels, numChannels, numSamples);
}

} // namespace vel::effects

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vel::effects::ToneProcessor();
}
