// The component slots: loading and releasing the bundles, the four separate noise reducers, the
// parameters the panels drive, and the path that hands mono and long blocks to stereo components
// prepared for 512 samples.
#include "AllocationCounter.h"
#include "ComponentSlots.h"
#include "DenoisePlugins.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace vel::enginetest
{

using engine::getEqualiserSlot;
using engine::getNoiseSlot;
using engine::getVoiceChangerSlot;
using engine::NoiseSlot;

namespace
{
// Every noise reducer slot; the load and release checks walk all four and expect four distinct
// instances.
constexpr std::array allNoiseSlots{NoiseSlot::a, NoiseSlot::b, NoiseSlot::c, NoiseSlot::d};

// Reads through the slot rather than the instance, so an empty slot or a missing index gives -1,
// outside a normalised parameter's 0 to 1 range, and the comparisons below then fail instead of
// crashing.
float parameterValue (engine::ComponentSlot& slot, int index)
{
    auto* parameter = slot.getParameter (index);
    return parameter != nullptr ? parameter->getValue() : -1.0f;
}

// Runs a mono signal through a slot in blocks of blockSize, as 1-channel or 2-channel buffers (the
// second channel silent); returns the first channel.
std::vector<float> runThroughSlot (engine::ComponentSlot& slot, const std::vector<float>& signal, int blockSize,
                                   int numChannels)
{
    // The output is as long as the input, but the last block may be shorter: 1000 samples in
    // blocks of 240 give four full blocks and one of 40.
    std::vector<float> out (signal.size());
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, signal.size() - start);
        // Resizes to this block's length while keeping the allocation, and clear() leaves every
        // channel past the first silent before the signal goes into channel 0.
        buffer.setSize (numChannels, n, false, false, true);
        buffer.clear();
        buffer.copyFrom (0, 0, signal.data() + start, n);
        slot.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (long) start);
    }
    return out;
}

// RMS over the pauses of noisyVoice (the last 0.25 s of every 0.6 s), after the first second.
double pauseLevel (const std::vector<float>& signal, double sampleRate)
{
    double sum = 0.0;
    long count = 0;
    for (size_t i = (size_t) sampleRate; i < signal.size(); ++i)
    {
        // noisyVoice is voiced while the phase within each 0.6 s period is below 0.35, so the
        // window 0.38 to 0.58 sits inside the pause with a margin on both sides; starting at
        // sample sampleRate skips the first second (44100 samples at 44.1 kHz).
        const double phase = std::fmod ((double) i / sampleRate, 0.6);
        if (phase > 0.38 && phase < 0.58)
        {
            sum += (double) signal[i] * signal[i];
            ++count;
        }
    }
    // A signal of one second or less has no pause samples and gives 0.
    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}
} // namespace

//==============================================================================
// Loading and releasing

TEST (ComponentSlots, LoadFillsTheEqualiserAndFourSeparateNoiseReducers)
{
    // The scratch installation copies the bundles into a fresh temporary folder and points the
    // application there; its destructor releases the components, so each test starts with empty
    // slots.
    ScratchInstallation installation;
    EXPECT_EQ (engine::loadComponents(), juce::String());

    ASSERT_TRUE (getEqualiserSlot().isLoaded());
    EXPECT_EQ (getEqualiserSlot().getInstance()->getName(), "VT-MP");

    std::set<juce::AudioPluginInstance*> instances;
    for (auto which : allNoiseSlots)
    {
        auto& slot = getNoiseSlot (which);
        ASSERT_TRUE (slot.isLoaded());
        EXPECT_EQ (slot.getInstance()->getName(), "VT-DN");
        // Loading prepares every noise reducer at 44100 Hz with 512-sample blocks, before any
        // device has set a rate.
        EXPECT_EQ (slot.getInstance()->getSampleRate(), 44100.0);
        EXPECT_EQ (slot.getInstance()->getBlockSize(), 512);
        instances.insert (slot.getInstance());
    }
    // Four distinct pointers show that each slot holds its own instance.
    EXPECT_EQ (instances.size(), 4u);
    EXPECT_FALSE (getVoiceChangerSlot().isLoaded());

    // Four instances mean four settings: a change to one leaves the others.
    const float before = parameterValue (getNoiseSlot (NoiseSlot::b), engine::denoiseStrengthParameter);
    // Slot B's strength was read before slot A changed, so an equal value afterwards shows that
    // the instances keep separate parameter state.
    getNoiseSlot (NoiseSlot::a).setParameterValue (engine::denoiseStrengthParameter, 0.1f);
    EXPECT_NEAR (parameterValue (getNoiseSlot (NoiseSlot::a), engine::denoiseStrengthParameter), 0.1f, 1e-4);
    EXPECT_EQ (parameterValue (getNoiseSlot (NoiseSlot::b), engine::denoiseStrengthParameter), before);

    engine::releaseComponents();
    EXPECT_FALSE (getEqualiserSlot().isLoaded());
    for (auto which : allNoiseSlots)
        EXPECT_FALSE (getNoiseSlot (which).isLoaded());
}

