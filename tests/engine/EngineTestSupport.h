// What the engine's tests share: a scratch installation made the application folder, test signals
// and measures, and a stand-in component that records how it is called.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace vel::enginetest
{

juce::File getBuildBinFolder();

// A fresh application folder with setting/ and vst/, and the component bundles copied from the
// build unless the test leaves them out. Components loaded while it lives are released with it.
class ScratchInstallation
{
public:
    enum Components
    {
        withComponents,
        withoutEqualiser,
        withoutNoiseReducer,
        withoutComponents
    };

    explicit ScratchInstallation (Components components = withComponents);
    ~ScratchInstallation();
    ScratchInstallation (const ScratchInstallation&) = delete;
    ScratchInstallation& operator= (const ScratchInstallation&) = delete;

    juce::File file (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

    // Copies a plug-in bundle from build/bin (e.g. "comps/EQ2.vst3") to a path of the installation.
    juce::File copyFromBuild (const juce::String& builtPath, const juce::String& relativeTarget) const;

private:
    juce::File folder;
};

// Mono speech-like test signal: a 220 Hz buzz with harmonics, gated on and off, over steady noise.
std::vector<float> noisyVoice (double sampleRate, int numSamples, unsigned seed = 1);

double rms (const float* samples, int numSamples);
double maxAbsDifference (const float* a, const float* b, int numSamples);

// Runs the message loop until the condition holds or timeoutMs pass; true when it held.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

// A stereo component stand-in: halves its input and records the block sizes and channel counts it
// was handed.
class RecordingComponent : public juce::AudioPluginInstance
{
public:
    RecordingComponent();

    int largestBlock = 0;
    int calls = 0;
    int smallestChannelCount = 1 << 30;
    int preparedBlockSize = 0;

    void fillInPluginDescription (juce::PluginDescription& d) const override;
    const juce::String getName() const override { return "recording"; }
    void prepareToPlay (double, int blockSize) override { preparedBlockSize = blockSize; }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

} // namespace vel::enginetest
