// The process-wide component slots: the "VT-MP" equaliser, four "VT-DN" noise reducers and the
// voice-changer slot, which nothing fills. The application loads them once at start-up and
// releases them at shut-down; the device manager, the built-in processors and the panels borrow
// them for the whole run in between.
//
// The components are the VST3 bundles in the installation's comps/ folder. An instance is made
// from the description the bundle reports itself: the hosting framework refuses a VST3 description
// filled in by hand. The descriptions the slots show carry the names the application knows them by.
#pragma once

#include "ComponentSlot.h"

namespace vel::engine
{

enum class NoiseSlot
{
    a,
    b,
    c,
    d
};

ComponentSlot& getEqualiserSlot();
ComponentSlot& getNoiseSlot (NoiseSlot which);
ComponentSlot& getVoiceChangerSlot();

// The bundles, in the installation's comps/ folder.
juce::File getEqualiserBundle();
juce::File getNoiseReducerBundle();

// Fills the equaliser slot, then noise slots A to D, each prepared for 44100 Hz and 512-sample
// blocks. A component that cannot be loaded leaves its slots empty; its users treat it as absent.
// Message thread. The text says what failed, for the debugger output; empty when all loaded.
juce::String loadComponents();

// Empties the noise slots, the voice-changer slot, then the equaliser slot. Message thread.
void releaseComponents();

// Prepares the equaliser for a new device rate, at the components' 512-sample blocks.
void prepareEqualiser (double sampleRate);

// The microphone noise reducer's strength as the volume page sets it, 0 to 100 percent: both the
// threshold (parameter 6) and the strength (parameter 7) of noise slot D become percent / 100 * 0.8.
void setDenoiseStrength (int percent);

// The strength (parameter 7) of noise slot D, as its editor sets it.
void setDenoiseParameter (float value);

// Parameter indices of "VT-DN" that the application drives.
constexpr int denoiseThresholdParameter = 6;
constexpr int denoiseStrengthParameter = 7;

} // namespace vel::engine