TEST (ComponentSlots, DescriptionsShowTheNamesTheApplicationKnows)
{
    ScratchInstallation installation;
    engine::loadComponents();

    struct Expected
    {
        engine::ComponentSlot* slot;
        const char* name;
        int uid;
        juce::File bundle;
    };
    // The equaliser and one noise reducer are checked field by field against the description their
    // slot shows, including the bundle file it came from.
    for (const auto& e : {Expected{&getEqualiserSlot(), "VT-MP", 0x78938729, engine::getEqualiserBundle()},
                          Expected{&getNoiseSlot (NoiseSlot::c), "VT-DN", 0x78938712, engine::getNoiseReducerBundle()}})
    {
        const auto& d = e.slot->getShownDescription();
        EXPECT_EQ (d.name, e.name);
        EXPECT_EQ (d.category, "dn");
        EXPECT_EQ (d.manufacturerName, "VT");
        EXPECT_EQ (d.version, "1.0");
        EXPECT_EQ (d.uniqueId, e.uid);
        EXPECT_EQ (d.numInputChannels, 2);
        EXPECT_EQ (d.numOutputChannels, 2);
        EXPECT_EQ (juce::File (d.fileOrIdentifier), e.bundle);
        // The bundle must sit under the scratch installation's comps folder, so the slot was
        // loaded from this test's copy and not from the build folder.
        EXPECT_TRUE (e.bundle.isAChildOf (installation.file ("comps")));
    }
}

