// The base of every voice-effect plug-in: host parameters built from the effect's parameter table,
// mono and stereo layouts with as many outputs as inputs, saved state through EffectState, latency
// reported to the host, and the generic editor. A processor supplies its signal path through the
// three effect hooks and reads its parameters with getParameterValue.
//
// An effect whose delay depends on a setting (settingsLatency) keeps the host told: at prepare, when
// a saved state is applied (a host sets it after preparing), and, for changes the host makes on the
// audio thread, from a timer on the message thread, because telling the host takes locks that the
// audio thread must not wait for.
#pragma once

#include "EffectParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vel::effects
{

class VoiceEffectProcessor : public juce::AudioProcessor
{
public:
    explicit VoiceEffectProcessor (const EffectDescription& description);
    ~VoiceEffectProcessor() override;

    const EffectDescription& getDescription() const noexcept { return description; }

    // The plain value (in the table's unit, or the index of a choice) of parameter index. Reads
    // the host parameter's atomic storage, so the audio thread may call it at any time.
    float getParameterValue (int index) const noexcept;
    juce::RangedAudioParameter& getEffectParameter (int index) const noexcept { return *parameters[size_t (index)]; }
    int getNumEffectParameters() const noexcept { return int (parameters.size()); }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) final;
    void releaseResources() final;
    void reset() final;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) final;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return description.name; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Something live for the editor to show under the controls (a meter, a pitch display), or
    // nothing. Called on the message thread whenever an editor opens.
    virtual std::unique_ptr<juce::Component> createEditorExtras() { return {}; }

protected:
    // Called while the host holds processing: allocate here, for at most maximumBlockSize frames
    // and numChannels channels, and return the latency in samples at this rate.
    virtual int prepareEffect (double sampleRate, int maximumBlockSize, int numChannels) = 0;
    // Forget the signal's history (delay lines, envelopes) without changing settings.
    virtual void resetEffect() = 0;
    // The audio callback: in place, no allocation, no lock, no wait.
    virtual void processEffect (float* const* channels, int numChannels, int numSamples) = 0;
    // For an effect whose delay depends on its settings: the latency in samples at sampleRate that
    // the parameters' current values give. Called on message threads while the audio thread
    // runs, so it reads the parameters only. Nothing means the latency prepareEffect returns holds.
    virtual std::optional<int> settingsLatency (double) const { return std::nullopt; }

private:
    // Tells the host the latency the settings give, if it changed. Never on the audio thread.
    void reportSettingsLatency();

    struct LatencyWatch : juce::Timer
    {
        explicit LatencyWatch (VoiceEffectProcessor& p) : processor (p) {}
        void timerCallback() override { processor.reportSettingsLatency(); }
        VoiceEffectProcessor& processor;
    };

    const EffectDescription& description;
    std::vector<juce::RangedAudioParameter*> parameters;
    int preparedBlockSize = 0;
    std::atomic<double> preparedRate{0.0};
    std::mutex latencyReport; // the host's thread and the plug-in's message thread both report
    LatencyWatch latencyWatch{*this};
    bool latencyWatched = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceEffectProcessor)
};

} // namespace vel::effects
