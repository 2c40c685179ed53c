// The plug-in list: scanning vst/ on its thread, the saved list and the scan log, importing, and
// what the list shows. The component bundles of the build stand in for VST3 plug-ins.
#include "EngineTestSupport.h"
#include "MyMessage.h"
#include "MyPluginList.h"

#include <gtest/gtest.h>

namespace vel::enginetest
{

namespace
{
// Bundles from the build, copied into the scratch installation to act as plug-ins.
const juce::String eqBundle = "comps/EQ2.vst3";
const juce::String dnBundle = "comps/RX 6 Voice De-noise.vst3";

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Compared exactly against the rescan button: rescanText is its idle label and scanningText its
// label during a scan.
const juce::String rescanText = utf8 ("\xe9\x87\x8d\xe6\x96\xb0\xe6\x89\xab\xe6\x8f\x8f");
const juce::String scanningText = utf8 ("\xe6\xad\xa3\xe5\x9c\xa8\xe6\x89\xab\xe6\x8f\x8f...");

bool idle (engine::MyPluginList& list)
{
    // All three conditions are required, because isScanning can already be false before the
    // message that restores the button has been handled.
    return !list.isScanning() && list.getRescanButton().getButtonText() == rescanText &&
           list.getRescanButton().isEnabled();
}

// Waits for a running scan to end and its message to be handled.
::testing::AssertionResult scanEnds (engine::MyPluginList& list)
{
    // Pumps messages for up to 120000 ms (two minutes).
    if (pumpUntil ([&] { return idle (list); }, 120000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the scan did not end";
}

juce::StringArray namesOf (const juce::KnownPluginList& known)
{
    // Names are kept in list order; tests sort them where the order is not what they check.
    juce::StringArray names;
    for (const auto& d : known.getTypes())
        names.add (d.name);
    return names;
}

void expectScanningState (engine::MyPluginList& list)
{
    EXPECT_TRUE (list.isScanning());
    EXPECT_EQ (list.getRescanButton().getButtonText(), scanningText);
    EXPECT_FALSE (list.getRescanButton().isEnabled());
    // During a scan both buttons are disabled, so a second scan or an import cannot be started.
    EXPECT_FALSE (list.getImportButton().isEnabled());
}
} // namespace

TEST (MyPluginList, FirstStartScansTheFolderButNotItsSubFolders)
{
    ScratchInstallation installation (ScratchInstallation::withoutComponents);
    installation.copyFromBuild (eqBundle, "vst/EQ2.vst3");
    installation.copyFromBuild (dnBundle, "vst/RX 6 Voice De-noise.vst3");
    installation.copyFromBuild (eqBundle, "vst/more/Other.vst3");

    // No list file exists, so constructing the panel starts a scan at once.
    juce::KnownPluginList known;
    engine::MyPluginList list (known);
    expectScanningState (list);
    ASSERT_TRUE (scanEnds (list));

    auto names = namesOf (known);
    names.sort (true);
    EXPECT_EQ (names.joinIntoString (","), "VT-DN,VT-MP");
    // The copy in vst/more has "more" in its path, so no entry may contain it.
    for (const auto& d : known.getTypes())
        EXPECT_FALSE (d.fileOrIdentifier.contains ("more"));
    EXPECT_EQ (list.getNumRows(), 2);
    EXPECT_TRUE (list.getImportButton().isEnabled());

    // The framework's own list form, written with its default text format.
    const auto listFile = installation.file ("setting/plugin-list.xml");
    ASSERT_TRUE (listFile.existsAsFile());
    const auto text = listFile.loadFileAsString();
    // The file must start with the XML header followed by CRLF.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text.substring (0, 60);
    juce::KnownPluginList reread;
    // Re-reading the file into a fresh list must give both types back.
    reread.recreateFromXml (*juce::parseXML (text));
    EXPECT_EQ (reread.getNumTypes(), 2);
}

TEST (MyPluginList, ASavedListIsShownWithoutScanningInUpdateOrder)
{
    ScratchInstallation installation (ScratchInstallation::withoutComponents);
    const auto eq = installation.copyFromBuild (eqBundle, "vst/EQ2.vst3");

    // Three entries at one bundle path, with an index appended to the path and unique ids 1 to 3
    // so that none is merged away.
    juce::KnownPluginList saved;
    const char* names[] = {"newest", "oldest", "middle"};
    const int ages[] = {1, 300, 100};
    for (int i = 0; i < 3; ++i)
    {
        juce::PluginDescription d;
        d.name = names[i];
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = eq.getFullPathName() + juce::String (i);
        d.uniqueId = i + 1;
        // Last updated 1, 300 and 100 seconds ago. The list shows them oldest first, so "oldest"
        // (300), then "middle" (100), then "newest" (1).
        d.lastInfoUpdateTime = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (ages[i]);
        saved.addType (d);
    }
    saved.createXml()->writeTo (installation.file ("setting/plugin-list.xml"));

    juce::KnownPluginList known;
    engine::MyPluginList list (known);
    // With a readable list file present, no scan starts.
    EXPECT_FALSE (list.isScanning());
    EXPECT_EQ (namesOf (known).joinIntoString (","), "oldest,middle,newest");
    // The rows model catches up on a later message, so this waits up to 2000 ms for its three
    // rows.
    EXPECT_TRUE (pumpUntil ([&] { return list.getRows().getModel()->getNumRows() == 3; }, 2000));
    EXPECT_TRUE (idle (list));
}

TEST (MyPluginList, ADamagedListFileLeavesTheListEmptyAndIsKept)
{
    const std::pair<const char*, const char*> cases[] = {
        {"not XML", "<KNOWNPLUGINS><PLUGIN name=\"x\""},
        {"another XML document", "<?xml version=\"1.0\"?><SETTINGS/>"},
        {"empty", ""},
        {"binary", "\x01\x02\xff\xfe"},
    };

    // Each case gets a fresh installation, so the damaged copy and the new list from one case
    // cannot leak into the next.
    for (const auto& [what, content] : cases)
    {
        SCOPED_TRACE (what);
        ScratchInstallation installation (ScratchInstallation::withoutComponents);
        installation.copyFromBuild (eqBundle, "vst/EQ2.vst3");
        const auto listFile = installation.file ("setting/plugin-list.xml");
        listFile.replaceWithText (content);

        juce::KnownPluginList known;
        engine::MyPluginList list (known);
        EXPECT_FALSE (list.isScanning());
        // Running the loop for 50 ms gives any deferred scan a chance to start; none may.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_FALSE (list.isScanning());
        EXPECT_EQ (known.getNumTypes(), 0);
        // The problem text names the damaged file, and the file itself is left exactly as it was.
        EXPECT_TRUE (list.getListFileProblem().contains (listFile.getFullPathName())) << list.getListFileProblem();
        EXPECT_EQ (listFile.loadFileAsString(), juce::String (content));

        // A scan the user starts writes a new list and keeps the damaged one beside it.
        list.getRescanButton().triggerClick();
        // Waits for the scan either to be running or, if it was quick, to have already found a
        // plug-in.
        ASSERT_TRUE (pumpUntil ([&] { return list.isScanning() || known.getNumTypes() > 0; }, 2000));
        ASSERT_TRUE (scanEnds (list));
        EXPECT_EQ (namesOf (known).joinIntoString (","), "VT-MP");
        EXPECT_EQ (installation.file ("setting/plugin-list.damaged.xml").loadFileAsString(), juce::String (content));
        // The freshly written list parses, while the damaged one survives beside it under its own
        // name.
        EXPECT_NE (juce::parseXML (listFile), nullptr);
    }
}

TEST (MyPluginList, AFileNamedInTheScanLogIsBlacklistedAndKept)
{
    ScratchInstallation installation (ScratchInstallation::withoutComponents);
    const auto eq = installation.copyFromBuild (eqBundle, "vst/EQ2.vst3");
    installation.copyFromBuild (dnBundle, "vst/RX 6 Voice De-noise.vst3");
    // The scan log holds the path of the eq bundle.
    installation.file ("setting/scan.log").replaceWithText (eq.getFullPathName());

    juce::KnownPluginList known;
    engine::MyPluginList list (known);
    ASSERT_TRUE (scanEnds (list));

    EXPECT_EQ (namesOf (known).joinIntoString (","), "VT-DN");
    // The logged file is put on the blacklist, stays on disk, and the rest of the folder is still
    // scanned.
    EXPECT_TRUE (known.getBlacklistedFiles().contains (eq.getFullPathName()));
    EXPECT_TRUE (eq.isDirectory());
    // The blacklist is part of the saved list, so the next start skips the file too.
    EXPECT_TRUE (installation.file ("setting/plugin-list.xml").loadFileAsString().contains ("BLACKLISTED"));
}

TEST (MyPluginList, APluginDeletedSinceTheLastScanIsGoneAfterTheNext)
{
    ScratchInstallation installation (ScratchInstallation::withoutComponents);
    installation.copyFromBuild (eqBundle, "vst/EQ2.vst3");
    const auto dn = installation.copyFromBuild (dnBundle, "vst/RX 6 Voice De-noise.vst3");

    juce::KnownPluginList known;
    engine::MyPluginList list (known);
    ASSERT_TRUE (scanEnds (list));
    ASSERT_EQ (known.getNumTypes(), 2);

    dn.deleteRecursively();
    // An explicit rescan shows the same scanning state as the one at first start.
    list.startScan();
    expectScanningState (list);
    ASSERT_TRUE (scanEnds (list));
    EXPECT_EQ (namesOf (known).joinIntoString (","), "VT-MP");
    // The removed plug-in leaves both the in-memory list and the saved file.
    EXPECT_FALSE (installation.file ("setting/plugin-list.xml").loadFileAsString().contains ("VT-DN"));
}

TEST (MyPluginList, ImportCopiesTheChosenPluginsAndScans)
{
    ScratchInstallation installation (ScratchInstallation::withoutComponents);
    // An empty saved list is written first, so the first start shows an empty list instead of
    // scanning.
    installation.file ("setting/plugin-list.xml").replaceWithText (juce::KnownPluginList().createXml()->toString());
    const auto elsewhere = installation.file ("downloads");
    const auto eq = installation.copyFromBuild (eqBundle, "downloads/EQ2.vst3");
    const auto dn = installation.copyFromBuild (dnBundle, "downloads/RX 6 Voice De-noise.vst3");
    const auto notes = elsewhere.getChildFile ("readme.txt");
    notes.replaceWithText ("not a plug-in");

    juce::KnownPluginList known;
    engine::MyPluginList list (known);
    ASSERT_TRUE (scanEnds (list));
    EXPECT_EQ (known.getNumTypes(), 0);

    // The readme is not a plug-in, yet it is copied into vst/ too; only the scan decides what
    // becomes a plug-in.
    list.importPlugins ({eq, dn, notes});
    expectScanningState (list);
    ASSERT_TRUE (scanEnds (list));
    EXPECT_TRUE (list.getImportProblems().isEmpty()) << list.getImportProblems().joinIntoString ("\n");
    EXPECT_TRUE (installation.file ("vst/EQ2.vst3").isDirectory());
    EXPECT_TRUE (installation.file ("vst/RX 6 Voice De-noise.vst3").isDirectory());
    EXPECT_EQ (installation.file ("vst/readme.txt").loadFileAsString(), "not a plug-in");
    EXPECT_TRUE (eq.isDirectory()) << "the chosen file stays where it was";
    auto names = namesOf (known);
    names.sort (true);
    EXPECT_EQ (names.joinIntoString (","), "VT-DN,VT-MP");

    // Files that cannot be copied are skipped, the scan still runs, and nothing in vst/ is lost:
    // a file that is not there, and one chosen from vst/ itself.
    list.importPlugins ({elsewhere.getChildFile ("gone.vst3"), installation.file ("vst/EQ2.vst3")});
    // Both imports fail: one source does not exist, and the other is already inside vst/. Each
    // failure is reported, the scan still runs, and the bundle in vst/ keeps its Contents folder.
    ASSERT_TRUE (scanEnds (list));
    EXPECT_EQ (list.getImportProblems().size(), 2);
    EXPECT_TRUE (installation.file ("vst/EQ2.vst3/Contents").isDirectory());
    EXPECT_EQ (known.getNumTypes(), 2);

    // Importing a newer copy of a plug-in replaces the old one.
    notes.replaceWithText ("second edition");
    // Importing a file whose name is already in vst/ overwrites the copy there with the new
    // contents.
    list.importPlugins ({notes});
    ASSERT_TRUE (scanEnds (list));
    EXPECT_EQ (installation.file ("vst/readme.txt").loadFileAsString(), "second edition");
}

TEST (MyPluginList, ShowsRowsAndDescribesDraggedOnes)
{
    ScratchInstallation installation (ScratchInstallation::withoutComponents);
    installation.copyFromBuild (eqBundle, "vst/EQ2.vst3");
    installation.copyFromBuild (dnBundle, "vst/RX 6 Voice De-noise.vst3");
    juce::KnownPluginList known;
    engine::MyPluginList list (known);
    ASSERT_TRUE (scanEnds (list));

    // At 150 × 400 the layout stacks the rescan button, the import button and the title label 20
    // pixels each, and the rows fill the remaining 340 pixels from y = 60.
    list.setSize (150, 400);
    EXPECT_EQ (list.getRescanButton().getBounds(), juce::Rectangle<int> (0, 0, 150, 20));
    EXPECT_EQ (list.getImportButton().getBounds(), juce::Rectangle<int> (0, 20, 150, 20));
    EXPECT_EQ (list.getImportButton().getButtonText(), utf8 ("\xe5\xaf\xbc\xe5\x85\xa5VST\xe6\x8f\x92\xe4\xbb\xb6..."));
    EXPECT_EQ (list.getRows().getBounds(), juce::Rectangle<int> (0, 60, 150, 340));
    bool titleFound = false;
    for (auto* child : list.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            titleFound =
                label->getText() == utf8 ("\xe6\x8f\x92\xe4\xbb\xb6(\xe6\x94\xaf\xe6\x8c\x81VST2\xe5\x92\x8cVST3):") &&
                label->getBounds() == juce::Rectangle<int> (0, 40, 150, 20);
    EXPECT_TRUE (titleFound);

    // VST3 always; VST2 only where its SDK was built in, which it is not here.
    juce::StringArray formats;
    for (auto* f : list.getFormats().getFormats())
        formats.add (f->getName());
    EXPECT_TRUE (formats.contains ("VST3"));
    EXPECT_TRUE (formats.contains ("Internal"));
    // The older format is listed exactly when JUCE_PLUGINHOST_VST is non-zero.
    EXPECT_EQ (formats.contains ("VST"), JUCE_PLUGINHOST_VST != 0);

    for (const bool selected : {false, true})
    {
        juce::Image row (juce::Image::ARGB, 150, 20, true);
        {
            juce::Graphics g (row);
            list.paintListBoxItem (0, g, 150, 20, selected);
        }
        // The row's background at (1, 1) is light grey when selected and white otherwise.
        EXPECT_EQ (row.getPixelAt (1, 1).getARGB(), selected ? 0xffd3d3d3u : 0xffffffffu);
        int dark = 0;
        // Counts dark pixels in the region where the first row's name is drawn, x 5 to 59.
        for (int x = 5; x < 60; ++x)
            for (int y = 0; y < 20; ++y)
                dark += row.getPixelAt (x, y).getBrightness() < 0.3f ? 1 : 0;
        EXPECT_GT (dark, 10) << "the name is drawn in black";
    }

    juce::Image panel (juce::Image::ARGB, 150, 400, true);
    {
        juce::Graphics g (panel);
        list.paint (g);
    }
    // Pixel (100, 300) lies below the rows. Painting the panel leaves it at alpha 0x1a, a partly
    // transparent fill.
    EXPECT_EQ (panel.getPixelAt (100, 300).getAlpha(), 0x1a);

    juce::SparseSet<int> rows;
    // Ranges exclude their end, so the set holds rows 0, 2 and 3. The description numbers rows
    // from one, which gives "1, 3, 4".
    rows.addRange ({0, 1});
    rows.addRange ({2, 4});
    EXPECT_EQ (list.getDragSourceDescription (rows).toString(), "1, 3, 4");
}

TEST (MyPluginList, ClosingWhileScanningStopsTheThreadFirst)
{
    ScratchInstallation installation (ScratchInstallation::withoutComponents);
    installation.copyFromBuild (eqBundle, "vst/EQ2.vst3");
    juce::KnownPluginList known;
    {
        // The panel is destroyed while its scan is still running.
        engine::MyPluginList list (known);
        EXPECT_TRUE (list.isScanning());
    }
    // The scan's last message finds no panel, and the list holds at most the one plug-in.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_LE (known.getNumTypes(), 1);
}

} // namespace vel::enginetest
