#include "VoiceChains.h"

namespace vel::listening
{

const std::vector<Sentence>& sentences()
{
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
    static const std::vector<ProcessorPreset> presets{};
    return presets;
}

const std::vector<VoiceEffect>& voiceEffects()
{
    static const std::vector<VoiceEffect> effects{};
    return effects;
}

} // namespace vel::listening
