/*
 * Builds the IO window as two sections, inputs above outputs, each a title over one row per bus
 * the processor had when the window was made. A row's layout choice or enabled click goes through
 * choose, which tries whole-processor layouts through the owner's applyLayout. The owner then
 * refreshes every row, because the processor may have moved other buses along or refused the
 * choice. Without a graph the combo boxes and toggles are disabled, so the rows only show the
 * current state.
 */
#include "IOConfigurationWindow.h"

#include "NodeLayoutChange.h"

namespace vel::pluginwindows
{

namespace
{
// Sizes in pixels; a bus row is three lines of rowHeight plus margin.
constexpr int rowHeight = 26, titleHeight = 30, captionWidth = 120, margin = 8;

// The layouts a bus is offered: the common speaker arrangements, of which each bus shows those the
// processor accepts.
juce::Array<juce::AudioChannelSet> commonLayouts()
{
    return {juce::AudioChannelSet::mono(),          juce::AudioChannelSet::stereo(),
            juce::AudioChannelSet::createLCR(),     juce::AudioChannelSet::createLCRS(),
            juce::AudioChannelSet::quadraphonic(),  juce::AudioChannelSet::create5point0(),
            juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create7point0(),
            juce::AudioChannelSet::create7point1()};
}
} // namespace

//==============================================================================
// One bus: its name, its layout and whether it is on.
class IOConfigurationWindow::BusRow : public juce::Component
{
public:
    BusRow (IOConfigurationWindow& w, bool input, int index) : owner (w), isInput (input), busIndex (index)
    {
        for (auto* label : {&nameCaption, &name, &layoutCaption})
            addAndMakeVisible (*label);
        addAndMakeVisible (layouts);
        addAndMakeVisible (enabled);
        layouts.onChange = [this] { layoutChosen(); };
        enabled.onClick = [this] { enabledClicked(); };
    }

    void update()
    {
        auto* bus = getBus();
        if (bus == nullptr)
            return;
        name.setText (bus->getName(), juce::dontSendNotification);

        // offered and the combo box are rebuilt together, so item id i + 1 always names
        // offered[i], which layoutChosen relies on.
        offered.clearQuick();
        layouts.clear (juce::dontSendNotification);
        // A disabled bus's current layout is the disabled set, so the last layout it had while
        // enabled is shown instead.
        const auto current = bus->isEnabled() ? bus->getCurrentLayout() : bus->getLastEnabledLayout();
        auto candidates = commonLayouts();
        // The current layout is always offered, even when it is not a common one or the processor
        // reports it unsupported, so the selection can always show it; addIfNotAlreadyThere keeps
        // a common current layout from appearing twice.
        candidates.addIfNotAlreadyThere (current);
        for (const auto& set : candidates)
            if (set == current || bus->isLayoutSupported (set))
            {
                offered.add (set);
                layouts.addItem (set.getDescription(), offered.size());
            }
        // current is always in offered, so the id is at least 1; e.g. offered [mono, stereo] with
        // stereo current selects id 2.
        layouts.setSelectedId (offered.indexOf (current) + 1, juce::dontSendNotification);
        // Changes are applied through the graph, so without one nothing here can be edited.
        layouts.setEnabled (owner.graph != nullptr);

        enabled.setToggleState (bus->isEnabled(), juce::dontSendNotification);
        enabled.setEnabled (owner.graph != nullptr);
    }

    void resized() override
    {
        auto area = getLocalBounds();
        auto line = area.removeFromTop (rowHeight);
        nameCaption.setBounds (line.removeFromLeft (captionWidth));
        name.setBounds (line);
        line = area.removeFromTop (rowHeight);
        layoutCaption.setBounds (line.removeFromLeft (captionWidth));
        layouts.setBounds (line.reduced (0, 2));
        enabled.setBounds (area.removeFromTop (rowHeight).withTrimmedLeft (captionWidth));
    }

    // 3 * 26 + 8 = 86 pixels per bus.
    static constexpr int height = 3 * rowHeight + margin;

private:
    // Looked up on each use rather than kept, because the processor's buses can change while the
    // window is open; null for an index it no longer has.
    juce::AudioProcessor::Bus* getBus() const { return owner.processor.getBus (isInput, busIndex); }

    // The layout of every bus that comes with this bus taking set, or nothing when the processor
    // has no layout in which this bus has set.
    std::optional<juce::AudioProcessor::BusesLayout> layoutWith (const juce::AudioChannelSet& set) const
    {
        auto* bus = getBus();
        auto layout = owner.processor.getBusesLayout();
        // Starting from the current layout, isLayoutSupported fills layout with the whole buses
        // layout the processor would take with this bus at set, including any other buses it
        // moves.
        if (bus == nullptr || !bus->isLayoutSupported (set, &layout))
            return std::nullopt;
        return layout;
    }

