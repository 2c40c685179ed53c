// The four built-in noise reducers, "降噪A" to "降噪D". Each forwards to its own "VT-DN" instance,
// so a graph can hold all four with four independent settings. The device manager's microphone
// stage runs a DenoisePluginD too: it and any "降噪D" node of the graph share the fourth instance.
#pragma once

#include "ForwardingProcessor.h"

namespace vel::engine
{

class DenoisePluginA : public ForwardingProcessor
{
public:
    DenoisePluginA();
    juce::AudioProcessorEditor* createEditor() override;
};

class DenoisePluginB : public ForwardingProcessor
{
public:
    DenoisePluginB();
    juce::AudioProcessorEditor* createEditor() override;
};

class DenoisePluginC : public ForwardingProcessor
{
public:
    DenoisePluginC();
    juce::AudioProcessorEditor* createEditor() override;
};

class DenoisePluginD : public ForwardingProcessor
{
public:
    DenoisePluginD();
    juce::AudioProcessorEditor* createEditor() override;
};

} // namespace vel::engine
