// What the listening set renders: the sentences, each processor with a typical setting, and the
// microphone page's voice effects, which it loads from the shipped effect files (content/effect
// holds their sources).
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
    std::string name; // the effect's name as the microphone page posts it, e.g. "变声/男变女"
};

// Spoken one after the other; men and women, English and Mandarin.
const std::vector<Sentence>& sentences();
const std::vector<ProcessorPreset>& processorPresets();
const std::vector<VoiceEffect>& voiceEffects();

} // namespace vel::listening
