/*
 * Builds the noise reducer's window: a title, an on/off toggle, threshold and strength sliders
 * bound to the processor's parameters, and a meter that polls the processor's reduction. The
 * attachments keep the controls and the parameters in step, so the editor holds no values of its
 * own. paint only fills the background, and resized stacks the rows from top to bottom.
 */
#include "DenoiseEditor.h"

#include "DenoiseProcessor.h"

namespace vel::denoise
{
namespace
{
const juce::Colour background (0xff002640);
const juce::Colour accent (0xff54c3f1);

juce::RangedAudioParameter& parameterAt (DenoiseProcessor& p, int index)
{
    // The cast relies on the processor putting a RangedAudioParameter at each index the
    // attachments ask for, which makeParameter does.
    return *static_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
}

void styleSlider (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 22);
    slider.setColour (juce::Slider::trackColourId, accent);
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    slider.setColour (juce::Slider::backgroundColourId, accent.withAlpha (0.25f));
}

void styleLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType (juce::Justification::centredLeft);
}
} // namespace

// The meter reads the reduction through a lambda that holds a reference to the processor, and each
// attachment binds one control to the parameter at its index.
DenoiseEditor::DenoiseEditor (DenoiseProcessor& p)
    : juce::AudioProcessorEditor (p), meter ([&p] { return p.getReductionDb(); }),
      enabledAttachment (parameterAt (p, enabledIndex), enabledButton),
      thresholdAttachment (parameterAt (p, thresholdIndex), thresholdSlider),
      strengthAttachment (parameterAt (p, strengthIndex), strengthSlider)
{
    title.setText ("VT-DN Voice De-noise", juce::dontSendNotification);
    title.setFont (juce::Font (18.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, accent);
    styleLabel (thresholdLabel, "Threshold");
    styleLabel (strengthLabel, "Strength");
    styleLabel (meterLabel, "Reduction");
    styleSlider (thresholdSlider);
    styleSlider (strengthSlider);
    thresholdSlider.setTooltip ("How far above the learnt noise a sound must rise to be kept as voice");
    strengthSlider.setTooltip ("How far the noise is pushed down");
    enabledButton.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    enabledButton.setColour (juce::ToggleButton::tickColourId, accent);

    for (auto* c : std::initializer_list<juce::Component*>{&title, &enabledButton, &thresholdLabel, &strengthLabel,
                                                           &meterLabel, &thresholdSlider, &strengthSlider, &meter})
        addAndMakeVisible (c);
    // resized uses 14 margin + 30 title + 10 gap + two rows of 30 + 12 + a 24 meter row + 14
    // margin = 176 of the 190 height, leaving 14 spare.
    setSize (380, 190);
}

void DenoiseEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void DenoiseEditor::resized()
{
    auto area = getLocalBounds().reduced (14);
    auto top = area.removeFromTop (30);
    enabledButton.setBounds (top.removeFromRight (60));
    title.setBounds (top);
    area.removeFromTop (10);

    // Each row takes 30 pixels, gives the label the left 80 and the control the rest, then leaves
    // a 12-pixel gap below.
    auto row = [&area] (juce::Label& label, juce::Component& control)
    {
        auto line = area.removeFromTop (30);
        label.setBounds (line.removeFromLeft (80));
        control.setBounds (line);
        area.removeFromTop (12);
    };
    row (thresholdLabel, thresholdSlider);
    row (strengthLabel, strengthSlider);
    auto line = area.removeFromTop (24);
    meterLabel.setBounds (line.removeFromLeft (80));
    meter.setBounds (line);
}

} // namespace vel::denoise
