/*
 * Wraps three pitch shifters behind the streaming ShifterUnderTest interface so the comparison can
 * drive each one the same way: start once per signal, then process block after block, and read the
 * reported latency when asked. The VoiceShifter wrapper copies each block onto the end of out and
 * shifts it in place there, so out grows by exactly one block per call. The Rubber Band and
 * SoundTouch wrappers feed each block to their library and then drain whatever it has ready
 * through a scratch buffer, so their output per call varies and can be zero at first. makeShifters
 * builds one instance of every configuration in a fixed order.
 */
#include "PitchShifters.h"

#include "VoiceShifter.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace vel::effects::bench
{
namespace
{
class OurShifter final : public ShifterUnderTest
{
public:
    std::string getName() const override { return "VT Pitch VoiceShifter"; }

    void start (double sampleRate, int blockSize, double semitones) override
    {
        shifter.prepare (sampleRate, blockSize, 1);
        shifter.reset();
        // Converts semitones to a frequency ratio as 2^(s/12): +12 gives 2.0, and -7 gives about
        // 0.667.
        ratio = float (std::exp2 (semitones / 12.0));
    }

    void process (const float* samples, int numSamples, std::vector<float>& out) override
    {
        // Keeps an index rather than a pointer, because the insert may reallocate out; the pointer
        // into the new block is formed only after the insert.
        const size_t at = out.size();
        out.insert (out.end(), samples, samples + numSamples);
        float* channels[1] = {out.data() + at};
        shifter.process (channels, 1, numSamples, ratio, 1.0f);
    }

    int getReportedLatency() const override { return shifter.getLatencySamples(); }

private:
    VoiceShifter shifter;
    float ratio = 1.0f;
};

class RubberBandShifter final : public ShifterUnderTest
{
public:
    RubberBandShifter (bool finerEngine, bool keepFormants) : finer (finerEngine), formants (keepFormants) {}

    std::string getName() const override
    {
        return std::string ("Rubber Band ") + (finer ? "R3 (finer)" : "R2 (faster)") +
               (formants ? ", formants kept" : "");
    }

    void start (double sampleRate, int blockSize, double semitones) override
    {
        using RB = RubberBand::RubberBandStretcher;
        // With no worker thread, all the work happens inside process, on the timed thread. The
        // engine and formant flags come from the constructor's pair.
        RB::Options options = RB::OptionProcessRealTime | RB::OptionThreadingNever | RB::OptionPitchHighConsistency |
                              (finer ? RB::OptionEngineFiner : RB::OptionEngineFaster) |
                              (formants ? RB::OptionFormantPreserved : RB::OptionFormantShifted);
        // A time ratio of 1.0 keeps the duration, and the pitch scale is the same 2^(s/12) ratio.
        stretcher = std::make_unique<RB> (size_t (sampleRate), 1, options, 1.0, std::exp2 (semitones / 12.0));
        stretcher->setMaxProcessSize (size_t (blockSize));
        // Scratch holds at least 8192 samples, so a large backlog drains in few chunks. The drain
        // loop caps each retrieve at this size.
        scratch.assign (size_t (std::max (blockSize, 8192)), 0.0f);
    }

    void process (const float* samples, int numSamples, std::vector<float>& out) override
    {
        const float* in[1] = {samples};
        stretcher->process (in, size_t (numSamples), false);
        // Drains everything available after this block, one scratch-sized chunk at a time. While
        // the stretcher is still filling, nothing may be available.
        for (int available = stretcher->available(); available > 0; available = stretcher->available())
        {
            float* chunk[1] = {scratch.data()};
            const size_t got = stretcher->retrieve (chunk, std::min (size_t (available), scratch.size()));
            out.insert (out.end(), scratch.data(), scratch.data() + got);
        }
    }

    int getReportedLatency() const override { return int (stretcher->getLatency()); }

private:
    bool finer, formants;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::vector<float> scratch;
};

class SoundTouchShifter final : public ShifterUnderTest
{
public:
    std::string getName() const override { return "SoundTouch"; }

    void start (double sampleRate, int blockSize, double semitones) override
    {
        touch = std::make_unique<soundtouch::SoundTouch>();
        touch->setSampleRate (unsigned (sampleRate));
        touch->setChannels (1);
        touch->setPitchSemiTones (semitones);
        scratch.assign (size_t (std::max (blockSize, 8192)), 0.0f);
    }

    void process (const float* samples, int numSamples, std::vector<float>& out) override
    {
        touch->putSamples (samples, unsigned (numSamples));
        // receiveSamples returns how many samples it wrote, so the loop ends once it returns 0.
        while (const unsigned got = touch->receiveSamples (scratch.data(), unsigned (scratch.size())))
            out.insert (out.end(), scratch.data(), scratch.data() + got);
    }

    int getReportedLatency() const override { return touch->getSetting (SETTING_INITIAL_LATENCY); }

private:
    std::unique_ptr<soundtouch::SoundTouch> touch;
    std::vector<float> scratch;
};
} // namespace

std::vector<std::unique_ptr<ShifterUnderTest>> makeShifters()
{
    std::vector<std::unique_ptr<ShifterUnderTest>> shifters;
    shifters.push_back (std::make_unique<OurShifter>());
    // Four Rubber Band entries: the faster engine and then the finer one, each first with formants
    // shifted and then with formants kept.
    for (bool finer : {false, true})
        for (bool formants : {false, true})
            shifters.push_back (std::make_unique<RubberBandShifter> (finer, formants));
    shifters.push_back (std::make_unique<SoundTouchShifter>());
    return shifters;
}

} // namespace vel::effects::bench
