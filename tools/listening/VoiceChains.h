// What the listening set renders: the sentences, each processor with a typical setting, and the
// microphone page's voice effects as chains of processors with their settings.
#pragma once

#include "PluginChain.h"

#include <string>
#include <vector>

namespace vel::listening
{

struct Sentence
{
    std::string voice; // espeak-ng voice, e.g. "en+m3"
    std::string text;
};

struct ProcessorPreset
{
    std::string file;  // WAV file name without extension
    std::string title; // what the listing prints
    ChainStep step;
};

struct VoiceEffect
{
    std::string file;
    std::string title; // the effect's name as the microphone page posts it
    std::vector<ChainStep> steps;
};

// Spoken one after the other; men and women, English and Mandarin.
const std::vector<Sentence>& sentences();
const std::vector<ProcessorPreset>& processorPresets();
const std::vector<VoiceEffect>& voiceEffects();

} // namespace vel::listening
