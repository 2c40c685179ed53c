// The checks every voice-effect plug-in of ours must pass as a host sees it, driven by its
// parameter table: described with mono and stereo layouts only, parameters as the table says,
// state kept whole or refused whole, the delay reported is the delay heard, the editor opens,
// every rate and block size gives the same sound, controls move without clicks and voices neither
// clip nor vanish. A test binary compiles this suite in and instantiates it with its plug-in:
//     INSTANTIATE_TEST_SUITE_P (Tone, EffectPlugin, testing::Values (EffectPluginCase{...}), effectCaseName);
#pragma once

#include "EffectParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vel::effects::test
{

struct EffectPluginCase
{
    const EffectDescription* effect;
    // A valid setting other than the defaults, one plain value per parameter in table order.
    std::vector<float> someValues;
    // A setting that passes the input through untouched, for hearing the delay (defaults when
    // empty): a reverb's tail or a chorus' copy would otherwise be heard as well.
    std::vector<float> passThrough = {};
    // Settings voices are played at for their levels (the defaults when empty), and how far the
    // level may fall at them.
    std::vector<std::vector<float>> inUse = {};
    double lowestGainDb = -20.0;
};

// build/bin/vst/<name>.vst3, loaded and prepared.
std::unique_ptr<juce::AudioPluginInstance> loadEffect (const EffectDescription& effect, double sampleRate,
                                                       int blockSize);

// Plain values (the table's unit, or a choice's index) through the parameter's own text parsing,
// so the plug-in's mapping (skew included) is what is exercised.
void setPlainValue (juce::AudioPluginInstance& plugin, int index, float value);
float getPlainValue (juce::AudioPluginInstance& plugin, int index);

// The plain values the plug-in holds, from its normalised values through the table's range
// (the exact numbers, for driving the signal path alongside it).
std::vector<float> heldValues (juce::AudioPluginInstance& plugin, const EffectDescription& effect);

// Sets every parameter, lets the processor take them with one block of silence and resets it, so
// what follows starts at the setting rather than gliding to it.
void applySettled (juce::AudioPluginInstance& plugin, const std::vector<float>& values, int blockSize);

// The latency the plug-in reports once the host has taken its message.
int reportedLatency (juce::AudioPluginInstance& plugin);

class EffectPlugin : public testing::TestWithParam<EffectPluginCase>
{
};

// Names each instantiation after its plug-in ("VT Tone" -> "VTTone"), so that results read as
// the plug-in's name rather than the case's bytes.
std::string effectCaseName (const testing::TestParamInfo<EffectPluginCase>& info);
void PrintTo (const EffectPluginCase& effectCase, std::ostream* out);

} // namespace vel::effects::test
