/*
 * Builds the built-in voice changer as a stereo forwarding processor on the voice-changer slot,
 * and gives it the editor of the slot's component when one is loaded, or none otherwise.
 */
#include "MpPlugin.h"

#include "ComponentSlots.h"

namespace vel::engine
{

MpPlugin::MpPlugin()
    : ForwardingProcessor (juce::CharPointer_UTF8 ("\xe5\x8f\xa6\xe7\xb1\xbb\xe5\x8f\x98\xe5\xa3\xb0"),
                           juce::AudioChannelSet::stereo(), getVoiceChangerSlot())
{
}

juce::AudioProcessorEditor* MpPlugin::createEditor()
{
    if (auto* component = getTarget().getInstance())
        return component->createEditorIfNeeded();
    return nullptr;
}

} // namespace vel::engine
