/*
 * Wraps an owned built-in processor as a plug-in instance. The constructor copies the inner
 * processor's buses and current layout so that the wrapper presents the same channels. Every other
 * call is handed to the inner processor unchanged, except prepareToPlay, setNonRealtime and the
 * layout check, which each add a step. fillInPluginDescription derives the description whose name
 * the built-in format matches against.
 */
#include "InternalPlugin.h"

namespace vel::engine
{

// The wrapper starts with the inner processor's buses, as named and laid out there. Adding them one
// by one afterwards would ask the inner processor whether buses may be added, which a fixed
// processor refuses.
juce::AudioProcessor::BusesProperties InternalPlugin::busesOf (const juce::AudioProcessor& processor)
{
    BusesProperties properties;
    for (const bool isInput : {true, false})
        for (int i = 0; i < processor.getBusCount (isInput); ++i)
            if (const auto* bus = processor.getBus (isInput, i))
                properties.addBus (isInput, bus->getName(), bus->getLastEnabledLayout(), bus->isEnabled());
    return properties;
}

InternalPlugin::InternalPlugin (std::unique_ptr<juce::AudioProcessor> innerProcessor)
    : juce::AudioPluginInstance (busesOf (*innerProcessor)), inner (std::move (innerProcessor))
{
    // The base was built from each bus's last enabled layout; this makes the wrapper's current
    // layout the inner processor's current one.
    setBusesLayout (inner->getBusesLayout());
}

InternalPlugin::~InternalPlugin() = default;

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    // The category follows the channels: a processor with inputs is "Effect"; one without inputs
    // that takes MIDI is "Synth" and an instrument; any other is "Generator".
    const bool hasInputs = inner->getTotalNumInputChannels() > 0;

    d.name = inner->getName();
    d.descriptiveName = d.name;
    // The identifier is the name, which is also what the built-in format matches when it creates
    // instances.
    d.fileOrIdentifier = d.name;
    d.pluginFormatName = "Internal";
    d.category = hasInputs ? "Effect" : (inner->acceptsMidi() ? "Synth" : "Generator");
    d.manufacturerName = "JUCE";
    d.version = "1.0.0";
    // Hashing the name gives every processor of one name the same id on each run.
    d.uniqueId = d.deprecatedUid = d.name.hashCode();
    d.isInstrument = !hasInputs && inner->acceptsMidi();
    d.numInputChannels = inner->getTotalNumInputChannels();
    d.numOutputChannels = inner->getTotalNumOutputChannels();
}

const juce::String InternalPlugin::getName() const
{
    return inner->getName();
}

juce::StringArray InternalPlugin::getAlternateDisplayNames() const
{
    return inner->getAlternateDisplayNames();
}

void InternalPlugin::prepareToPlay (double sampleRate, int blockSize)
{
    // Set first, so that the inner processor's own sample rate and block size are already correct
    // inside its prepareToPlay.
    inner->setRateAndBufferSizeDetails (sampleRate, blockSize);
    inner->prepareToPlay (sampleRate, blockSize);
}

void InternalPlugin::releaseResources()
{
    inner->releaseResources();
}

void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    inner->processBlock (buffer, midi);
}

void InternalPlugin::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    inner->processBlock (buffer, midi);
}

void InternalPlugin::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    inner->processBlockBypassed (buffer, midi);
}

void InternalPlugin::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    inner->processBlockBypassed (buffer, midi);
}

bool InternalPlugin::canAddBus (bool isInput) const
{
    return inner->canAddBus (isInput);
}

bool InternalPlugin::canRemoveBus (bool isInput) const
{
    return inner->canRemoveBus (isInput);
}

bool InternalPlugin::supportsDoublePrecisionProcessing() const
{
    return inner->supportsDoublePrecisionProcessing();
}

double InternalPlugin::getTailLengthSeconds() const
{
    return inner->getTailLengthSeconds();
}

bool InternalPlugin::acceptsMidi() const
{
    return inner->acceptsMidi();
}

bool InternalPlugin::producesMidi() const
{
    return inner->producesMidi();
}

bool InternalPlugin::supportsMPE() const
{
    return inner->supportsMPE();
}

bool InternalPlugin::isMidiEffect() const
{
    return inner->isMidiEffect();
}

void InternalPlugin::reset()
{
    inner->reset();
}

void InternalPlugin::setNonRealtime (bool isNonRealtime) noexcept
{
    // Both flags are set: the wrapper's answers the host's queries, and the inner's governs the
    // processing it does.
    juce::AudioPluginInstance::setNonRealtime (isNonRealtime);
    inner->setNonRealtime (isNonRealtime);
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    return inner->createEditor();
}

bool InternalPlugin::hasEditor() const
{
    return inner->hasEditor();
}

int InternalPlugin::getNumPrograms()
{
    return inner->getNumPrograms();
}

int InternalPlugin::getCurrentProgram()
{
    return inner->getCurrentProgram();
}

void InternalPlugin::setCurrentProgram (int index)
{
    inner->setCurrentProgram (index);
}

const juce::String InternalPlugin::getProgramName (int index)
{
    return inner->getProgramName (index);
}

void InternalPlugin::changeProgramName (int index, const juce::String& newName)
{
    inner->changeProgramName (index, newName);
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    inner->getStateInformation (destData);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    inner->setStateInformation (data, sizeInBytes);
}

void InternalPlugin::getCurrentProgramStateInformation (juce::MemoryBlock& destData)
{
    inner->getCurrentProgramStateInformation (destData);
}

void InternalPlugin::setCurrentProgramStateInformation (const void* data, int sizeInBytes)
{
    inner->setCurrentProgramStateInformation (data, sizeInBytes);
}

void InternalPlugin::numChannelsChanged()
{
    inner->numChannelsChanged();
}

void InternalPlugin::numBusesChanged()
{
    inner->numBusesChanged();
}

void InternalPlugin::processorLayoutsChanged()
{
    inner->processorLayoutsChanged();
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // A layout with a different number of buses is refused outright, because the wrapper's buses
    // mirror the inner processor's and cannot be added or dropped through this check.
    if (layout.inputBuses.size() != inner->getBusCount (true) ||
        layout.outputBuses.size() != inner->getBusCount (false))
        return false;

    // The inner processor then judges the layout itself.
    return inner->checkBusesLayoutSupported (layout);
}

} // namespace vel::engine
