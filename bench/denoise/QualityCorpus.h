#pragma once

#include "SpeechCorpus.h"

#include <string>
#include <utility>
#include <vector>

namespace vel::denoise::bench
{

// One part of the quality corpus: a talker track (sentences by several voices, with pauses) and
// the noises it is mixed with, each as long as the track.
struct CorpusPart
{
    std::string name;
    std::string voices; // who talks, for the report
    std::vector<float> clean;
    std::vector<std::pair<std::string, std::vector<float>>> noises;
};

// The two parts of the corpus, made the same way from the same seed on every run:
//  - "tuning": English voices (men, women, a child) and the noises the noise reducer was tuned on;
//  - "held-out": other voices and languages (German, Spanish, French, Mandarin, English) and
//    other noises, which tuning never looks at.
// quick keeps two sentences and two noises a part, enough to see that everything runs.
std::vector<CorpusPart> buildCorpus (SpeechCorpus& speech, double rate, unsigned seed, bool quick);

} // namespace vel::denoise::bench
