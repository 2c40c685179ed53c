/*
 * Builds the speech-and-noise corpus in two parts, tuning and held-out, each with its own talkers,
 * crowd and noise recipes. makePart speaks a part's talker lines into one clean track with growing
 * pauses, speaks every crowd line for babble, then renders each recipe to the clean track's
 * length. Seeds are derived from the corpus seed and each recipe's position. Quick mode keeps only
 * two sentences and the first two noises per part, so the same seed gives the same corpus every
 * run.
 */
#include "QualityCorpus.h"

#include "NoiseMaker.h"

#include <functional>

namespace vel::denoise::bench
{
namespace
{
struct Line
{
    const char* voice;
    int pitch; // espeak-ng's 0..99; 50 is the voice's own
    const char* text;
};

// The talkers the tuning listened to: one voice per sentence, so it is not tuned to one.
const std::vector<Line> tuningTalker = {
    {"en-us", 50, "Can you hear me now? I think the microphone is finally working properly."},
    {"en-gb+f3", 50, "Please send the quarterly figures to Sarah before the meeting on Thursday."},
    {"en-us+m5", 50, "The quick brown fox jumps over the lazy dog, and then it runs away."},
    {"en-gb-scotland+f2", 50, "We should move the deadline, because the test results arrived late."},
    {"en-us+f5", 50, "Six thick thistle sticks were stacked beside the shed in the garden."},
    {"en-us+f2", 90, "Can I have the red balloon, please? I promise I will not let it go."},
};

// Other people talking in the background.
const std::vector<Line> tuningCrowd = {
    {"en-gb-x-rp+m3", 50, "I was going to say that the coffee machine is broken again today."},
    {"en-029+f4", 50, "Did anybody see where I put the keys to the storage room?"},
    {"en-us+m2", 50, "The train was delayed by twenty minutes because of the weather."},
    {"en-gb+f1", 50, "Let us order lunch now, otherwise it will be too late for the call."},
};

// Voices, languages and sentences the tuning never heard.
const std::vector<Line> heldOutTalker = {
    {"de+m3", 50, "Könnten Sie mir bitte sagen, wann der nächste Zug nach Berlin abfährt?"},
    {"es+f3", 50, "Mañana por la mañana tenemos una reunión muy importante con el cliente."},
    {"fr-fr+m6", 45, "Je pense que nous devrions partir avant qu'il commence à pleuvoir."},
    {"cmn+f4", 50, "今天的天气很好，我们一起去公园散步吧。"},
    {"es+f1", 92, "¿Podemos ir al parque a jugar con la pelota después de comer?"},
    {"en-gb-x-rp+m7", 40, "The builders will be finished with the kitchen by the end of next week."},
};

// The crowd behind the held-out talkers, also in languages the tuning did not use.
const std::vector<Line> heldOutCrowd = {
    {"de+f2", 50, "Wir haben gestern Abend noch lange über das neue Projekt gesprochen."},
    {"it+m4", 50, "Non so se riusciremo ad arrivare in tempo alla stazione."},
    {"pt+f3", 50, "O jantar vai ser servido às oito horas na sala grande."},
    {"ru+m2", 50, "Мы встретимся завтра утром возле входа в метро."},
};

// The track opens with 0.5 s of silence. After line i comes a gap of 0.6 + 0.2·i seconds: 0.6,
// 0.8, 1.0 s and so on, 28800 samples for the first at 48 kHz. This keeps gaps of several lengths
// between the sentences.
std::vector<float> withPauses (SpeechCorpus& speech, const std::vector<Line>& lines, size_t count, double rate)
{
    std::vector<float> out ((size_t) (0.5 * rate), 0.0f);
    for (size_t i = 0; i < count && i < lines.size(); ++i)
    {
        const auto spoken = speech.speak (lines[i].voice, lines[i].text, rate, lines[i].pitch);
        out.insert (out.end(), spoken.begin(), spoken.end());
        out.insert (out.end(), (size_t) ((0.6 + 0.2 * (double) i) * rate), 0.0f);
    }
    return out;
}

// Voices are joined with commas, and any voice whose pitch is not 50 gets its pitch in brackets.
std::string voiceList (const std::vector<Line>& lines, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count && i < lines.size(); ++i)
    {
        out += (i > 0 ? ", " : "") + std::string (lines[i].voice);
        if (lines[i].pitch != 50)
            out += " (pitch " + std::to_string (lines[i].pitch) + ")";
    }
    return out;
}

using NoiseRecipe = std::pair<std::string, std::function<std::vector<float> (size_t length, unsigned seed)>>;

CorpusPart makePart (SpeechCorpus& speech, double rate, unsigned seed, bool quick, std::string name,
                     const std::vector<Line>& talker, const std::vector<Line>& crowd,
                     const std::vector<NoiseRecipe>& recipes)
{
    // Quick mode speaks only the first two talker lines, but every crowd line is still spoken
    // below.
    const size_t lines = quick ? 2 : talker.size();
    CorpusPart part;
    part.name = std::move (name);
    part.voices = voiceList (talker, lines);
    part.clean = withPauses (speech, talker, lines, rate);
    std::vector<std::vector<float>> crowdVoices;
    for (const auto& line : crowd)
        crowdVoices.push_back (speech.speak (line.voice, line.text, rate, line.pitch));
    // Each noise has a seed of its own, so adding a noise changes none of the others.
    unsigned index = 0;
    // The index is raised before the quick check and for babble too, so a noise's seed depends
    // only on its place in the list. With seed 3, the third recipe gets 3030.
    for (const auto& [noiseName, make] : recipes)
    {
        ++index;
        if (quick && part.noises.size() == 2)
            break;
        // Any recipe named from "babble" is built from the crowd voices instead of its function,
        // which is why those entries carry an empty function that is never called.
        part.noises.emplace_back (noiseName, noiseName.starts_with ("babble")
                                                 ? noise::babble (crowdVoices, part.clean.size())
                                                 : make (part.clean.size(), seed * 1000u + index * 10u));
    }
    return part;
}
} // namespace

