// The editor windows of the four built-in noise reducers: a threshold and a strength slider over
// parameters 6 and 7 of the "VT-DN" instance that the editor's own processor forwards to. With that
// instance missing, both sliders show 100 and moving them changes nothing.
#pragma once

#include "ForwardingProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::panels
{

class DenoiseEditor : public juce::AudioProcessorEditor, private juce::Slider::Listener
{
public:
    explicit DenoiseEditor (engine::ForwardingProcessor& processor);
    ~DenoiseEditor() override;

    void paint (juce::Graphics& g) override;

    juce::Slider& getThresholdSlider() noexcept { return thresholdSlider; }
    juce::Slider& getStrengthSlider() noexcept { return strengthSlider; }

private:
    void sliderValueChanged (juce::Slider* slider) override;
    void setUpSlider (juce::Slider& slider, int parameterIndex);

    engine::ForwardingProcessor& processor;
    juce::Label thresholdCaption;
    juce::Label strengthCaption;
    juce::Slider thresholdSlider;
    juce::Slider strengthSlider;
    juce::Label note;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DenoiseEditor)
};

// One class per built-in noise reducer, as each processor names its own editor.
class DenoiseEditorA : public DenoiseEditor
{
public:
    using DenoiseEditor::DenoiseEditor;
};

class DenoiseEditorB : public DenoiseEditor
{
public:
    using DenoiseEditor::DenoiseEditor;
};

class DenoiseEditorC : public DenoiseEditor
{
public:
    using DenoiseEditor::DenoiseEditor;
};

class DenoiseEditorD : public DenoiseEditor
{
public:
    using DenoiseEditor::DenoiseEditor;
};

} // namespace vel::panels
