// The microphone page: voice effects on or off, and one effect out of the singing effects and the
// voice changers. A choice is posted by name to the right panel, which passes it on to the engine;
// the page remembers it in the settings and posts it again when it is built.
#pragma once

#include "MicToggle.h"
#include "MyToggle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace vel::panels
{

class MicPanel : public juce::Component, public juce::Button::Listener
{
public:
    // The effect posted for "mic type" 0: the voice as it is.
    static constexpr const char* plainVoice = "原声/纯原声";

    // Effect names of "mic type" 1 (singing) and 2 (voice changers), by "mic index".
    static const std::array<std::array<const char*, 6>, 2> effectNames;

    // messageTarget: the right panel's listener, which receives the code-3 requests.
    explicit MicPanel (juce::MessageListener* messageTarget);

    void reloadTexts();
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    // type 1 or 2, index 0..5.
    MicToggle& getEffectButton (int type, int index) noexcept { return effects[(size_t) type - 1][(size_t) index]; }
    MicToggle& getPlainVoiceButton() noexcept { return plainVoiceButton; }
    MyToggle& getSwitch() noexcept { return effectSwitch; }

private:
    void allOff();
    void post (const juce::String& effectName);
    void enableEffects (bool enabled);

    juce::MessageListener* target;

    juce::Label title;
    MyToggle effectSwitch;
    MicToggle plainVoiceButton;
    std::array<std::array<MicToggle, 6>, 2> effects;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MicPanel)
};

} // namespace vel::panels
