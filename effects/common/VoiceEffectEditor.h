// The editor every voice effect opens with: its name, one control per parameter in table order
// (a knob for values, a list for choices, a switch for toggles), each labelled with its name and
// showing its value with the unit, and the processor's live extras underneath.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace vel::effects
{

class VoiceEffectProcessor;

class VoiceEffectEditor : public juce::AudioProcessorEditor
{
public:
    explicit VoiceEffectEditor (VoiceEffectProcessor&);
    ~VoiceEffectEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int columns = 4;
    static constexpr int cellWidth = 110;
    static constexpr int cellHeight = 124;
    static constexpr int titleHeight = 40;
    static constexpr int extrasHeight = 120;

private:
    struct Control;

    juce::Label title;
    std::vector<std::unique_ptr<Control>> controls;
    std::unique_ptr<juce::Component> extras;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceEffectEditor)
};

} // namespace vel::effects
