/*
 * Builds the equaliser window from a response curve, one vertical slider and one label per band,
 * and a Flat button. Each slider is bound to its band's host parameter by a
 * SliderParameterAttachment, so slider moves reach the host and host changes come back to the
 * slider. The curve is not attached to anything; the 30 Hz timer copies the processor's slider
 * gains into it. resized splits the window into a header, the curve, equal slider columns and a
 * label row beneath them.
 */
#include "EqEditor.h"

namespace vel::eq
{

EqEditor::EqEditor (EqProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    addAndMakeVisible (curve);

    for (int band = 0; band < numBands; ++band)
    {
        auto& slider = sliders[size_t (band)];
        slider.setSliderStyle (juce::Slider::LinearVertical);
        // The 40 px text box is only a starting width; resized replaces it with the column width
        // less 6 px.
        slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false, 40, 18);
        slider.setLookAndFeel (&sliderLook);
        slider.setTooltip (bandNames[size_t (band)]);
        addAndMakeVisible (slider);
        // The attachment takes the slider's range and value from the parameter, -24..+24 dB with 0
        // dB as the default.
        attachments[size_t (band)] =
            std::make_unique<juce::SliderParameterAttachment> (processor.getBand (band), slider);
        // The column is narrow: the box shows the number, the scale says it is dB.
        slider.textFromValueFunction = [] (double db) { return juce::String (db, 1); };
        // The attachment has already set the value, so the text box is redrawn here to use the
        // one-decimal formatter installed just above.
        slider.updateText();
        // A double-click returns the band to 0 dB, which is flat.
        slider.setDoubleClickReturnValue (true, 0.0);

        auto& label = labels[size_t (band)];
        label.setText (bandLabels[size_t (band)], juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, look::textDim);
        label.setFont (juce::Font (12.0f, juce::Font::bold));
        addAndMakeVisible (label);
    }

    flatButton.setColour (juce::TextButton::buttonColourId, look::knob);
    flatButton.setColour (juce::TextButton::textColourOffId, look::accent);
    flatButton.onClick = [this]
    {
        // Each band gets its own change gesture so the host can record the reset. convertTo0to1
        // (0) gives 0.5 for the symmetric range, and the attachments then move the sliders.
        for (int band = 0; band < numBands; ++band)
        {
            auto& parameter = processor.getBand (band);
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (0.0f));
            parameter.endChangeGesture();
        }
    };
    addAndMakeVisible (flatButton);

    setSize (780, 460);
    // The curve is filled at once, so its first paint does not have to wait for the first timer
    // tick.
    curve.setSliderGains (processor.getSliderGains());
    startTimerHz (30);
}

EqEditor::~EqEditor()
{
    for (auto& slider : sliders)
        slider.setLookAndFeel (nullptr);
}

void EqEditor::timerCallback()
{
    // Polling the processor, rather than the sliders, lets the curve also follow automation and
    // loaded states.
    curve.setSliderGains (processor.getSliderGains());
}

void EqEditor::paint (juce::Graphics& g)
{
    g.fillAll (look::background);
    g.setColour (look::accent);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText ("VT-MP", 20, 10, 200, 30, juce::Justification::centredLeft);
    g.setColour (look::textDim);
    g.setFont (13.0f);
    g.drawText ("15-band graphic equaliser", 110, 10, 300, 30, juce::Justification::centredLeft);
}

void EqEditor::resized()
{
    auto area = getLocalBounds().reduced (16, 10);
    auto header = area.removeFromTop (32);
    flatButton.setBounds (header.removeFromRight (70).reduced (0, 3));
    area.removeFromTop (6);
    curve.setBounds (area.removeFromTop (170));
    area.removeFromTop (10);

    auto labelRow = area.removeFromBottom (20);
    // Integer division leaves any spare pixels unused at the right: in the 780 px window the area
    // is 748 px wide, so each column is 49 px and 13 px stay empty.
    const int columnWidth = area.getWidth() / numBands;
    for (int band = 0; band < numBands; ++band)
    {
        auto& slider = sliders[size_t (band)];
        // The text box follows the column width, for example 43 px in a 49 px column.
        slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false, columnWidth - 6, 18);
        slider.setBounds (area.getX() + band * columnWidth, area.getY(), columnWidth, area.getHeight());
        labels[size_t (band)].setBounds (labelRow.getX() + band * columnWidth, labelRow.getY(), columnWidth, 20);
    }
}

} // namespace vel::eq
