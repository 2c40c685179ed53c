/*
 * Gives the engine tests a throwaway installation folder holding copies of the built bundles, a
 * seeded noisy voice signal with level measures, a message-loop wait and a stereo component that
 * records how it is called. ScratchInstallation points the application folder at its copy when it
 * is built. When it is destroyed, it releases the components, points the application folder away
 * and deletes the folder.
 */
#include "EngineTestSupport.h"

#include "AppFolder.h"
#include "ComponentSlots.h"

#include <cmath>
#include <random>

namespace vel::enginetest
{

juce::File getBuildBinFolder()
{
    return juce::File (VEL_BIN_DIR);
}

namespace
{
// The hosting framework keeps every plug-in library it opened for the life of the process, by
// path; a folder name used twice would hand a later test the library an earlier one loaded.
juce::File freshFolder()
{
    static int made = 0;
    // The name joins the current time with a counter, so two installations made in the same
    // millisecond still differ.
    const auto name = "velengine-test-" + juce::String (juce::Time::currentTimeMillis()) + "-" + juce::String (++made);
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {});
}
} // namespace

ScratchInstallation::ScratchInstallation (Components components) : folder (freshFolder())
{
    folder.getChildFile ("setting").createDirectory();
    folder.getChildFile ("vst").createDirectory();
    folder.getChildFile ("comps").createDirectory();

    const auto comps = getBuildBinFolder().getChildFile ("comps");
    // The Components value chooses which of the two built bundles to copy; withoutComponents
    // copies neither but still creates the empty folders.
    if (components == withComponents || components == withoutNoiseReducer)
        comps.getChildFile ("EQ2.vst3").copyDirectoryTo (folder.getChildFile ("comps/EQ2.vst3"));
    if (components == withComponents || components == withoutEqualiser)
        comps.getChildFile ("RX 6 Voice De-noise.vst3")
            .copyDirectoryTo (folder.getChildFile ("comps/RX 6 Voice De-noise.vst3"));

    ui::useAppFolder (folder);
}

ScratchInstallation::~ScratchInstallation()
{
    // The components are released before the folder they were loaded from is deleted.
    engine::releaseComponents();
    ui::useAppFolder ({});
    folder.deleteRecursively();
}

juce::File ScratchInstallation::copyFromBuild (const juce::String& builtPath, const juce::String& relativeTarget) const
{
    const auto target = file (relativeTarget);
    target.getParentDirectory().createDirectory();
    getBuildBinFolder().getChildFile (builtPath).copyDirectoryTo (target);
    return target;
}

std::vector<float> noisyVoice (double sampleRate, int numSamples, unsigned seed)
{
    std::vector<float> out ((size_t) numSamples);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.02f);
    for (int i = 0; i < numSamples; ++i)
    {
        // Voiced for 0.35 s of each 0.6 s: eight harmonics of 220 Hz at amplitude 1/h, scaled by
        // 0.15 so the peak is at most 0.15 × 2.718 ≈ 0.41. Gaussian noise with deviation 0.02 runs
        // throughout, and the same seed gives the same signal.
        const double t = i / sampleRate;
        const bool voiced = std::fmod (t, 0.6) < 0.35;
        double voice = 0.0;
        for (int h = 1; h <= 8; ++h)
            voice += std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * h * t) / h;
        out[(size_t) i] = (float) (voiced ? 0.15 * voice : 0.0) + noise (rng);
    }
    return out;
}

double rms (const float* samples, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * samples[i];
    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

double maxAbsDifference (const float* a, const float* b, int numSamples)
{
    double worst = 0.0;
    for (int i = 0; i < numSamples; ++i)
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));
    return worst;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // Same loop as runMessagesUntil, but timed with the millisecond counter and run in 10 ms
    // slices.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

RecordingComponent::RecordingComponent()
    : juce::AudioPluginInstance (BusesProperties()
                                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

void RecordingComponent::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    d.pluginFormatName = "Test";
    d.numInputChannels = d.numOutputChannels = 2;
}

void RecordingComponent::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    ++calls;
    largestBlock = std::max (largestBlock, buffer.getNumSamples());
    smallestChannelCount = std::min (smallestChannelCount, buffer.getNumChannels());
    // Halving every sample lets a test see that each sample went through exactly once.
    buffer.applyGain (0.5f);
}

} // namespace vel::enginetest
