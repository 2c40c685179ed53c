// One window of each type over the real "VT Tone" bundle in a real graph document: what it shows,
// what it keeps on the node while it is open, moved and closed; and the fallbacks for processors
// whose editor is missing or cannot be made, and for a type that does not exist.
#include "IOConfigurationWindow.h"
#include "PluginDebugWindow.h"
#include "ProgramAudioProcessorEditor.h"
#include "WindowTestSupport.h"

namespace vel::windowtest
{
namespace
{

// A processor with what the real plug-ins cannot be made to show: programs with and without
// names, and an editor that it claims to have but fails to make.
class FixturePlugin : public juce::AudioProcessor
{
public:
    // Stereo in and out and one parameter, "Level", which the generic editor is checked to show.
    FixturePlugin (juce::StringArray names, bool claimsEditor)
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("In", juce::AudioChannelSet::stereo())
                                    .withOutput ("Out", juce::AudioChannelSet::stereo())),
          programNames (std::move (names)), hasEditorClaim (claimsEditor)
    {
        addParameter (new juce::AudioParameterFloat ({"level", 1}, "Level", 0.0f, 1.0f, 0.5f));
    }

    const juce::String getName() const override { return "Fixture"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // Always returns null, even when hasEditor claims an editor. This is the case of an editor
    // that cannot be made.
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return hasEditorClaim; }
    int getNumPrograms() override { return programNames.size(); }
    int getCurrentProgram() override { return current; }
    void setCurrentProgram (int index) override { current = index; }
    // An index past the end of a juce::StringArray gives an empty string, and an empty name is
    // shown as "Unnamed".
    const juce::String getProgramName (int index) override { return programNames[index]; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::StringArray programNames;
    bool hasEditorClaim;
    int current = 0;
};

bool hasText (const juce::Component& component, const juce::String& text)
{
    return shownTexts (component).contains (text);
}

//==============================================================================
struct TypeCase
{
    PluginWindowType type;
    // Also the suffix of the node properties uiopen_, uiLastX_ and uiLastY_ that the tests read
    // and that the saved file holds.
    const char* name;
    // Runs with the opened window and the node's processor, and checks that the content is right
    // for this type.
    std::function<void (PluginWindow&, juce::AudioProcessor&)> checkContent;
};

// One case per window type. Each test runs every case in turn on the same node, so a later case
// opens its window while earlier ones may still be open.
const std::vector<TypeCase> typeCases{
    {PluginWindowType::normal, "Normal",
     [] (PluginWindow& window, juce::AudioProcessor& processor)
     {
         auto* content = window.getContentComponent();
         ASSERT_NE (content, nullptr);
         // The normal window must host the plug-in's own editor, registered as the processor's
         // active editor, not a generic one.
         EXPECT_EQ (content, processor.getActiveEditor()) << "the plug-in's own editor, as the active one";
         EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (content), nullptr);
     }},
    {PluginWindowType::generic, "Generic",
     [] (PluginWindow& window, juce::AudioProcessor& processor)
     {
         auto* editor = dynamic_cast<juce::GenericAudioProcessorEditor*> (window.getContentComponent());
         ASSERT_NE (editor, nullptr);
         // A generic editor made for the window must not take the processor's active-editor slot.
         EXPECT_NE (processor.getActiveEditor(), editor) << "the plug-in's own editor slot is left alone";
         EXPECT_LE (editor->getHeight(), 400);
     }},
    {PluginWindowType::programs, "Programs",
     [] (PluginWindow& window, juce::AudioProcessor& processor)
     {
         auto* editor = dynamic_cast<pluginwindows::ProgramAudioProcessorEditor*> (window.getContentComponent());
         ASSERT_NE (editor, nullptr);
         // One row per program, with an empty name shown as "Unnamed".
         EXPECT_EQ (editor->getList().getModel()->getNumRows(), processor.getNumPrograms());
         for (int i = 0; i < processor.getNumPrograms(); ++i)
             EXPECT_EQ (editor->getRowText (i),
                        processor.getProgramName (i).isEmpty() ? "Unnamed" : processor.getProgramName (i));
     }},
    {PluginWindowType::audioIO, "IO",
     [] (PluginWindow& window, juce::AudioProcessor&)
     {
         auto* editor = dynamic_cast<pluginwindows::IOConfigurationWindow*> (window.getContentComponent());
         ASSERT_NE (editor, nullptr);
         // The bus row labels and at least the layout name "Mono" must be among the texts the
         // window shows.
         const auto texts = shownTexts (*editor);
         for (const auto* text :
              {"Input Configuration", "Output Configuration", "Bus Name:", "Channel Layout:", "Enabled", "Mono"})
             EXPECT_TRUE (texts.contains (text)) << text << " in " << texts.joinIntoString ("|");
     }},
    {PluginWindowType::debug, "Debug",
     [] (PluginWindow& window, juce::AudioProcessor&)
     {
         auto* editor = dynamic_cast<pluginwindows::PluginDebugWindow*> (window.getContentComponent());
         ASSERT_NE (editor, nullptr);
         // The Debug window is 500 by 200 and starts with only its start line, since nothing has
         // changed yet.
         EXPECT_EQ (editor->getWidth(), 500);
         EXPECT_EQ (editor->getHeight(), 200);
         EXPECT_EQ (editor->getList().getName(), "Log");
         EXPECT_EQ (editor->getLogLines(), juce::StringArray ("Parameter debug log started"));
     }},
};

using PluginWindows = WindowsTest;

TEST_F (PluginWindows, EachTypeShowsItsContentInATitledDesktopWindowAndIsRecordedOpenOnTheNode)
{
    auto tone = toneNode();
    for (const auto& typeCase : typeCases)
    {
        SCOPED_TRACE (typeCase.name);
        const auto openKey = juce::String ("uiopen_") + typeCase.name;
        // Before its window is opened, the type's key must be absent or false on the node.
        EXPECT_FALSE (tone->properties.contains (openKey) && static_cast<bool> (tone->properties[openKey]));

        auto* window = host->showWindowFor (tone, typeCase.type);
        ASSERT_NE (window, nullptr);
        // Lets queued messages run, so that the window's properties and the node's keys are up to
        // date before they are checked.
        graphtest::settle();

        EXPECT_EQ (window->getName(), "VT Tone");
        EXPECT_TRUE (window->isOnDesktop());
        EXPECT_TRUE (window->isVisible());
        EXPECT_TRUE (window->isUsingNativeTitleBar());
        const auto flags = window->getDesktopWindowStyleFlags();
        // Minimise and close buttons must both be among the desktop style flags.
        EXPECT_NE (flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
        EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
        EXPECT_TRUE (static_cast<bool> (tone->properties[openKey]));
        typeCase.checkContent (*window, *tone->getProcessor());

        // Asking again for an open type returns the window already shown, not a second one.
        EXPECT_EQ (host->showWindowFor (tone, typeCase.type), window) << "asked again, the same window";
    }
    // All five windows, one per type, are still open together at the end.
    EXPECT_EQ (host->getNumWindows(), static_cast<int> (typeCases.size()));
}

TEST_F (PluginWindows, TheCloseButtonClosesTheWindowAndTheNextSaveRecordsItClosed)
{
    auto tone = toneNode();
    for (const auto& typeCase : typeCases)
    {
        SCOPED_TRACE (typeCase.name);
        auto* window = host->showWindowFor (tone, typeCase.type);
        ASSERT_NE (window, nullptr);
        graphtest::settle();

        // Closing removes the window from the host at once, so no settle is needed before the host
        // is queried.
        window->closeButtonPressed();
        EXPECT_EQ (host->getWindowFor (tone->nodeID, typeCase.type), nullptr);
        EXPECT_EQ (host->getNumWindows(), 0);

        // The saved graph holds the node as a child element with its uid as an attribute, and that
        // element must record the type as closed with "0".
        const auto saved = chain->graph->toGraphXml();
        auto* filter = saved->getChildByAttribute ("uid", juce::String (tone->nodeID.uid));
        ASSERT_NE (filter, nullptr);
        EXPECT_EQ (filter->getStringAttribute (juce::String ("uiopen_") + typeCase.name), "0");
    }
    // Closing the normal window must also delete the plug-in's own editor, or it would still be
    // the processor's active editor.
    if (auto* editor = tone->getProcessor()->getActiveEditor())
        ADD_FAILURE() << "the normal editor outlived its window: " << editor->getName();
}

TEST_F (PluginWindows, AMovedWindowLeavesItsPlaceOnTheNodeAndInTheSavedFile)
{
    auto tone = toneNode();
    // Two places, so that the second move is shown to replace the first both on the node and in
    // the saved file.
    const juce::Point<int> places[] = {{111, 222}, {640, 35}};
    for (const auto& typeCase : typeCases)
    {
        SCOPED_TRACE (typeCase.name);
        auto* window = host->showWindowFor (tone, typeCase.type);
        ASSERT_NE (window, nullptr);
        for (const auto place : places)
        {
            window->setTopLeftPosition (place);
            graphtest::settle();
            // After a settle, the node's properties must hold the window's current top-left
            // position.
            EXPECT_EQ (static_cast<int> (tone->properties[juce::String ("uiLastX_") + typeCase.name]), place.x);
            EXPECT_EQ (static_cast<int> (tone->properties[juce::String ("uiLastY_") + typeCase.name]), place.y);
        }
        const auto saved = chain->graph->toGraphXml();
        auto* filter = saved->getChildByAttribute ("uid", juce::String (tone->nodeID.uid));
        ASSERT_NE (filter, nullptr);
        EXPECT_EQ (filter->getIntAttribute (juce::String ("uiLastX_") + typeCase.name), places[1].x);
        EXPECT_EQ (filter->getIntAttribute (juce::String ("uiLastY_") + typeCase.name), places[1].y);
        // A window moved but not closed is saved as open, "1", alongside the last place, (640,
        // 35).
        EXPECT_EQ (filter->getStringAttribute (juce::String ("uiopen_") + typeCase.name), "1");
    }
}

TEST_F (PluginWindows, AProcessorWithoutAWorkingEditorGetsTheGenericOne)
{
    // With false the processor has no editor. With true it claims one but createEditor returns
    // null. Both must fall back to the generic editor.
    for (const bool claimsEditor : {false, true})
    {
        SCOPED_TRACE (claimsEditor ? "editor that cannot be made" : "no editor");
        // Added without an explicit node id, so each round gets a new node of its own.
        auto node = chain->graph->graph.addNode (std::make_unique<FixturePlugin> (juce::StringArray{}, claimsEditor));
        ASSERT_NE (node, nullptr);
        auto* window = host->showWindowFor (node, PluginWindowType::normal);
        ASSERT_NE (window, nullptr);
        EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent()), nullptr);
        EXPECT_TRUE (hasText (*window->getContentComponent(), "Level"))
            << shownTexts (*window->getContentComponent()).joinIntoString ("|");
        window->closeButtonPressed();
    }
}

