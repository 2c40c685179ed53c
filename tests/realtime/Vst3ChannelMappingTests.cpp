// The channel mapping every one of our VST3 plug-ins runs per block (JUCE's ClientBufferMapper, in
// juce_VST3Common.h) as this build compiles it: from the patched copy of juce_audio_processors
// (cmake/juce-patches/0001-vst3-client-map-input-buses-by-reference.patch). Installed JUCE 7.0.5
// copies each input bus's mapping, and so allocates, on every block; these cases fail there.
#include "AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The SDK's declarations only (its definitions are in the hosting library), then what the mapping
// needs, in this order.
// clang-format off
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>
// clang-format on

#include <gtest/gtest.h>

namespace vel::realtime
{
namespace
{

class BusesOnly : public juce::AudioProcessor
{
public:
    explicit BusesOnly (const juce::AudioChannelSet& set)
        : AudioProcessor (BusesProperties().withInput ("in", set, true).withOutput ("out", set, true))
    {
    }

    const juce::String getName() const override { return "buses"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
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

} // namespace

TEST (Vst3ChannelMapping, MapsTheHostsBuffersWithoutCallingTheAllocator)
{
    constexpr int frames = 240;
    for (const auto& set : {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()})
    {
        SCOPED_TRACE (set.getDescription().toStdString());
        const int channels = set.size();
        BusesOnly processor (set);

        juce::ClientBufferMapper mapper;
        mapper.updateFromProcessor (processor);
        mapper.updateActiveClientBuses (processor.getBusesLayout());
        mapper.setInputBusHostActive (0, true);
        mapper.setOutputBusHostActive (0, true);
        mapper.prepare (frames);

        // The host's buffers, as a VST3 host passes them: one bus in, one out, each channel its own.
        juce::AudioBuffer<float> hostIn (channels, frames), hostOut (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                hostIn.setSample (ch, i, float (ch + 1) + float (i) / frames);
        Steinberg::Vst::AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = outBus.numChannels = channels;
        inBus.channelBuffers32 = const_cast<float**> (hostIn.getArrayOfWritePointers());
        outBus.channelBuffers32 = const_cast<float**> (hostOut.getArrayOfWritePointers());
        Steinberg::Vst::ProcessData data;
        data.numSamples = frames;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;

        auto& floatData = mapper.getData (juce::detail::Tag<float>{});
        floatData.getMappedBuffer (data, mapper.getInputMap(), mapper.getOutputMap()); // first block sizes things

        for (int block = 0; block < 8; ++block)
        {
            AllocatorCalls calls;
            juce::AudioBuffer<float> mapped;
            {
                AllocationWatch watch;
                mapped = floatData.getMappedBuffer (data, mapper.getInputMap(), mapper.getOutputMap());
                calls = watch.calls();
            }
            EXPECT_EQ (calls.total(), 0u)
                << "block " << block << ": " << calls.allocations << " allocations, " << calls.releases
                << " releases, first from " << describeCodeAddress (calls.firstCaller);
            // The mapping still hands the processor the host's input.
            ASSERT_EQ (mapped.getNumChannels(), channels);
            ASSERT_EQ (mapped.getNumSamples(), frames);
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (mapped.getSample (ch, frames - 1), hostIn.getSample (ch, frames - 1));
        }
    }
}

} // namespace vel::realtime
