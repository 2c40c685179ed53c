#include "MyPluginList.h"

#include "AppFolder.h"
#include "InternalPluginFormat.h"
#include "MyMessage.h"

namespace vel::engine
{

namespace
{
// "重新扫描" (scan again), "正在扫描..." (scanning...), "导入VST插件..." (import VST plug-ins...),
// "插件(支持VST2和VST3):" (plug-ins, VST2 and VST3 supported) and the file chooser's title "请选择
// VST插件,如果有多个文件,请一并选择" (choose the VST plug-ins; with several files, choose them all).
const char* const rescanText = "\xe9\x87\x8d\xe6\x96\xb0\xe6\x89\xab\xe6\x8f\x8f";
const char* const scanningText = "\xe6\xad\xa3\xe5\x9c\xa8\xe6\x89\xab\xe6\x8f\x8f...";
const char* const importText = "\xe5\xaf\xbc\xe5\x85\xa5VST\xe6\x8f\x92\xe4\xbb\xb6...";
const char* const titleText = "\xe6\x8f\x92\xe4\xbb\xb6(\xe6\x94\xaf\xe6\x8c\x81VST2\xe5\x92\x8cVST3):";
const char* const chooserTitle = "\xe8\xaf\xb7\xe9\x80\x89\xe6\x8b\xa9VST\xe6\x8f\x92\xe4\xbb\xb6,\xe5\xa6\x82\xe6\x9e"
                                 "\x9c\xe6\x9c\x89\xe5\xa4\x9a\xe4\xb8\xaa\xe6\x96\x87\xe4\xbb\xb6,\xe8\xaf\xb7\xe4"
                                 "\xb8\x80\xe5\xb9\xb6\xe9\x80\x89\xe6\x8b\xa9";

constexpr int scanFinishedCode = ui::messageCode::scanFinished;

// Folders the hosting framework loads as one plug-in: a VST3 bundle, and on macOS a VST2 one.
bool isPluginBundle (const juce::File& f)
{
    return f.hasFileExtension (".vst3") || f.hasFileExtension (".vst");
}

// A plug-in stays listed while its file (or bundle) is there.
bool pluginFileIsThere (const juce::PluginDescription& d)
{
    if (d.fileOrIdentifier.isEmpty() || !juce::File::isAbsolutePath (d.fileOrIdentifier))
        return false;
    const juce::File f (d.fileOrIdentifier);
    return f.existsAsFile() || (f.isDirectory() && isPluginBundle (f));
}

// Copies one chosen file or bundle into the folder under its own name, replacing one of that name.
// The copy goes to a hidden name first, so a failed copy leaves the plug-in that was there.
juce::String copyIntoFolder (const juce::File& source, const juce::File& folder)
{
    const auto target = folder.getChildFile (source.getFileName());
    if (!source.exists())
        return source.getFullPathName() + ": there is no such file.";
    if (source == target || source.isAChildOf (folder) || folder.isAChildOf (source) || folder == source)
        return source.getFullPathName() + ": it is already in the plug-in folder.";

    const auto partial = folder.getChildFile (".importing-" + source.getFileName());
    partial.deleteRecursively();
    const bool copied = source.isDirectory() ? source.copyDirectoryTo (partial) : source.copyFileTo (partial);
    if (!copied)
    {
        partial.deleteRecursively();
        return source.getFullPathName() + ": it could not be copied into " + folder.getFullPathName() + ".";
    }

    if (target.exists() && !target.deleteRecursively())
    {
        partial.deleteRecursively();
        return target.getFullPathName() + ": the plug-in there could not be replaced.";
    }
    if (!partial.moveFileTo (target))
    {
        partial.deleteRecursively();
        return target.getFullPathName() + ": the copy could not be put in place.";
    }
    return {};
}
} // namespace

MyPluginList::MyPluginList (juce::KnownPluginList& list)
    : juce::Thread ("scan plugins thread"), knownPlugins (list), pluginRows ({}, this)
{
    rescanButton.setButtonText (juce::CharPointer_UTF8 (rescanText));
    rescanButton.setBounds (0, 0, 150, 20);
    rescanButton.addListener (this);
    importButton.setButtonText (juce::CharPointer_UTF8 (importText));
    importButton.setBounds (0, 20, 150, 20);
    importButton.addListener (this);
    listTitle.setText (juce::CharPointer_UTF8 (titleText), juce::dontSendNotification);
    listTitle.setBounds (0, 40, 150, 20);
    pluginRows.setColour (juce::ListBox::backgroundColourId,
                          getLookAndFeel().findColour (juce::ListBox::backgroundColourId));
    pluginRows.setMultipleSelectionEnabled (true);

    for (auto* c : std::initializer_list<juce::Component*>{&rescanButton, &importButton, &listTitle, &pluginRows})
        addAndMakeVisible (c);

    listFormats.addDefaultFormats();
    listFormats.addFormat (new InternalPluginFormat());

    const auto listFile = getListFile();
    if (!listFile.existsAsFile())
        startScan();
    else
        readListFile();
}

MyPluginList::~MyPluginList()
{
    // A plug-in being scanned is not interrupted; the scan ends after it.
    signalThreadShouldExit();
    stopThread (30000);
    rescanButton.removeListener (this);
    importButton.removeListener (this);
}

juce::File MyPluginList::getListFile()
{
    return ui::getAppFile ("setting/plugin-list.xml");
}

juce::File MyPluginList::getScanLogFile()
{
    return ui::getAppFile ("setting/scan.log");
}

juce::File MyPluginList::getPluginFolder()
{
    return ui::getAppFile ("vst");
}

//==============================================================================
// The saved list

void MyPluginList::readListFile()
{
    const auto listFile = getListFile();
    const auto xml = juce::parseXML (listFile);
    if (xml == nullptr || !xml->hasTagName ("KNOWNPLUGINS"))
    {
        // The list stays empty and no scan starts; the file is kept aside by the next scan, which
        // the user starts, so nothing that was in it is lost.
        listFileProblem = listFile.getFullPathName() +
                          (xml == nullptr ? " could not be read as XML" : " is not a plug-in list") +
                          "; the plug-in list is empty until the next scan.";
        keepDamagedListFile = true;
        juce::Logger::outputDebugString (listFileProblem);
        return;
    }

    knownPlugins.recreateFromXml (*xml);
    knownPlugins.sort (juce::KnownPluginList::sortByInfoUpdateTime, true);
    postMessage (new ui::MyMessage (scanFinishedCode));
}

void MyPluginList::writeListFile()
{
    const auto listFile = getListFile();
    listFile.getParentDirectory().createDirectory();

    if (keepDamagedListFile && listFile.existsAsFile())
    {
        listFile.moveFileTo (listFile.getSiblingFile ("plugin-list.damaged.xml"));
        keepDamagedListFile = false;
    }

    // Written whole beside the old list and then put in its place, so a scan that dies while
    // writing leaves the previous list.
    if (const auto xml = knownPlugins.createXml())
    {
        juce::TemporaryFile partial (listFile);
        if (xml->writeTo (partial.getFile()))
            partial.overwriteTargetFileWithTemporary();
    }
}

//==============================================================================
// Scanning

void MyPluginList::startScan()
{
    if (isThreadRunning())
        return;

    rescanButton.setButtonText (juce::CharPointer_UTF8 (scanningText));
    rescanButton.setEnabled (false);
    importButton.setEnabled (false);
    startThread();
}

bool MyPluginList::isScanning() const
{
    return isThreadRunning();
}

void MyPluginList::run()
{
    const juce::FileSearchPath searchPath (getPluginFolder().getFullPathName());
    const auto scanLog = getScanLogFile();
    scanLog.getParentDirectory().createDirectory();

    // VST2 first where it is built in, then VST3.
    for (const char* formatName : {"VST", "VST3"})
    {
        for (auto* format : listFormats.getFormats())
        {
            if (format->getName() != formatName)
                continue;

            juce::PluginDirectoryScanner scanner (knownPlugins, *format, searchPath, false, scanLog, false);
            juce::String pluginName;
            while (!threadShouldExit() && scanner.scanNextFile (true, pluginName))
            {
            }
        }
    }

    removeVanishedPlugins();
    knownPlugins.sort (juce::KnownPluginList::sortByInfoUpdateTime, true);
    writeListFile();
    postMessage (new ui::MyMessage (scanFinishedCode));
}

void MyPluginList::removeVanishedPlugins()
{
    for (const auto& d : knownPlugins.getTypes())
        if (d.pluginFormatName != "Internal" && !pluginFileIsThere (d))
            knownPlugins.removeType (d);
}

void MyPluginList::handleMessage (const juce::Message& message)
{
    const auto* myMessage = dynamic_cast<const ui::MyMessage*> (&message);
    if (myMessage == nullptr || myMessage->code != scanFinishedCode)
        return;

    // The thread posts this as its last act; wait the moment it needs to end, so a new scan can start.
    waitForThreadToExit (1000);
    rescanButton.setButtonText (juce::CharPointer_UTF8 (rescanText));
    rescanButton.setEnabled (true);
    importButton.setEnabled (true);
    pluginRows.updateContent();
    repaint();
}

//==============================================================================
// Importing

void MyPluginList::buttonClicked (juce::Button* button)
{
    if (button == &rescanButton)
        startScan();
    else if (button == &importButton)
        chooseFilesToImport();
}

void MyPluginList::chooseFilesToImport()
{
    chooser = std::make_unique<juce::FileChooser> (juce::String (juce::CharPointer_UTF8 (chooserTitle)), juce::File(),
                                                   "*", true);
    // VST3 plug-ins here are bundles, which are folders: both can be chosen.
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                      juce::FileBrowserComponent::canSelectDirectories |
                      juce::FileBrowserComponent::canSelectMultipleItems;
    chooser->launchAsync (flags,
                          [safeThis = juce::Component::SafePointer<MyPluginList> (this)] (const juce::FileChooser& fc)
                          {
                              const auto chosen = fc.getResults();
                              if (safeThis != nullptr && !chosen.isEmpty())
                                  safeThis->importPlugins (chosen);
                          });
}

void MyPluginList::importPlugins (const juce::Array<juce::File>& chosen)
{
    const auto folder = getPluginFolder();
    folder.createDirectory();

    importProblems.clear();
    for (const auto& file : chosen)
        if (const auto problem = copyIntoFolder (file, folder); problem.isNotEmpty())
            importProblems.add (problem);

    for (const auto& problem : importProblems)
        juce::Logger::outputDebugString ("Import skipped " + problem);

    startScan();
}

//==============================================================================
// Rows

void MyPluginList::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x1affffff));
}

void MyPluginList::resized()
{
    pluginRows.setBounds (0, 60, 150, juce::jmax (0, getHeight() - 60));
}

int MyPluginList::getNumRows()
{
    return knownPlugins.getNumTypes();
}

void MyPluginList::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    g.fillAll (selected ? juce::Colour (0xffd3d3d3) : juce::Colours::white);

    const auto types = knownPlugins.getTypes();
    if (!juce::isPositiveAndBelow (row, types.size()))
        return;

    g.setColour (juce::Colours::black);
    g.setFont ((float) height * 0.7f);
    g.drawText (types.getReference (row).name, 5, 0, width, height, juce::Justification::centredLeft, true);
}

juce::var MyPluginList::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    juce::StringArray numbers;
    for (int i = 0; i < rows.size(); ++i)
        numbers.add (juce::String (rows[i] + 1));
    return numbers.joinIntoString (", ");
}

} // namespace vel::engine