    // The same bus of the other direction taking the same set, as plug-ins that want as many
    // outputs as inputs need; nothing when there is no such bus or it is off.
    std::optional<juce::AudioProcessor::BusesLayout> matchedLayoutWith (const juce::AudioChannelSet& set) const
    {
        auto layout = owner.processor.getBusesLayout();
        auto& own = isInput ? layout.inputBuses : layout.outputBuses;
        auto& other = isInput ? layout.outputBuses : layout.inputBuses;
        // A disabled partner bus is never switched on by this.
        if (busIndex >= own.size() || busIndex >= other.size() || other.getReference (busIndex).isDisabled())
            return std::nullopt;
        // Only the two buses at busIndex change; every other bus keeps its current layout.
        own.getReference (busIndex) = set;
        other.getReference (busIndex) = set;
        return layout;
    }

    // A hosted plug-in may say it accepts a layout and then refuse it when it is set, so the
    // layouts that would give this bus the set are tried in turn until one is taken.
    void choose (const juce::AudioChannelSet& set)
    {
        // Both candidates are computed from the layout as it was before either is applied; the
        // second is tried only if the first is missing, refused, or leaves this bus on a different
        // set. If neither works the loop just ends.
        for (const auto& layout : {layoutWith (set), matchedLayoutWith (set)})
        {
            if (layout && owner.applyLayout (*layout))
                if (auto* bus = getBus(); bus != nullptr && bus->getCurrentLayout() == set)
                    break;
        }
        // Every row of both sections is refreshed, so other moved buses show their new layouts and
        // a refused choice snaps back.
        owner.update();
    }

    void layoutChosen()
    {
        // Combo ids start at 1; no selection gives id 0, index -1 and no change.
        const auto index = layouts.getSelectedId() - 1;
        if (index >= 0 && index < offered.size())
            choose (offered.getReference (index));
    }

    void enabledClicked()
    {
        if (auto* bus = getBus())
            choose (enabled.getToggleState() ? bus->getLastEnabledLayout() : juce::AudioChannelSet::disabled());
    }

    IOConfigurationWindow& owner;
    const bool isInput;
    const int busIndex;

    juce::Label nameCaption{{}, "Bus Name:"}, name, layoutCaption{{}, "Channel Layout:"};
    juce::ComboBox layouts{"Channel Layout"};
    juce::ToggleButton enabled{"Enabled"};
    juce::Array<juce::AudioChannelSet> offered;
};

//==============================================================================
// The buses of one direction under their title.
class IOConfigurationWindow::Section : public juce::Component
{
public:
    Section (IOConfigurationWindow& owner, bool isInput)
        : title ({}, isInput ? "Input Configuration" : "Output Configuration")
    {
        title.setFont (juce::Font (16.0f, juce::Font::bold));
        addAndMakeVisible (title);
        // The rows are fixed here by the bus count at construction.
        for (int i = 0; i < owner.processor.getBusCount (isInput); ++i)
            addAndMakeVisible (rows.add (new BusRow (owner, isInput, i)));
    }

    void update()
    {
        for (auto* row : rows)
            row->update();
    }

    // E.g. two buses: 30 + 2 * 86 = 202.
    int getNeededHeight() const { return titleHeight + rows.size() * BusRow::height; }

    void resized() override
    {
        auto area = getLocalBounds();
        title.setBounds (area.removeFromTop (titleHeight));
        for (auto* row : rows)
            row->setBounds (area.removeFromTop (BusRow::height));
    }

private:
    juce::Label title;
    juce::OwnedArray<BusRow> rows;
};

//==============================================================================
IOConfigurationWindow::IOConfigurationWindow (juce::AudioProcessorGraph::Node& n, juce::AudioProcessorGraph* g)
    : juce::AudioProcessorEditor (*n.getProcessor()), node (n), graph (g)
{
    // Both sections must exist before update and setSize, because setSize calls resized, which
    // uses them.
    inputs = std::make_unique<Section> (*this, true);
    outputs = std::make_unique<Section> (*this, false);
    addAndMakeVisible (*inputs);
    addAndMakeVisible (*outputs);
    update();
    // E.g. one input and one output bus: 116 + 116 + 16 = 248 high.
    setSize (width, inputs->getNeededHeight() + outputs->getNeededHeight() + 2 * margin);
}

IOConfigurationWindow::~IOConfigurationWindow() = default;

void IOConfigurationWindow::update()
{
    inputs->update();
    outputs->update();
}

bool IOConfigurationWindow::applyLayout (const juce::AudioProcessor::BusesLayout& layout)
{
    // False without a graph, so choose leaves the processor unchanged.
    return graph != nullptr && changeNodeLayout (*graph, node, layout);
}

void IOConfigurationWindow::resized()
{
    auto area = getLocalBounds().reduced (margin);
    inputs->setBounds (area.removeFromTop (inputs->getNeededHeight()));
    outputs->setBounds (area.removeFromTop (outputs->getNeededHeight()));
}

} // namespace vel::pluginwindows
