/*
 * Defines four processors that forward audio to the four noise slots, each declaring a mono
 * layout. Each one also creates the editor panel for its own letter.
 */
#include "DenoisePlugins.h"

#include "ComponentSlots.h"
#include "DenoiseEditors.h"

namespace vel::engine
{

namespace
{
// "降噪" (noise reduction) and the letter of the slot: the name effect files store.
juce::String nameOf (const char* letter)
{
    // The fixed UTF-8 prefix is joined with the slot letter, so the four names differ only in
    // their last character.
    return juce::String (juce::CharPointer_UTF8 ("\xe9\x99\x8d\xe5\x99\xaa")) + letter;
}
} // namespace

// Each constructor binds its processor to one fixed slot, so two processors of the same letter
// share that slot's instance.
DenoisePluginA::DenoisePluginA()
    : ForwardingProcessor (nameOf ("A"), juce::AudioChannelSet::mono(), getNoiseSlot (NoiseSlot::a))
{
}

DenoisePluginB::DenoisePluginB()
    : ForwardingProcessor (nameOf ("B"), juce::AudioChannelSet::mono(), getNoiseSlot (NoiseSlot::b))
{
}

DenoisePluginC::DenoisePluginC()
    : ForwardingProcessor (nameOf ("C"), juce::AudioChannelSet::mono(), getNoiseSlot (NoiseSlot::c))
{
}

DenoisePluginD::DenoisePluginD()
    : ForwardingProcessor (nameOf ("D"), juce::AudioChannelSet::mono(), getNoiseSlot (NoiseSlot::d))
{
}

// The new editor is handed to the caller, which owns it from then on, as the processor's
// createEditor contract expects.
juce::AudioProcessorEditor* DenoisePluginA::createEditor()
{
    return new panels::DenoiseEditorA (*this);
}

juce::AudioProcessorEditor* DenoisePluginB::createEditor()
{
    return new panels::DenoiseEditorB (*this);
}

juce::AudioProcessorEditor* DenoisePluginC::createEditor()
{
    return new panels::DenoiseEditorC (*this);
}

juce::AudioProcessorEditor* DenoisePluginD::createEditor()
{
    return new panels::DenoiseEditorD (*this);
}

} // namespace vel::engine
