/*
 * Connects the dynamics parameter table to VoiceDynamics. prepareEffect prepares the engine,
 * pushes the current settings and returns the latency it reports. processEffect reads every
 * parameter again before each chunk, so a knob change reaches the engine at the next block
 * boundary.
 */
#include "DynamicsProcessor.h"

#include "DynamicsParameters.h"

namespace vel::effects
{

DynamicsProcessor::DynamicsProcessor() : VoiceEffectProcessor (dynamicsEffect) {}

// Each field is read in plain units through the base's atomic parameter reads, which is why it can
// run on the audio thread.
DynamicsSettings DynamicsProcessor::readSettings() const noexcept
{
    using namespace dynamics;
    DynamicsSettings s;
    s.gateThresholdDb = getParameterValue (gateThreshold);
    s.gateRangeDb = getParameterValue (gateRange);
    s.gateAttackMs = getParameterValue (gateAttack);
    s.gateHoldMs = getParameterValue (gateHold);
    s.gateReleaseMs = getParameterValue (gateRelease);
    s.thresholdDb = getParameterValue (threshold);
    s.ratio = getParameterValue (ratio);
    s.kneeDb = getParameterValue (knee);
    s.attackMs = getParameterValue (attack);
    s.releaseMs = getParameterValue (release);
    s.makeupDb = getParameterValue (makeup);
    // The toggle's stored 0 or 1 is turned into a bool at the 0.5 midpoint.
    s.autoMakeup = getParameterValue (autoMakeup) >= 0.5f;
    s.ceilingDb = getParameterValue (ceiling);
    s.limiterReleaseMs = getParameterValue (limiterRelease);
    s.outputDb = getParameterValue (output);
    return s;
}

int DynamicsProcessor::prepareEffect (double sampleRate, int, int)
{
    const int latency = dynamics.prepare (sampleRate);
    // Settings are pushed right after prepare so that the state the engine starts from matches the
    // parameters.
    dynamics.setSettings (readSettings());
    return latency;
}

void DynamicsProcessor::resetEffect()
{
    dynamics.reset();
}

void DynamicsProcessor::processEffect (float* const* channels, int numChannels, int numSamples)
{
    dynamics.setSettings (readSettings());
    dynamics.process (channels, numChannels, numSamples);
}

} // namespace vel::effects

// The JUCE plug-in entry point; the host takes ownership of the returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vel::effects::DynamicsProcessor();
}
