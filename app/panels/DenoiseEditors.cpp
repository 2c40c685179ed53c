/*
 * Builds the noise reducer's editor: two labelled sliders from 0 to 100 in steps of 1, showing the
 * target's threshold and strength parameters scaled by 100. Moving a slider divides its value by
 * 100 and sets the matching parameter on the processor's target. Starting values are set without
 * notification, so opening the editor writes nothing back. The editor listens to both sliders from
 * setUpSlider until its destructor.
 */
#include "DenoiseEditors.h"

#include "ComponentSlots.h"

namespace vel::panels
{

namespace
{
// "阈值:" (threshold), "强度:" (strength) and the note "(the larger the value, the stronger the
// noise reduction, but the more the sound quality suffers)".
const char* const thresholdText = "\xe9\x98\x88\xe5\x80\xbc:";
const char* const strengthText = "\xe5\xbc\xba\xe5\xba\xa6:";
const char* const noteText = "(\xe6\x95\xb0\xe5\x80\xbc\xe8\xb6\x8a\xe5\xa4\xa7,\xe9\x99\x8d\xe5\x99\xaa\xe6\x95\x88"
                             "\xe6\x9e\x9c\xe8\xb6\x8a\xe5\xa5\xbd,\xe4\xbd\x86\xe6\x98\xaf\xe9\x9f\xb3\xe8\xb4\xa8"
                             "\xe6\x8d\x9f\xe5\xa4\xb1\xe4\xb9\x9f\xe8\xb6\x8a\xe5\xa4\xa7)";

// This fixed size holds the layout below: the note's row ends at x = 240 and at y = 110.
constexpr int editorWidth = 250;
constexpr int editorHeight = 130;
} // namespace

DenoiseEditor::DenoiseEditor (engine::ForwardingProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    thresholdCaption.setText (juce::CharPointer_UTF8 (thresholdText), juce::dontSendNotification);
    thresholdCaption.setBounds (10, 10, 40, 30);
    strengthCaption.setText (juce::CharPointer_UTF8 (strengthText), juce::dontSendNotification);
    strengthCaption.setBounds (10, 50, 40, 30);

    setUpSlider (thresholdSlider, engine::denoiseThresholdParameter);
    thresholdSlider.setBounds (50, 10, 180, 30);
    setUpSlider (strengthSlider, engine::denoiseStrengthParameter);
    strengthSlider.setBounds (50, 50, 180, 30);

    note.setText (juce::CharPointer_UTF8 (noteText), juce::dontSendNotification);
    note.setBounds (10, 90, 230, 20);

    for (auto* c : std::initializer_list<juce::Component*>{&thresholdCaption, &strengthCaption, &thresholdSlider,
                                                           &strengthSlider, &note})
        addAndMakeVisible (c);

    setSize (editorWidth, editorHeight);
}

DenoiseEditor::~DenoiseEditor()
{
    thresholdSlider.removeListener (this);
    strengthSlider.removeListener (this);
}

void DenoiseEditor::setUpSlider (juce::Slider& slider, int parameterIndex)
{
    slider.setRange (0.0, 100.0, 1.0);
    // The text box is read-only, so values change only through the slider itself.
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, true, 40, 30);

    // A missing instance or parameter shows the slider at the top, where the component starts.
    double shown = 100.0;
    if (auto* parameter = processor.getTarget().getParameter (parameterIndex))
        shown = 100.0 * parameter->getValue();
    slider.setValue (shown, juce::dontSendNotification);
    slider.addListener (this);
}

void DenoiseEditor::sliderValueChanged (juce::Slider* slider)
{
    // Any slider other than the threshold one is taken as strength, since only these two sliders
    // have this listener.
    const int index = slider == &thresholdSlider ? engine::denoiseThresholdParameter : engine::denoiseStrengthParameter;
    // The value is scaled back to the parameter's range, so 35 becomes 0.35.
    processor.getTarget().setParameterValue (index, (float) (slider->getValue() / 100.0));
}

void DenoiseEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

} // namespace vel::panels