TEST (ComponentSlots, AMissingOrBrokenBundleLeavesItsSlotsEmptyAndSaysWhy)
{
    struct Case
    {
        const char* what;
        ScratchInstallation::Components components;
        bool breakEqualiser;
        bool equaliserLoaded;
        bool noiseLoaded;
        std::vector<const char*> errorMentions;
    };
    // Each case sets which bundles the installation gets, whether the equaliser library is
    // replaced by garbage, which slots must load and the words the error text must contain. A
    // missing noise reducer leaves all four reducer slots empty together.
    const Case cases[] = {
        {"no equaliser", ScratchInstallation::withoutEqualiser, false, false, true, {"VT-MP", "EQ2.vst3", "missing"}},
        {"no noise reducer",
         ScratchInstallation::withoutNoiseReducer,
         false,
         true,
         false,
         {"VT-DN", "De-noise", "missing"}},
        {"no components", ScratchInstallation::withoutComponents, false, false, false, {"VT-MP", "VT-DN"}},
        {"a bundle holding garbage", ScratchInstallation::withoutEqualiser, true, false, true, {"VT-MP", "EQ2.vst3"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new installation per case means a new folder, so no case reuses a library that an
        // earlier case loaded.
        ScratchInstallation installation (c.components);
        if (c.breakEqualiser)
        {
            // The garbage case starts without the equaliser, then writes a text file where its
            // shared library belongs. The bundle folder exists but cannot load, and the error must
            // still name VT-MP and EQ2.vst3.
            auto library = installation.file ("comps/EQ2.vst3/Contents/x86_64-linux/EQ2.so");
            library.getParentDirectory().createDirectory();
            library.replaceWithText ("not a shared library");
        }

        // loadComponents reports failures as text, and the slots that did load stay loaded.
        const auto error = engine::loadComponents();
        EXPECT_EQ (getEqualiserSlot().isLoaded(), c.equaliserLoaded);
        for (auto which : allNoiseSlots)
            EXPECT_EQ (getNoiseSlot (which).isLoaded(), c.noiseLoaded);
        for (const auto* mention : c.errorMentions)
            EXPECT_TRUE (error.contains (mention)) << error;

        // Everything that borrows an empty slot works without it.
        engine::prepareEqualiser (48000.0);
        // The engine's setters and the slot's processBlock run here against empty slots and must
        // return normally.
        engine::setDenoiseStrength (50);
        engine::setDenoiseParameter (0.5f);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        buffer.clear();
        buffer.setSample (0, 10, 0.5f);
        getEqualiserSlot().processBlock (buffer, midi);
        // A loaded equaliser may change the impulse, so the pass-through check applies only when
        // the slot is empty: sample 10 must still hold 0.5.
        if (!c.equaliserLoaded)
        {
            EXPECT_EQ (buffer.getSample (0, 10), 0.5f);
        }
    }
}

TEST (ComponentSlots, PrepareEqualiserSetsTheDeviceRateAt512Samples)
{
    ScratchInstallation installation;
    engine::loadComponents();
    // Only the rate follows the device; the block size stays at the 512 samples that the slots are
    // prepared for.
    engine::prepareEqualiser (48000.0);
    EXPECT_EQ (getEqualiserSlot().getInstance()->getSampleRate(), 48000.0);
    EXPECT_EQ (getEqualiserSlot().getInstance()->getBlockSize(), 512);
}

//==============================================================================
// The noise reducer's parameters

TEST (ComponentSlots, DenoiseStrengthWritesThresholdAndStrengthOfTheFourthReducerOnly)
{
    ScratchInstallation installation;
    engine::loadComponents();
    // Slot A's threshold is kept to show that setDenoiseStrength touches slot D only.
    const float untouched = parameterValue (getNoiseSlot (NoiseSlot::a), engine::denoiseThresholdParameter);

    // Percent maps linearly onto 0 to 0.8 and is clamped: 50 gives 50 / 100 × 0.8 = 0.4 and 25
    // gives 0.2, while 130 is held at 0.8 and -10 at 0.
    const std::pair<int, float> cases[] = {{100, 0.8f}, {0, 0.0f}, {50, 0.4f}, {25, 0.2f}, {130, 0.8f}, {-10, 0.0f}};
    for (const auto& [percent, expected] : cases)
    {
        SCOPED_TRACE (percent);
        engine::setDenoiseStrength (percent);
        EXPECT_NEAR (parameterValue (getNoiseSlot (NoiseSlot::d), engine::denoiseThresholdParameter), expected, 1e-4);
        EXPECT_NEAR (parameterValue (getNoiseSlot (NoiseSlot::d), engine::denoiseStrengthParameter), expected, 1e-4);
        EXPECT_EQ (parameterValue (getNoiseSlot (NoiseSlot::a), engine::denoiseThresholdParameter), untouched);
    }

    // setDenoiseParameter writes the strength alone. Afterwards strength is 0.3, and the threshold
    // stays where the last setDenoiseStrength call (-10, so 0) left it.
    const float threshold = parameterValue (getNoiseSlot (NoiseSlot::d), engine::denoiseThresholdParameter);
    engine::setDenoiseParameter (0.3f);
    EXPECT_NEAR (parameterValue (getNoiseSlot (NoiseSlot::d), engine::denoiseStrengthParameter), 0.3f, 1e-4);
    EXPECT_EQ (parameterValue (getNoiseSlot (NoiseSlot::d), engine::denoiseThresholdParameter), threshold);
}

TEST (ComponentSlots, DenoiseStrengthReachesTheComponentsSound)
{
    ScratchInstallation installation;
    engine::loadComponents();
    constexpr double rate = 44100.0;
    // Four seconds of seeded voice with noise; pauseLevel skips the first second and measures the
    // pauses of the last three.
    const auto signal = noisyVoice (rate, (int) rate * 4);

    // Slot D at full strength against slot C left with both controls at zero.
    engine::setDenoiseStrength (100);
    // Slot C is set by hand because setDenoiseStrength writes only slot D.
    getNoiseSlot (NoiseSlot::c).setParameterValue (engine::denoiseThresholdParameter, 0.0f);
    getNoiseSlot (NoiseSlot::c).setParameterValue (engine::denoiseStrengthParameter, 0.0f);

    // Both runs take the same mono signal in 240-sample blocks, so only the slot settings differ.
    const auto strong = runThroughSlot (getNoiseSlot (NoiseSlot::d), signal, 240, 1);
    const auto weak = runThroughSlot (getNoiseSlot (NoiseSlot::c), signal, 240, 1);

    const double strongPause = pauseLevel (strong, rate);
    const double weakPause = pauseLevel (weak, rate);
    // The weak slot must keep some noise in its pauses, or the halving check would prove nothing;
    // full strength must leave less than half of it.
    EXPECT_GT (weakPause, 0.0);
    EXPECT_LT (strongPause, weakPause * 0.5) << "strong " << strongPause << " weak " << weakPause;
}

//==============================================================================
// Mono and long blocks into a stereo component

TEST (ComponentSlots, MonoBlocksSoundAsTheLeftChannelOfAStereoBlock)
{
    ScratchInstallation installation;
    engine::loadComponents();
    constexpr double rate = 44100.0;
    const auto signal = noisyVoice (rate, (int) rate * 3, 7);

    // Slots A and B hold fresh instances with the same settings.
    const auto mono = runThroughSlot (getNoiseSlot (NoiseSlot::a), signal, 240, 1);
    // Slot B gets the same signal as a 2-channel buffer with a silent right channel; its left
    // output must match slot A's mono output to within 1e-6.
    const auto stereo = runThroughSlot (getNoiseSlot (NoiseSlot::b), signal, 240, 2);

    // Keeping over 30 % of the input's RMS rules out two silent outputs agreeing trivially.
    EXPECT_GT (rms (mono.data(), (int) mono.size()), 0.3 * rms (signal.data(), (int) signal.size()));
    EXPECT_LT (maxAbsDifference (mono.data(), stereo.data(), (int) mono.size()), 1e-6);
}

TEST (ComponentSlots, BlocksLongerThanPreparedAreSplitAndSoundTheSame)
{
    ScratchInstallation installation;
    engine::loadComponents();
    constexpr double rate = 44100.0;
    const auto signal = noisyVoice (rate, (int) rate * 3, 11);

    // The same signal is split three ways: 256 samples fit the 512 prepared, 4096 needs at least
    // eight pieces, and 1500 stereo leaves a remainder. Each must match the short-block result to
    // within 1e-6.
    const auto shortBlocks = runThroughSlot (getNoiseSlot (NoiseSlot::a), signal, 256, 1);
    const auto longBlocks = runThroughSlot (getNoiseSlot (NoiseSlot::b), signal, 4096, 1);
    const auto longStereo = runThroughSlot (getNoiseSlot (NoiseSlot::c), signal, 1500, 2);

    EXPECT_GT (rms (longBlocks.data(), (int) longBlocks.size()), 0.3 * rms (signal.data(), (int) signal.size()));
    EXPECT_LT (maxAbsDifference (shortBlocks.data(), longBlocks.data(), (int) signal.size()), 1e-6);
    EXPECT_LT (maxAbsDifference (shortBlocks.data(), longStereo.data(), (int) signal.size()), 1e-6);
}

TEST (ComponentSlot, HandsTheComponentWholeStereoPiecesNoLongerThanPrepared)
{
    struct Case
    {
        int channels;
        int blockSize;
        int prepared;
    };
    // The cases cover a block one sample over the prepared size, a small prepared size, a third
    // channel, a prepared size of 4096 and a single sample.
    const Case cases[] = {{1, 240, 512}, {1, 2048, 512}, {1, 513, 512},  {2, 1000, 512},
                          {2, 100, 64},  {3, 700, 512},  {2, 512, 4096}, {1, 1, 512}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.blockSize) + " samples, prepared " +
                      juce::String (c.prepared));
        // Each case gets a fresh slot, prepared directly with the case's size, holding a component
        // that records its largest block and fewest channels and halves every sample.
        engine::ComponentSlot slot;
        auto component = std::make_unique<RecordingComponent>();
        auto* recording = component.get();
        slot.setInstance (std::move (component));
        slot.prepareToPlay (48000.0, c.prepared);

        juce::AudioBuffer<float> buffer (c.channels, c.blockSize);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
                buffer.setSample (ch, i, 1.0f + (float) ch);
        juce::MidiBuffer midi;

        {
            // Even this first call on a fresh slot must reach no allocator while it splits and
            // widens the block.
            realtime::AllocationWatch watch;
            slot.processBlock (buffer, midi);
            EXPECT_EQ (watch.calls().total(), 0u);
        }

        // No piece may exceed the smaller of the prepared size and the slot's own maximum; with
        // 4096 prepared, the maximum is the limit.
        EXPECT_LE (recording->largestBlock, std::min (c.prepared, engine::ComponentSlot::maxBlockSize));
        // No call gave the component fewer than two channels, so mono blocks are widened to stereo
        // before it sees them.
        EXPECT_EQ (recording->smallestChannelCount, 2);
        // Every sample of the component's channels went through once; a third channel is not its.
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Channels 0 and 1 hold 1 and 2 and must read 0.5 and 1 after exactly one halving, so
            // pieces neither overlap nor skip samples. Channel 2 holds 3 and must stay 3, because
            // only two channels reach the component.
            const float expected = ch < 2 ? 0.5f * (1.0f + (float) ch) : 1.0f + (float) ch;
            for (int i = 0; i < c.blockSize; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
        }
    }
}

