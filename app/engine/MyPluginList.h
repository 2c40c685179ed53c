// The plug-in list of the effect editor: the VST plug-ins in the installation's vst/ folder, found
// by a scan on a thread of its own and kept in setting/plugin-list.xml, shown by name so that they
// can be dragged into the effect graph. Plug-ins are imported by copying them into vst/.
//
// setting/scan.log guards the scan: it names the plug-in file being scanned, and a file still named
// there when the next scan starts (the scan died on it) is put on the list's blacklist.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vel::engine
{

class MyPluginList : public juce::Component,
                     public juce::Button::Listener,
                     public juce::DragAndDropContainer,
                     private juce::Thread,
                     public juce::MessageListener,
                     private juce::ListBoxModel
{
public:
    explicit MyPluginList (juce::KnownPluginList& knownPlugins);
    ~MyPluginList() override;

    static juce::File getListFile();
    static juce::File getScanLogFile();
    static juce::File getPluginFolder();

    // Starts a scan of vst/, as the rescan button does.
    void startScan();
    bool isScanning() const;

    // Copies the chosen files or bundles into vst/ and scans; what the import button does once the
    // user has confirmed the file chooser.
    void importPlugins (const juce::Array<juce::File>& chosen);

    // Why setting/plugin-list.xml could not be used at start, or empty.
    const juce::String& getListFileProblem() const noexcept { return listFileProblem; }

    // What the last import could not copy, one line per file; empty when all went in.
    const juce::StringArray& getImportProblems() const noexcept { return importProblems; }

    juce::TextButton& getRescanButton() noexcept { return rescanButton; }
    juce::TextButton& getImportButton() noexcept { return importButton; }
    juce::ListBox& getRows() noexcept { return pluginRows; }
    juce::AudioPluginFormatManager& getFormats() noexcept { return listFormats; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void handleMessage (const juce::Message& message) override;

    // ListBoxModel, public so that callers can paint or drag rows as the list box does.
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override;

private:
    void run() override;
    void readListFile();
    void writeListFile();
    void removeVanishedPlugins();
    void chooseFilesToImport();

    juce::KnownPluginList& knownPlugins;
    juce::TextButton rescanButton;
    juce::TextButton importButton;
    juce::Label listTitle;
    juce::ListBox pluginRows;
    juce::AudioPluginFormatManager listFormats;
    std::unique_ptr<juce::FileChooser> chooser;

    juce::String listFileProblem;
    bool keepDamagedListFile = false;
    juce::StringArray importProblems;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyPluginList)
};

} // namespace vel::engine
