/*
 * Builds the volume page. Of five level sliders only 2 and 3 are shown. Moving a level slider
 * sends SET_VOLUME for that slider's entry in levelChannel, and refresh reads the device's mixer
 * back into the switches and level sliders. The noise slider sets the engine's denoise strength
 * directly and is stored under "enc val" when a drag ends. The noise switch goes to EngineSwitches
 * and "enc switch". Every device command is skipped while the device is closed.
 */
#include "VolPanel.h"

#include "AppFolder.h"
#include "ComponentSlots.h"
#include "LanguageTables.h"
#include "MyDevice.h"
#include "SettingsStore.h"

#include <vel/channel/Channel.h>

namespace vel::panels
{

namespace
{
const juce::Colour blue{0xff54c3f1};
const juce::Colour navy{0xff002640};

// Captions of level sliders 1..5 and the noise slider: a language entry, or a fixed text for the
// sliders the page keeps hidden.
struct Caption
{
    // Used only when fixed is null.
    int entry;
    const char* fixed;
};
// Indices 0 to 4 caption level sliders 0 to 4, and index 5 captions the noise slider.
constexpr std::array<Caption, 6> captionTexts{
    {{0, "播放"}, {0, "音乐"}, {9, nullptr}, {10, nullptr}, {0, "总录音"}, {11, nullptr}}};

juce::String captionText (const Caption& caption)
{
    return caption.fixed != nullptr ? juce::String (juce::CharPointer_UTF8 (caption.fixed))
                                    : ui::getLangText (caption.entry);
}
} // namespace

VolPanel::VolPanel (devicelink::MyDevice& controlDevice, EngineSwitches* switches, juce::MessageListener* messageTarget)
    : device (controlDevice), engineSwitches (switches), target (messageTarget)
{
    title.setFont (juce::Font (30.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, blue);
    addAndMakeVisible (title);
    addAndMakeVisible (monitorSwitch);
    addAndMakeVisible (noiseSwitch);
    // Hidden, but refresh still sets its state from the device.
    addChildComponent (secondSwitch);
    for (auto* toggle : {&monitorSwitch, &noiseSwitch, &secondSwitch})
        toggle->addListener (this);

    for (size_t i = 0; i < levelSliders.size(); ++i)
    {
        auto& slider = levelSliders[i];
        // Level sliders 2 and 3 are the visible ones; layout and captions depend on this choice.
        const bool shown = i == 2 || i == 3;
        slider.setRange (0.0, 100.0, levelStep);
        styleSlider (slider, shown);
    }
    // The noise range starts at 1, so the strength sent from the slider is never 0.
    noiseSlider.setRange (1.0, 100.0, 1.0);
    styleSlider (noiseSlider, true);

    for (size_t i = 0; i < captions.size(); ++i)
    {
        auto& caption = captions[i];
        caption.setColour (juce::Label::textColourId, juce::Colour (0xff000000));
        caption.setJustificationType (juce::Justification::centred);
        const bool shown = i == 2 || i == 3 || i == 5;
        if (shown)
            addAndMakeVisible (caption);
        else
            addChildComponent (caption);
    }

    devicePicture.setImage (juce::ImageFileFormat::loadFrom (ui::getAppFile ("imgs/vols/dev.png")));
    // Clicks pass through the picture to whatever lies beneath it.
    devicePicture.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (devicePicture);

    reloadTexts();

    // Full strength is set first, so the engine has a strength even when the stored value is
    // rejected below.
    setStrength (100.0);

    auto& settings = ui::getUserSettings();
    const int encSwitch = settings.getIntValue ("enc switch", -1);
    // No setting, stored as -1, means on, as does 1; 0 and any other number mean off.
    const bool denoiseOn = encSwitch == -1 || encSwitch == 1;
    noiseSwitch.setToggleState (denoiseOn, juce::dontSendNotification);
    if (engineSwitches != nullptr)
        engineSwitches->setMicDenoiseEnabled (denoiseOn);

    // A stored strength above 100 is not one this page wrote; the slider stays at full strength.
    // A text that is no number is treated as absent: read as 0 it would silently turn the reducer
    // down to its weakest.
    const auto storedText = settings.getValue ("enc val", "100").trim();
    // A minus sign or a letter fails the check: "-5" and "abc" both become 100, while "40" reads
    // as 40.
    const double stored =
        storedText.containsOnly ("0123456789.") && storedText.isNotEmpty() ? storedText.getDoubleValue() : 100.0;
    // The slider clamps and snaps what it is given, and the engine gets the slider's value. A
    // stored "0" becomes strength 1.
    if (stored <= 100.0)
    {
        noiseSlider.setValue (stored, juce::dontSendNotification);
        setStrength (noiseSlider.getValue());
    }
}

VolPanel::~VolPanel()
{
    for (auto& slider : levelSliders)
        slider.setLookAndFeel (nullptr);
    noiseSlider.setLookAndFeel (nullptr);
}

void VolPanel::styleSlider (juce::Slider& slider, bool shown)
{
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 30, 20);
    // Every slider starts at 100, and the level sliders keep that value until refresh reads the
    // device.
    slider.setValue (100.0, juce::dontSendNotification);
    slider.setColour (juce::Slider::backgroundColourId, blue);
    slider.setColour (juce::Slider::thumbColourId, navy);
    // Hidden sliders still get the look and listener; only the shown ones get the track and text
    // box colours.
    if (shown)
    {
        slider.setColour (juce::Slider::trackColourId, navy);
        slider.setColour (juce::Slider::textBoxBackgroundColourId, navy);
        addAndMakeVisible (slider);
    }
    else
    {
        addChildComponent (slider);
    }
    slider.setLookAndFeel (&sliderLook);
    slider.addListener (this);
}

void VolPanel::reloadTexts()
{
    title.setText (ui::getLangText (7), juce::dontSendNotification);
    monitorSwitch.setButtonText (ui::getLangText (8));
    for (size_t i = 0; i < captions.size(); ++i)
        captions[i].setText (captionText (captionTexts[i]), juce::dontSendNotification);
}

void VolPanel::resized()
{
    title.setBounds (30, 20, 200, 30);
    monitorSwitch.setBounds (34, 60, 200, 26);
    secondSwitch.setBounds (34, 90, 200, 26);

    // Left level at x 70, right level at x 250 and noise at x 430, each 30 x 400 from y 160.
    auto& left = levelSliders[2];
    auto& right = levelSliders[3];
    left.setBounds (70, 160, 30, 400);
    right.setBounds (left.getRight() + 150, 160, 30, 400);
    noiseSlider.setBounds (right.getRight() + 150, 160, 30, 400);
    // The hidden sliders share the shown ones' place; they are never seen.
    for (auto index : {0, 1, 4})
        levelSliders[(size_t) index].setBounds (left.getBounds());

    for (size_t i = 0; i < captions.size(); ++i)
    {
        // Caption 5 belongs to the noise slider. Each caption sits 30 px above its slider and 40
        // px wider on both sides: caption 2 is at x 30, y 130, width 110.
        const auto& slider = i < levelSliders.size() ? levelSliders[i] : noiseSlider;
        captions[i].setBounds (slider.getX() - 40, slider.getY() - 30, slider.getWidth() + 80, 20);
    }

    // Below the noise slider, at y 570.
    noiseSwitch.setBounds (noiseSlider.getX() - 10, noiseSlider.getBottom() + 10, 60, 26);
    devicePicture.setBounds (520, 10, 500, 574);
}

void VolPanel::sendCommand (std::uint32_t subCode, std::uint32_t first, std::uint32_t second)
{
    // With the device closed, the slider or switch change is not applied anywhere.
    if (!device.isOpen())
        return;

    auto request = channel::makeCommandRequest (channel::CMD_SET, subCode, {first, second});
    channel::CommandRecord reply{};
    // A failed command leaves the driver as it was; the next refresh shows what it holds.
    device.exchange (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size());
}

void VolPanel::refresh()
{
    if (!device.isOpen())
        return;

    // A failed exchange returns early and leaves every control as it was.
    auto request = channel::makeCommandRequest (channel::CMD_GET, channel::GET_MIXER);
    channel::CommandRecord reply{};
    if (device.exchange (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size()) < 0)
        return;

    // Each slot is a 32-bit value at the offset mixerSlotOffset gives for slot n.
    const auto slot = [&] (int n) { return channel::readU32 (reply.data(), channel::mixerSlotOffset (n)); };
    monitorSwitch.setToggleState (slot (channel::mixerSwitchMonitor) != 0, juce::dontSendNotification);
    secondSwitch.setToggleState (slot (channel::mixerSwitchDodge) != 0, juce::dontSendNotification);

    // Volume k is read back in slot k + 1; each level goes to the slider of its channel.
    for (size_t i = 0; i < levelSliders.size(); ++i)
    {
        // Levels above 100 are left out, and the slider keeps its value. The values are set
        // without notification, so reading them back sends no SET_VOLUME.
        const auto level = slot (1 + levelChannel[i]);
        if (level <= 100)
            levelSliders[i].setValue ((double) level, juce::dontSendNotification);
    }
}

void VolPanel::setStrength (double value)
{
    // The slider's step is 1, so the cast drops no fraction for values set through it.
    engine::setDenoiseStrength ((int) value);
}

void VolPanel::sliderValueChanged (juce::Slider* slider)
{
    // The strength applies on every movement, but it is stored only when a drag ends.
    if (slider == &noiseSlider)
    {
        setStrength (slider->getValue());
        return;
    }

    // Each slider sends its own channel number from levelChannel, not its index, along with the
    // level it shows.
    for (size_t i = 0; i < levelSliders.size(); ++i)
        if (slider == &levelSliders[i])
            sendCommand (channel::SET_VOLUME, (std::uint32_t) levelChannel[i], (std::uint32_t) slider->getValue());
}

void VolPanel::sliderDragEnded (juce::Slider* slider)
{
    if (slider != &noiseSlider)
        return;

    auto& settings = ui::getUserSettings();
    // Stored as a whole number, which the constructor's digit check accepts.
    settings.setValue ("enc val", juce::roundToInt (slider->getValue()));
    settings.saveIfNeeded();
}

void VolPanel::buttonClicked (juce::Button* button)
{
    if (button == &monitorSwitch)
    {
        // The monitor state is not stored; refresh reads it back from the device.
        sendCommand (channel::SET_SWITCH_MONITOR, monitorSwitch.getToggleState() ? 1u : 0u);
    }
    else if (button == &noiseSwitch)
    {
        const bool on = noiseSwitch.getToggleState();
        if (engineSwitches != nullptr)
            engineSwitches->setMicDenoiseEnabled (on);
        auto& settings = ui::getUserSettings();
        // Stored as 1 or 0, which the constructor reads back as on or off.
        settings.setValue ("enc switch", on ? 1 : 0);
        settings.saveIfNeeded();
    }
}

} // namespace vel::panels
