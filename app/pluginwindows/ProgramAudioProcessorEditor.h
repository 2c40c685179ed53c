// The "Programs" window's content: one row per program of the processor, named as the processor
// names it ("Unnamed" when it gives no name). Clicking a row makes that program the current one.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vel::pluginwindows
{

class ProgramAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::ListBoxModel
{
public:
    explicit ProgramAudioProcessorEditor (juce::AudioProcessor& processor);
    ~ProgramAudioProcessorEditor() override;

    // What row index shows.
    juce::String getRowText (int index) const;
    juce::ListBox& getList() noexcept { return list; }

    void resized() override;

    static constexpr int rowHeight = 24, width = 400, maxHeight = 400;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    juce::ListBox list{"Programs", this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramAudioProcessorEditor)
};

} // namespace vel::pluginwindows
