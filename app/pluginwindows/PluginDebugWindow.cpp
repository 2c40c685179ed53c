#include "PluginDebugWindow.h"

#include <vector>

namespace vel::pluginwindows
{

//==============================================================================
// The listener the processor calls, and the events it records. The processor calls its listeners
// outside its own lock, so a callback may already be on its way into the log when the window
// closes. The log therefore outlives the window by a little (it is let go of a second after the
// window, long after any callback already on its way), and the window is told about new events
// only while it is still there.
class PluginDebugWindow::ParameterLog : public juce::AudioProcessorListener
{
public:
    struct Event
    {
        enum class Kind
        {
            started,
            change,
            gestureStart,
            gestureEnd
        };
        Kind kind;
        int parameterIndex;
        float value;
    };

    explicit ParameterLog (juce::AsyncUpdater& refresh) : window (&refresh)
    {
        events.push_back ({Event::Kind::started, -1, 0.0f});
    }

    void detach()
    {
        const juce::ScopedLock lock (mutex);
        window = nullptr;
    }

    // The events from index first on.
    std::vector<Event> eventsFrom (size_t first) const
    {
        const juce::ScopedLock lock (mutex);
        if (first >= events.size())
            return {};
        return {events.begin() + static_cast<std::ptrdiff_t> (first), events.end()};
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
    {
        add ({Event::Kind::change, index, newValue});
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        add ({Event::Kind::gestureStart, index, 0.0f});
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        add ({Event::Kind::gestureEnd, index, 0.0f});
    }

private:
    void add (const Event& event)
    {
        const juce::ScopedLock lock (mutex);
        events.push_back (event);
        if (window != nullptr)
            window->triggerAsyncUpdate();
    }

    juce::CriticalSection mutex;
    std::vector<Event> events;
    juce::AsyncUpdater* window;
};

namespace
{
juce::String describe (juce::AudioProcessor& processor, const PluginDebugWindow::ParameterLog::Event& event)
{
    using Kind = PluginDebugWindow::ParameterLog::Event::Kind;
    if (event.kind == Kind::started)
        return "Parameter debug log started";

    auto* parameter = processor.getParameters()[event.parameterIndex];
    const auto name = parameter != nullptr ? parameter->getName (80) : "#" + juce::String (event.parameterIndex);
    if (event.kind == Kind::change)
    {
        const auto text = parameter != nullptr ? parameter->getText (event.value, 80) : juce::String (event.value);
        return "parameter change: " + name + " (" + text + ")";
    }
    return "gesture: " + name + (event.kind == Kind::gestureStart ? " start" : " end");
}
} // namespace

//==============================================================================
PluginDebugWindow::PluginDebugWindow (juce::AudioProcessor& p)
    : juce::AudioProcessorEditor (p), log (std::make_shared<ParameterLog> (static_cast<juce::AsyncUpdater&> (*this)))
{
    shown = getLogLines();
    addAndMakeVisible (list);
    list.updateContent();
    setSize (width, height);
    processor.addListener (log.get());
}

PluginDebugWindow::~PluginDebugWindow()
{
    processor.removeListener (log.get());
    log->detach();
    cancelPendingUpdate();
    list.setModel (nullptr);
    juce::Timer::callAfterDelay (1000, [lastReference = std::move (log)] {});
}

juce::StringArray PluginDebugWindow::getLogLines() const
{
    juce::StringArray lines;
    for (const auto& event : log->eventsFrom (0))
        lines.add (describe (processor, event));
    return lines;
}

void PluginDebugWindow::resized()
{
    list.setBounds (getLocalBounds());
}

void PluginDebugWindow::handleAsyncUpdate()
{
    for (const auto& event : log->eventsFrom (static_cast<size_t> (shown.size())))
        shown.add (describe (processor, event));
    list.updateContent();
    list.scrollToEnsureRowIsOnscreen (shown.size() - 1);
    list.repaint();
}

int PluginDebugWindow::getNumRows()
{
    return shown.size();
}

void PluginDebugWindow::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool)
{
    g.setColour (getLookAndFeel().findColour (juce::Label::textColourId));
    g.setFont (static_cast<float> (h) * 0.7f);
    g.drawText (shown[row], 4, 0, w - 8, h, juce::Justification::centredLeft, true);
}

} // namespace vel::pluginwindows
