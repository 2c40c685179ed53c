/*
 * Builds the generic editor window: a title, one labelled control per parameter bound to its host
 * parameter, and an optional extras component. The constructor creates the controls in table order
 * and sizes the window from the control count. resized() then lays them out in a grid of columns
 * cells, filling rows left to right, and puts the extras in a strip along the bottom. Each Control
 * owns its widget and exactly one attachment, which keeps the widget and the host parameter in
 * step in both directions.
 */
#include "VoiceEffectEditor.h"

#include "VoiceEffectProcessor.h"

namespace vel::effects
{
namespace
{
const juce::Colour background (0xff002640);
const juce::Colour panel (0xff0a3552);
const juce::Colour accent (0xff54c3f1);
} // namespace

// One parameter's label and control, with the attachment that keeps the two in step with the host.
struct VoiceEffectEditor::Control
{
    juce::Label label;
    std::unique_ptr<juce::Component> widget;
    std::unique_ptr<juce::SliderParameterAttachment> sliderAttachment;
    std::unique_ptr<juce::ComboBoxParameterAttachment> comboAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> buttonAttachment;

    // Only the attachment matching the spec's kind is created; the other two stay null.
    Control (const ParameterSpec& spec, juce::RangedAudioParameter& parameter)
    {
        label.setText (spec.name, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, juce::Colours::white);

        switch (spec.kind)
        {
            case ParameterKind::choice:
            {
                auto box = std::make_unique<juce::ComboBox>();
                // Item ids start at 1 because a JUCE ComboBox treats id 0 as no selection; choice
                // index i therefore becomes id i + 1.
                int id = 1;
                for (const char* choice : spec.choices)
                    box->addItem (choice, id++);
                box->setColour (juce::ComboBox::backgroundColourId, panel);
                box->setColour (juce::ComboBox::outlineColourId, accent);
                box->setColour (juce::ComboBox::textColourId, juce::Colours::white);
                comboAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (parameter, *box);
                // The widget is moved into the member only after its attachment is built against
                // it, so the attachment refers to the object the Control keeps.
                widget = std::move (box);
                break;
            }
            case ParameterKind::toggle:
            {
                auto button = std::make_unique<juce::ToggleButton> ("On");
                button->setColour (juce::ToggleButton::textColourId, juce::Colours::white);
                button->setColour (juce::ToggleButton::tickColourId, accent);
                buttonAttachment = std::make_unique<juce::ButtonParameterAttachment> (parameter, *button);
                widget = std::move (button);
                break;
            }
            case ParameterKind::continuous:
            {
                auto knob = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag,
                                                            juce::Slider::TextBoxBelow);
                // The text box is 10 pixels narrower than a cell so it fits inside the 5-pixel
                // inset that resized applies to each side.
                knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, cellWidth - 10, 20);
                knob->setColour (juce::Slider::rotarySliderFillColourId, accent);
                knob->setColour (juce::Slider::rotarySliderOutlineColourId, accent.withAlpha (0.25f));
                knob->setColour (juce::Slider::thumbColourId, juce::Colours::white);
                knob->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
                // Double-clicking returns the knob to the table's default, in plain units, which
                // the attachment passes to the host.
                knob->setDoubleClickReturnValue (true, double (spec.defaultValue));
                sliderAttachment = std::make_unique<juce::SliderParameterAttachment> (parameter, *knob);
                widget = std::move (knob);
                break;
            }
        }
    }
};

VoiceEffectEditor::VoiceEffectEditor (VoiceEffectProcessor& processor)
    : juce::AudioProcessorEditor (processor)
{
    title.setText (processor.getName(), juce::dontSendNotification);
    title.setFont (juce::Font (20.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, accent);
    addAndMakeVisible (title);

    const auto& specs = processor.getDescription().parameters;
    // Controls follow parameter index, so spec i and host parameter i always describe the same
    // parameter.
    for (int i = 0; i < processor.getNumEffectParameters(); ++i)
    {
        auto control = std::make_unique<Control> (specs[size_t (i)], processor.getEffectParameter (i));
        addAndMakeVisible (control->label);
        addAndMakeVisible (*control->widget);
        controls.push_back (std::move (control));
    }

    extras = processor.createEditorExtras();
    if (extras != nullptr)
        addAndMakeVisible (*extras);

    // Counting at least one control gives an empty table a one-row layout. With 6 controls: rows =
    // (6 + 3) / 4 = 2, width = 4 * 110 + 20 = 460, height = 40 + 2 * 124 + 10 = 298, plus 120 with
    // extras.
    const int count = juce::jmax (1, int (controls.size()));
    const int rows = (count + columns - 1) / columns;
    const int width = juce::jmin (count, columns) * cellWidth + 20;
    // The window is never narrower than 360 pixels, so a one-control effect still shows its title
    // and extras.
    setSize (juce::jmax (width, 360), titleHeight + rows * cellHeight + (extras != nullptr ? extrasHeight : 0) + 10);
}

VoiceEffectEditor::~VoiceEffectEditor() = default;

void VoiceEffectEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void VoiceEffectEditor::resized()
{
    auto area = getLocalBounds().reduced (10, 0);
    title.setBounds (area.removeFromTop (titleHeight));
    // The extras are taken from the bottom before the grid is placed, so the grid starts right
    // under the title; the strip is extrasHeight tall with a 10-pixel margin below it.
    if (extras != nullptr)
        extras->setBounds (area.removeFromBottom (extrasHeight + 10).withTrimmedBottom (10));

    for (size_t i = 0; i < controls.size(); ++i)
    {
        const int column = int (i) % columns;
        const int row = int (i) / columns;
        juce::Rectangle<int> cell (area.getX() + column * cellWidth, area.getY() + row * cellHeight, cellWidth,
                                   cellHeight);
        // Controls are placed by index: with 4 columns, control 5 sits in row 1, column 1.
        cell.reduce (5, 4);
        auto& control = *controls[i];
        control.label.setBounds (cell.removeFromTop (20));
        // Knobs fill the rest of the cell so the dial and its text box have room; lists and
        // switches are centred at a fixed 26-pixel height.
        if (dynamic_cast<juce::Slider*> (control.widget.get()) != nullptr)
            control.widget->setBounds (cell);
        else
            control.widget->setBounds (cell.withSizeKeepingCentre (cell.getWidth(), 26));
    }
}

} // namespace vel::effects
