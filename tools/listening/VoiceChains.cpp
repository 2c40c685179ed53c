/*
 * Holds the tables the listening set renders: the sentences, the processor presets and the voice
 * effects. Each table is a function-local static, built on the first call and returned by
 * reference. Helper functions turn compact setting structs into ChainSteps: lists of parameter
 * names and value texts, in the order PluginChain applies and checks them.
 */
#include "VoiceChains.h"

namespace vel::listening
{
namespace
{
// The processors' settings, named as the plug-ins show their parameters. Each is the starting
// point the voice effects below are built from.
ChainStep pitch (const char* semitones, const char* formant, const char* mix = "100")
{
    // Every preset built here turns "Keep formants" on. The tape-octave preset lists its own step
    // instead, turning it off and leaving Mix unset.
    return {"VT Pitch", {{"Pitch", semitones}, {"Formant", formant}, {"Keep formants", "On"}, {"Mix", mix}}};
}

ChainStep tune (const char* scale, const char* speedMs, const char* amount)
{
    // The key is always C, so only scale, retune speed and amount vary between presets.
    return {"VT Tune", {{"Key", "C"}, {"Scale", scale}, {"Retune speed", speedMs}, {"Amount", amount}}};
}

// The struct is filled by position, as shoutDynamics below shows, so field order must match the
// initialiser lists. Every field has to be given.
struct DynamicsSetting
{
    const char* gateThreshold;
    const char* gateRange;
    const char* threshold;
    const char* ratio;
    const char* knee;
    const char* attack;
    const char* release;
    const char* makeup;
    const char* ceiling;
};

ChainStep dynamics (const DynamicsSetting& s)
{
    // "Auto makeup" is always set to "On", whatever the struct holds.
    return {"VT Dynamics",
            {{"Gate threshold", s.gateThreshold},
             {"Gate range", s.gateRange},
             {"Threshold", s.threshold},
             {"Ratio", s.ratio},
             {"Knee", s.knee},
             {"Attack", s.attack},
             {"Release", s.release},
             {"Makeup", s.makeup},
             {"Auto makeup", "On"},
             {"Ceiling", s.ceiling}}};
}

struct ToneSetting
{
    const char* highPass;
    const char* lowPass;
    const char* telephone;
    const char* low;
    const char* presence;
    const char* air;
    const char* drive;
    const char* character;
    const char* output;
};

ChainStep tone (const ToneSetting& s)
{
    return {"VT Tone",
            {{"High-pass", s.highPass},
             {"Low-pass", s.lowPass},
             {"Telephone band", s.telephone},
             {"Low", s.low},
             {"Presence", s.presence},
             {"Air", s.air},
             {"Drive", s.drive},
             {"Character", s.character},
             {"Output", s.output}}};
}

struct SpaceSetting
{
    const char* dry;
    const char* reverb;
    const char* decay;
    const char* damping;
    const char* predelay;
    const char* size;
    // Defaults let hostRoom and hallRoom give only their first six values and leave the echo at
    // "0". pingPongEcho gives all eleven.
    const char* echo = "0";
    const char* echoTime = "350";
    const char* echoFeedback = "35";
    const char* echoHighCut = "6000";
    const char* pingPong = "Off";
};

ChainStep space (const SpaceSetting& s)
{
    return {"VT Space",
            {{"Dry", s.dry},
             {"Reverb", s.reverb},
             {"Decay", s.decay},
             {"HF damping", s.damping},
             {"Pre-delay", s.predelay},
             {"Room size", s.size},
             {"Echo", s.echo},
             {"Echo time", s.echoTime},
             {"Echo feedback", s.echoFeedback},
             {"Echo high cut", s.echoHighCut},
             {"Ping-pong", s.pingPong}}};
}

ChainStep modulation (const char* mode, const char* mix, std::vector<ParameterSetting> more = {})
{
    ChainStep step{"VT Modulation", {{"Mode", mode}, {"Mix", mix}}};
    // The extra settings come after Mode and Mix, so they are applied after them.
    step.settings.insert (step.settings.end(), more.begin(), more.end());
    return step;
}

// Positions map to dry, reverb, decay, HF damping, pre-delay and room size: hostRoom is dry 75,
// reverb 25, decay 1.3, damping 8000, pre-delay 20, size 30.
const SpaceSetting hostRoom{"75", "25", "1.3", "8000", "20", "30"};
const SpaceSetting hallRoom{"80", "35", "2.8", "6000", "30", "90"};
// The last five values give echo 35, echo time 300, feedback 40, high cut 5000 and ping-pong On.
const SpaceSetting pingPongEcho{"85", "10", "1.2", "6000", "10", "40", "35", "300", "40", "5000", "On"};

// In field order: gate threshold -50, gate range 20, threshold -30, ratio 8, knee 6, attack 3,
// release 80, makeup 3, ceiling -1.
const DynamicsSetting shoutDynamics{"-50", "20", "-30", "8", "6", "3", "80", "3", "-1"};

// The filters stay fully open at 20 and 20000, so the band comes from the telephone switch, plus
// drive 14 with the "Hard" character.
const ToneSetting phoneTone{"20", "20000", "On", "0", "0", "0", "14", "Hard", "0"};
const ToneSetting bassTone{"60", "20000", "Off", "5", "1", "-2", "4", "Tube", "-4"};
} // namespace

const std::vector<Sentence>& sentences()
{
    // Each line pairs a voice name with its text; the corpus is asked to speak them in this order.
    // The short set keeps only the first two.
    static const std::vector<Sentence> lines{
        {"en+m3", "Hello everyone, welcome back to the stream. Tonight we sing together."},
        {"en+f4", "Can you hear me clearly? Let me know in the chat."},
        {"cmn+m3", "大家好，欢迎来到我的直播间。"},
        {"cmn+f4", "今天晚上我们一起唱歌，好不好？"},
    };
    return lines;
}

const std::vector<ProcessorPreset>& processorPresets()
{
    // The first field names the output file, which gets ".wav" added. The second is the title
    // printed beside its check. The third is the single step the chain runs.
    static const std::vector<ProcessorPreset> presets{
        {"10-pitch-up-fifth", "VT Pitch +5 st, formants +3", pitch ("5", "3")},
        {"11-pitch-down-fifth", "VT Pitch -5 st, formants -3", pitch ("-5", "-3")},
        {"12-pitch-tape-octave-up",
         "VT Pitch +12 st like tape",
         {"VT Pitch", {{"Pitch", "12"}, {"Formant", "0"}, {"Keep formants", "Off"}}}},
        {"13-tune-hard-c-major", "VT Tune C major, 0 ms", tune ("Major", "0", "100")},
        {"14-tune-gentle", "VT Tune chromatic, 200 ms", tune ("Chromatic", "200", "50")},
        {"15-dynamics-mc", "VT Dynamics MC compression", dynamics (shoutDynamics)},
        {"16-tone-telephone", "VT Tone telephone band", tone (phoneTone)},
        {"17-tone-warm-drive", "VT Tone warm tube drive", tone (bassTone)},
        {"18-space-plate", "VT Space short bright room", space (hostRoom)},
        {"19-space-hall", "VT Space hall", space (hallRoom)},
        {"20-space-echo", "VT Space ping-pong echo", space (pingPongEcho)},
        {"21-modulation-ring", "VT Modulation ring 300 Hz", modulation ("Ring", "80", {{"Ring carrier", "300"}})},
        {"22-modulation-robot", "VT Modulation robot 110 Hz", modulation ("Robot", "100", {{"Robot pitch", "110"}})},
        {"23-modulation-chorus", "VT Modulation chorus",
         modulation ("Chorus", "40", {{"Rate", "0.6"}, {"Depth", "4"}, {"Voices", "3"}})},
    };
    return presets;
}

// The microphone page's voice effects and what plays before it has chosen.
const std::vector<VoiceEffect>& voiceEffects()
{
    // The second field is the effect's name, which LibraryEffect turns into effect/<name>.efx. The
    // switching render cycles through this list in order and loads the first entry without a
    // switch.
    static const std::vector<VoiceEffect> effects{
        {"29-default", "default"},
        {"30-singing-host", "唱歌/唱歌主持"},
        {"31-singing-electro", "唱歌/唱歌电音"},
        {"32-singing-deep-bass", "唱歌/低音磁性"},
        {"33-singing-strong-electro", "唱歌/强烈电音"},
        {"34-singing-mc-shout", "唱歌/压声喊麦"},
        {"35-singing-younger", "唱歌/变年轻一点"},
        {"40-changer-male-to-female", "变声/男变女"},
        {"41-changer-female-to-male", "变声/女变男"},
        {"42-changer-telephone", "变声/电话效果"},
        {"43-changer-monster", "变声/怪兽"},
        {"44-changer-small-creature", "变声/小黄人"},
        {"45-changer-magic", "变声/魔音效果"},
        {"46-plain", "原声/纯原声"},
    };
    return effects;
}

} // namespace vel::listening
