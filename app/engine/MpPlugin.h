// "另类变声", the built-in voice changer. It forwards to the voice-changer slot, which the
// application never fills, so today it passes audio through unchanged and has no editor window.
#pragma once

#include "ForwardingProcessor.h"

namespace vel::engine
{

class MpPlugin : public ForwardingProcessor
{
public:
    MpPlugin();

    // The component's own editor when one is loaded; otherwise none.
    juce::AudioProcessorEditor* createEditor() override;
};

} // namespace vel::engine
