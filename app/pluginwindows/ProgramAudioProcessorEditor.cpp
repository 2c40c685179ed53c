/*
 * Lists the processor's programs in a ListBox whose model is this editor: the list asks getNumRows
 * and paintListBoxItem for its rows, and a change of selection goes back to the processor as its
 * current program.
 */
#include "ProgramAudioProcessorEditor.h"

namespace vel::pluginwindows
{

ProgramAudioProcessorEditor::ProgramAudioProcessorEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
{
    list.setRowHeight (rowHeight);
    addAndMakeVisible (list);
    list.updateContent();
    // If selecting the current program reaches selectedRowsChanged, that method sees no change and
    // sets nothing.
    list.selectRow (processor.getCurrentProgram(), true, true);
    // One row per program, held between 24 and 400 pixels: 10 programs give 240, none give 24, and
    // 30 give 400 with the list scrolling.
    setSize (width, juce::jlimit (rowHeight, maxHeight, processor.getNumPrograms() * rowHeight));
}

ProgramAudioProcessorEditor::~ProgramAudioProcessorEditor()
{
    // Detaches the model from the list before the list member is destroyed.
    list.setModel (nullptr);
}

juce::String ProgramAudioProcessorEditor::getRowText (int index) const
{
    // Negative rows and rows past the last program give empty text.
    if (index < 0 || index >= processor.getNumPrograms())
        return {};
    const auto name = processor.getProgramName (index);
    return name.isEmpty() ? juce::String ("Unnamed") : name;
}

void ProgramAudioProcessorEditor::resized()
{
    list.setBounds (getLocalBounds());
}

int ProgramAudioProcessorEditor::getNumRows()
{
    return processor.getNumPrograms();
}

void ProgramAudioProcessorEditor::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    const auto& look = getLookAndFeel();
    if (selected)
        g.fillAll (look.findColour (juce::TextEditor::highlightColourId));
    g.setColour (look.findColour (juce::Label::textColourId));
    g.setFont (static_cast<float> (h) * 0.6f);
    g.drawText (getRowText (row), 6, 0, w - 12, h, juce::Justification::centredLeft, true);
}

void ProgramAudioProcessorEditor::selectedRowsChanged (int lastRowSelected)
{
    // A negative row means no row is selected, so the program is left as it is.
    if (lastRowSelected >= 0 && lastRowSelected != processor.getCurrentProgram())
        processor.setCurrentProgram (lastRowSelected);
}

} // namespace vel::pluginwindows
