/*
 * Builds the equaliser page and links its controls to the component in the equaliser slot. Each of
 * the fifteen sliders holds a gain in dB, and toParameter turns that gain into the component's
 * normalised parameter. Moving a slider writes that band at once. Ending a drag stores the
 * component's whole state as base64 under "eq2 state". Choices 0 to 2 apply factory curves from
 * EqPresets; choices 3 to 5 select user slot 1 to 3, which is restored from its stored text or
 * flattened. The save button writes the current state into the selected slot. The switch goes to
 * EngineSwitches and is stored under "eq switch".
 */
#include "EqPanel.h"

#include "AppFolder.h"
#include "ComponentSlots.h"
#include "LanguageTables.h"
#include "SettingsStore.h"

namespace vel::panels
{

namespace
{
const juce::Colour blue{0xff54c3f1};
const juce::Colour navy{0xff002640};

// One caption per band, lowest first, in the same order as bands and the component's parameter
// indices.
constexpr std::array<const char*, eqBandCount> bandLabels{"40",   "63",   "100", "160",  "250", "400", "630", "1K",
                                                          "1.6K", "2.5K", "4K",  "6.3K", "10K", "14K", "16K"};
// Language entries for the choice buttons' texts, indexed like choices.
constexpr std::array<int, EqPanel::choiceCount> choiceEntries{14, 15, 16, 47, 48, 49};
// Settings keys of user slots 1 to 3; a slot's key is at currentSlot - 1.
constexpr std::array<const char*, 3> userSlotKeys{"diyeq1", "diyeq2", "diyeq3"};

// A stored state as a block; text that does not decode gives an empty block.
juce::MemoryBlock decodeState (const juce::String& text)
{
    juce::MemoryBlock block;
    if (!block.fromBase64Encoding (text))
        block.reset();
    return block;
}

juce::String encodeCurrentState()
{
    juce::MemoryBlock block;
    // The whole component state is taken, not just the fifteen band values, and base64 turns it
    // into text the settings can hold.
    engine::getEqualiserSlot().getStateInformation (block);
    return block.toBase64Encoding();
}

void restoreState (const juce::String& text)
{
    const auto block = decodeState (text);
    // With no component loaded, the stored text is ignored and the sliders later show nothing new.
    if (auto* instance = engine::getEqualiserSlot().getInstance())
        instance->setStateInformation (block.getData(), (int) block.getSize());
}

void store (const juce::String& key, const juce::var& value)
{
    auto& settings = ui::getUserSettings();
    settings.setValue (key, value);
    // Each value is saved as soon as it is set, not when the page closes.
    settings.saveIfNeeded();
}
} // namespace

EqPanel::EqPanel (EngineSwitches* switches) : engineSwitches (switches)
{
    title.setFont (juce::Font (30.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, blue);
    addAndMakeVisible (title);

    // Thirteen marks from +12 to -12 dB in 2 dB steps, with a blank line between each, spread over
    // the label's height beside the sliders.
    scale.setText ("12dB\n\n10dB\n\n8dB\n\n6dB\n\n4dB\n\n2dB\n\n0dB\n\n-2dB\n\n-4dB\n\n-6dB\n\n-8dB\n\n-10dB\n\n-12dB",
                   juce::dontSendNotification);
    scale.setJustificationType (juce::Justification::centredRight);
    scale.setColour (juce::Label::textColourId, juce::Colour (0xff000000));
    addAndMakeVisible (scale);

    for (size_t i = 0; i < bands.size(); ++i)
    {
        auto& slider = bands[i];
        slider.setSliderStyle (juce::Slider::LinearVertical);
        slider.setTextBoxStyle (juce::Slider::TextBoxAbove, true, 30, 20);
        // With this range, toParameter only reaches the middle half of the component's span: -12
        // dB gives (−12 + 24) / 48 = 0.25 and +12 dB gives 0.75.
        slider.setRange (-12.0, 12.0, 1.0);
        slider.setValue (0.0, juce::dontSendNotification);
        slider.setColour (juce::Slider::backgroundColourId, blue);
        slider.setColour (juce::Slider::trackColourId, navy);
        slider.setColour (juce::Slider::thumbColourId, navy);
        slider.setColour (juce::Slider::textBoxBackgroundColourId, navy);
        // The destructor detaches this look again, so no slider still refers to it when the member
        // is destroyed.
        slider.setLookAndFeel (&sliderLook);
        slider.addListener (this);
        addAndMakeVisible (slider);

        frequencies[i].setText (bandLabels[i], juce::dontSendNotification);
        frequencies[i].setColour (juce::Label::textColourId, juce::Colour (0xff000000));
        frequencies[i].setJustificationType (juce::Justification::centred);
        // Lets captions such as "1.6K" squeeze into the 30 px width.
        frequencies[i].setMinimumHorizontalScale (0.6f);
        addAndMakeVisible (frequencies[i]);
    }

    addAndMakeVisible (eqSwitch);

    // The component state is restored before showParameters runs at the end, so the sliders start
    // at what the component holds.
    restoreState (ui::getUserSettings().getValue ("eq2 state"));
    // User slots are kept only as text here and reach the component only when their choice is
    // clicked.
    for (size_t slot = 0; slot < userSlots.size(); ++slot)
        userSlots[slot] = ui::getUserSettings().getValue (userSlotKeys[slot]);

    eqSwitch.addListener (this);
    for (auto& choice : choices)
    {
        choice.addListener (this);
        addAndMakeVisible (choice);
    }
    resetButton.addListener (this);
    addAndMakeVisible (resetButton);
    saveButton.addListener (this);
    // Hidden until a user slot is chosen, because with a factory preset there is nowhere to save.
    addChildComponent (saveButton);

    showParameters();
    // A missing or unreadable file leaves every curve flat, since load clears the curves first.
    presets.load (ui::getAppFile ("setting/eq.xml"));

    // Only a stored 1 means on; no setting, 0 or any other number reads as off.
    const bool on = ui::getUserSettings().getIntValue ("eq switch", 0) == 1;
    // Set without notification so buttonClicked does not run and rewrite the setting; the engine
    // is told directly below instead.
    eqSwitch.setToggleState (on, juce::dontSendNotification);
    if (engineSwitches != nullptr)
        engineSwitches->setStereoEffectEnabled (on);

    reloadTexts();
}

EqPanel::~EqPanel()
{
    for (auto& slider : bands)
        slider.setLookAndFeel (nullptr);
}

void EqPanel::reloadTexts()
{
    title.setText (ui::getLangText (12), juce::dontSendNotification);
    for (size_t i = 0; i < choices.size(); ++i)
        choices[i].setButtonText (ui::getLangText (choiceEntries[i]));
    resetButton.setButtonText (ui::getLangText (20));
    saveButton.setButtonText (ui::getLangText (50));
}

void EqPanel::resized()
{
    // Counts every layout pass for getLayoutCount.
    ++layoutCount;
    title.setBounds (30, 20, 100, 30);
    eqSwitch.setBounds (title.getX() + 4, title.getBottom() + 10, 100, 26);

    // Choices are 80 x 36 with 10 px gaps, starting below the switch. With the switch at x 34,
    // choice 0 sits at x 84 and choice 5 at x 534. Reset follows at x 654 and save at x 744.
    auto previous = juce::Rectangle<int> (eqSwitch.getX() + 50, eqSwitch.getBottom() + 10, 80, 36);
    choices[0].setBounds (previous);
    for (size_t i = 1; i < choices.size(); ++i)
    {
        previous = previous.withX (previous.getRight() + 10);
        choices[i].setBounds (previous);
    }
    resetButton.setBounds (previous.withX (previous.getRight() + 40));
    saveButton.setBounds (resetButton.getBounds().withX (resetButton.getRight() + 10));

    scale.setBounds (20, 180, 50, 380);
    // Bands are 30 px wide at a 50 px pitch from x 80, so band 14 sits at x 780, each with its
    // caption just below.
    auto band = juce::Rectangle<int> (80, 155, 30, 410);
    for (size_t i = 0; i < bands.size(); ++i)
    {
        bands[i].setBounds (band);
        frequencies[i].setBounds (band.getX(), band.getBottom(), 30, 20);
        band = band.withX (band.getRight() + 20);
    }
}

void EqPanel::setBand (int band, double gain)
{
    // band must be 0 to 14; it indexes the array unchecked. No notification is sent, so
    // sliderValueChanged does not write the parameter a second time.
    auto& slider = bands[(size_t) band];
    slider.setValue (gain, juce::dontSendNotification);
    // The slider's own range keeps a wild preset value from reaching the component.
    engine::getEqualiserSlot().setParameterValue (band, toParameter (slider.getValue()));
}

void EqPanel::flatten()
{
    // 0 dB becomes parameter 0.5. The state is not stored here; it is stored on the next drag end
    // or save.
    for (int band = 0; band < eqBandCount; ++band)
        setBand (band, 0.0);
}

void EqPanel::showParameters()
{
    // Bands without a parameter keep their slider value. Out-of-range gains are clamped by the
    // slider: a parameter of 1.0 is +24 dB but shows as +12.
    for (int band = 0; band < eqBandCount; ++band)
        if (auto* parameter = engine::getEqualiserSlot().getParameter (band))
            bands[(size_t) band].setValue (toGain (parameter->getValue()), juce::dontSendNotification);
}

void EqPanel::choose (int index)
{
    // Leaves exactly one choice lit; index must be 0 to 5.
    for (auto& choice : choices)
        choice.setToggleState (false, juce::dontSendNotification);
    choices[(size_t) index].setToggleState (true, juce::dontSendNotification);
}

void EqPanel::sliderValueChanged (juce::Slider* slider)
{
    // Every movement writes the parameter at once, while storing waits for the drag to end.
    for (int band = 0; band < eqBandCount; ++band)
        if (slider == &bands[(size_t) band])
            engine::getEqualiserSlot().setParameterValue (band, toParameter (slider->getValue()));
}

void EqPanel::sliderDragEnded (juce::Slider*)
{
    // All sliders are bands, so any drag end stores the full state.
    store ("eq2 state", encodeCurrentState());
}

void EqPanel::buttonClicked (juce::Button* button)
{
    if (button == &eqSwitch)
    {
        // ToggleButton has already flipped the state by the time the click arrives.
        const bool on = eqSwitch.getToggleState();
        if (engineSwitches != nullptr)
            engineSwitches->setStereoEffectEnabled (on);
        store ("eq switch", on ? 1 : 0);
        return;
    }

    if (button == &resetButton)
    {
        // Reset and save are toggle buttons used as push buttons, so the state a click flipped is
        // cleared again.
        resetButton.setToggleState (false, juce::dontSendNotification);
        flatten();
        return;
    }

    if (button == &saveButton)
    {
        saveButton.setToggleState (false, juce::dontSendNotification);
        // currentSlot 0 means a factory preset is selected, so nothing is saved.
        if (currentSlot >= 1 && currentSlot <= 3)
        {
            auto& text = userSlots[(size_t) currentSlot - 1];
            text = encodeCurrentState();
            store (userSlotKeys[(size_t) currentSlot - 1], text);
        }
        return;
    }

    for (int index = 0; index < choiceCount; ++index)
    {
        if (button != &choices[(size_t) index])
            continue;

        choose (index);
        // Factory curves hold whole dB values, and setBand clamps any value beyond ±12 through the
        // slider.
        if (index < 3)
        {
            currentSlot = 0;
            saveButton.setVisible (false);
            const auto& curve = presets.getCurve (index);
            for (int band = 0; band < eqBandCount; ++band)
                setBand (band, curve[(size_t) band]);
        }
        else
        {
            // Choices 3 to 5 map to slots 1 to 3. For example, choice 4 selects slot 2, which uses
            // userSlots[1] and the key "diyeq2".
            currentSlot = index - 2;
            saveButton.setVisible (true);
            const auto& text = userSlots[(size_t) currentSlot - 1];
            // A slot that was never saved starts flat instead of keeping the current curve.
            if (text.isEmpty())
            {
                flatten();
            }
            else
            {
                restoreState (text);
                // The sliders are then read back from the component, because the restored state
                // sets parameters directly.
                showParameters();
            }
        }
        return;
    }
}

} // namespace vel::panels
