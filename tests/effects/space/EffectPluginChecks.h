// What every voice-effect plug-in must do as a host sees it, checked against its parameter table:
// shared by the tests of VT Space and VT Modulation.
#pragma once

#include "EffectParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace vel::effects::test
{

// build/bin/vst/<name>.vst3, loaded and prepared.
std::unique_ptr<juce::AudioPluginInstance> loadEffect (const EffectDescription& effect, double sampleRate,
                                                       int blockSize);

// Sets parameter index to a plain value (unit of the table, or a choice's index).
void setPlainValue (juce::AudioPluginInstance& plugin, const EffectDescription& effect, int index, float value);
float getPlainValue (juce::AudioPluginInstance& plugin, const EffectDescription& effect, int index);

// Plain values of every parameter, in table order.
std::vector<float> plainValues (juce::AudioPluginInstance& plugin, const EffectDescription& effect);

void expectDescribedAndLaidOut (const EffectDescription& effect);
void expectParametersMatchTable (const EffectDescription& effect);
// Another instance takes the state whole; damaged blocks change nothing.
void expectStateRoundTripAndRefusal (const EffectDescription& effect, const std::vector<float>& someValues);
void expectEditorOpens (const EffectDescription& effect);

// Runs channels through the plug-in in blocks (last one shorter), as a host does.
void processWithPlugin (juce::AudioPluginInstance& plugin, std::vector<std::vector<float>>& channels, int blockSize);

} // namespace vel::effects::test