TEST_F (PluginWindows, ProgramsWithoutANameAreShownUnnamedAndAClickedRowBecomesCurrent)
{
    auto node =
        chain->graph->graph.addNode (std::make_unique<FixturePlugin> (juce::StringArray{"Warm", "", "Bright"}, false));
    auto* window = host->showWindowFor (node, PluginWindowType::programs);
    ASSERT_NE (window, nullptr);
    auto* editor = dynamic_cast<pluginwindows::ProgramAudioProcessorEditor*> (window->getContentComponent());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getRowText (0), "Warm");
    EXPECT_EQ (editor->getRowText (1), "Unnamed");
    EXPECT_EQ (editor->getRowText (2), "Bright");
    // Selecting a row sets the processor's current program at once; no message loop is run before
    // the check.
    editor->getList().selectRow (2);
    EXPECT_EQ (node->getProcessor()->getCurrentProgram(), 2);
}

TEST_F (PluginWindows, AnUnknownTypeGivesAnEmptyWindowAndTouchesNoKnownKey)
{
    auto tone = toneNode();
    // A copy of the node's properties, taken before the window exists, so that every known key can
    // be compared afterwards.
    const auto before = tone->properties;
    juce::OwnedArray<PluginWindow> windows;
    // Built directly, not through the host, with a value cast to PluginWindowType that the test
    // treats as unknown. The window adds nothing as content.
    auto* window = windows.add (new PluginWindow (tone, static_cast<PluginWindowType> (7), windows));
    EXPECT_EQ (window->getContentComponent(), nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    window->setTopLeftPosition (50, 60);
    window->closeButtonPressed();
    // Closing removes the window from the array it was given, which is its owner.
    EXPECT_TRUE (windows.isEmpty());
    // For every known type and each of the three prefixes, the key must be unchanged. A move and a
    // close of the unknown type must not write under any known type's key.
    for (const auto type : engine::allPluginWindowTypes)
        for (const auto* prefix : {"uiopen_", "uiLastX_", "uiLastY_"})
        {
            const auto key = PluginWindow::propertyKey (prefix, type);
            EXPECT_EQ (tone->properties[key], before[key]) << key;
        }
}

} // namespace
} // namespace vel::windowtest