TEST (ComponentSlots, TheAudioPathCallsNoAllocatorOnceWarm)
{
    ScratchInstallation installation;
    engine::loadComponents();
    // A graph node prepared at 48 kHz with 480-sample blocks runs alongside the slots.
    engine::DenoisePluginB node;
    node.prepareToPlay (48000.0, 480);

    struct Case
    {
        const char* what;
        std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)> process;
        int channels;
        int blockSize;
    };
    // The 2048 mono and 1200 stereo cases exceed 512, so the slot must split them without
    // allocating.
    const Case cases[] = {
        {"microphone reducer, mono", [] (auto& b, auto& m) { getNoiseSlot (NoiseSlot::d).processBlock (b, m); }, 1,
         240},
        {"reducer, mono blocks split", [] (auto& b, auto& m) { getNoiseSlot (NoiseSlot::a).processBlock (b, m); }, 1,
         2048},
        {"equaliser, stereo", [] (auto& b, auto& m) { getEqualiserSlot().processBlock (b, m); }, 2, 240},
        {"equaliser, stereo blocks split", [] (auto& b, auto& m) { getEqualiserSlot().processBlock (b, m); }, 2, 1200},
        {"graph node", [&node] (auto& b, auto& m) { node.processBlock (b, m); }, 1, 480},
    };

    const auto signal = noisyVoice (48000.0, 4096, 5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioBuffer<float> buffer (c.channels, c.blockSize);
        juce::MidiBuffer midi;
        // Every block is refilled from the start of the same signal; no block size here exceeds
        // its 4096 samples.
        auto fill = [&]
        {
            for (int ch = 0; ch < c.channels; ++ch)
                buffer.copyFrom (ch, 0, signal.data(), std::min (c.blockSize, (int) signal.size()));
        };

        // Twenty unwatched blocks let the components do any first-use work before the fifty
        // watched blocks are counted.
        for (int warmUp = 0; warmUp < 20; ++warmUp)
        {
            fill();
            c.process (buffer, midi);
        }

        realtime::AllocationWatch watch;
        for (int block = 0; block < 50; ++block)
        {
            fill();
            c.process (buffer, midi);
        }
        const auto calls = watch.calls();
        // firstCaller gives the address of the first allocating call, so a failure shows where it
        // came from.
        EXPECT_EQ (calls.total(), 0u) << "first from " << realtime::describeCodeAddress (calls.firstCaller);
    }
}

TEST (ComponentSlot, EmptyOrUnpreparedSlotPassesAudioUnchanged)
{
    // One slot has no instance and one has an instance that never had prepareToPlay; both must
    // leave the ramp untouched and report empty state.
    engine::ComponentSlot empty;
    engine::ComponentSlot unprepared;
    unprepared.setInstance (std::make_unique<RecordingComponent>());

    for (auto* slot : {&empty, &unprepared})
    {
        juce::AudioBuffer<float> buffer (1, 300);
        for (int i = 0; i < 300; ++i)
            buffer.setSample (0, i, (float) i / 300.0f);
        juce::MidiBuffer midi;
        slot->processBlock (buffer, midi);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (buffer.getSample (0, i), (float) i / 300.0f);

        juce::MemoryBlock state;
        slot->getStateInformation (state);
        EXPECT_EQ (state.getSize(), 0u);
    }
    // An empty slot has no parameters: lookup gives null, and setting index 7 reports failure.
    EXPECT_EQ (empty.getParameter (0), nullptr);
    EXPECT_FALSE (empty.setParameterValue (7, 0.5f));
}

} // namespace vel::enginetest