std::vector<CorpusPart> buildCorpus (SpeechCorpus& speech, double rate, unsigned seed, bool quick)
{
    const std::vector<NoiseRecipe> tuningNoises = {
        {"white", [rate] (size_t n, unsigned s) { return noise::white (rate, n, s); }},
        {"pink", [rate] (size_t n, unsigned s) { return noise::pink (rate, n, s); }},
        {"brown", [rate] (size_t n, unsigned s) { return noise::brown (rate, n, s); }},
        {"hum", [rate] (size_t n, unsigned s) { return noise::hum (rate, n, s); }},
        {"fan", [rate] (size_t n, unsigned s) { return noise::fan (rate, n, s); }},
        {"babble", {}},
        {"keyboard", [rate] (size_t n, unsigned s) { return noise::keyboard (rate, n, s); }},
    };
    const std::vector<NoiseRecipe> heldOutNoises = {
        {"buzz", [rate] (size_t n, unsigned s) { return noise::buzz (rate, n, s); }},
        {"car", [rate] (size_t n, unsigned s) { return noise::car (rate, n, s); }},
        {"rain", [rate] (size_t n, unsigned s) { return noise::rain (rate, n, s); }},
        {"street", [rate] (size_t n, unsigned s) { return noise::street (rate, n, s); }},
        {"desk fan", [rate] (size_t n, unsigned s) { return noise::deskFan (rate, n, s); }},
        {"babble 2", {}},
    };
    std::vector<CorpusPart> parts;
    // Both parts share the corpus seed, but their noises differ by recipe, so the seeds give them
    // no shared noise.
    parts.push_back (makePart (speech, rate, seed, quick, "tuning", tuningTalker, tuningCrowd, tuningNoises));
    parts.push_back (makePart (speech, rate, seed, quick, "held-out", heldOutTalker, heldOutCrowd, heldOutNoises));
    return parts;
}

} // namespace vel::denoise::bench
