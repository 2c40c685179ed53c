#include "PluginWindow.h"

#include "IOConfigurationWindow.h"
#include "PluginDebugWindow.h"
#include "ProgramAudioProcessorEditor.h"

namespace vel::pluginwindows
{

namespace
{
std::unique_ptr<juce::AudioProcessorEditor> createGenericEditor (juce::AudioProcessor& processor)
{
    // The framework's generic editor holds itself to at most 400 high and scrolls the rest.
    return std::make_unique<juce::GenericAudioProcessorEditor> (processor);
}

// The editor that is already active for the processor, or a new one; a processor that has none,
// or whose editor cannot be made, is shown with the generic editor.
std::unique_ptr<juce::AudioProcessorEditor> createNormalEditor (juce::AudioProcessor& processor)
{
    if (processor.hasEditor())
        if (auto* editor = processor.createEditorIfNeeded())
            return std::unique_ptr<juce::AudioProcessorEditor> (editor);
    return createGenericEditor (processor);
}

std::unique_ptr<juce::Component> createContent (juce::AudioProcessorGraph::Node& node, PluginWindow::Type type,
                                                juce::AudioProcessorGraph* graph)
{
    auto& processor = *node.getProcessor();
    switch (type)
    {
        case PluginWindow::Type::normal:
            return createNormalEditor (processor);
        case PluginWindow::Type::generic:
            return createGenericEditor (processor);
        case PluginWindow::Type::programs:
            return std::make_unique<ProgramAudioProcessorEditor> (processor);
        case PluginWindow::Type::audioIO:
            return std::make_unique<IOConfigurationWindow> (node, graph);
        case PluginWindow::Type::debug:
            return std::make_unique<PluginDebugWindow> (processor);
    }
    return {};
}

// The first of the application's top-level windows other than this one: the main window as long as
// it was made first.
juce::Component* firstOtherTopLevelWindow (const juce::Component& self)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i); window != &self)
            return window;
    return nullptr;
}

bool isKnownType (PluginWindow::Type type)
{
    for (const auto known : engine::allPluginWindowTypes)
        if (known == type)
            return true;
    return false;
}
} // namespace

juce::String PluginWindow::propertyKey (const char* prefix, Type type)
{
    return juce::String (prefix) + (isKnownType (type) ? engine::getWindowTypeName (type) : "Unknown");
}

PluginWindow::PluginWindow (juce::AudioProcessorGraph::Node::Ptr n, Type t, juce::OwnedArray<PluginWindow>& windows,
                            juce::AudioProcessorGraph* graph)
    : juce::DocumentWindow (
          n->getProcessor()->getName(),
          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      node (std::move (n)), type (t), activeWindows (windows)
{
    setUsingNativeTitleBar (true);
    centreAroundComponent (firstOtherTopLevelWindow (*this), initialWidth, initialHeight);

    if (auto content = createContent (*node, type, graph))
        setContentOwned (content.release(), true);

    node->properties.set (propertyKey ("uiopen_", type), true);
    setVisible (true);
}

PluginWindow::~PluginWindow()
{
    // The editor goes while the processor it shows is certainly still there.
    clearContentComponent();
}

void PluginWindow::moved()
{
    juce::DocumentWindow::moved();
    node->properties.set (propertyKey ("uiLastX_", type), getX());
    node->properties.set (propertyKey ("uiLastY_", type), getY());
}

void PluginWindow::closeButtonPressed()
{
    node->properties.set (propertyKey ("uiopen_", type), false);
    activeWindows.removeObject (this);
}

} // namespace vel::pluginwindows
