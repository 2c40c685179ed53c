/*
 * Runs the voice filters and then the saturator. Cut-offs and gains glide, and process walks each
 * block in redesignStride chunks: any value still gliding is advanced over the chunk and its
 * filter redesigned before the chunk is filtered. The high-pass, the low-pass and the telephone
 * band each have a switch. The switch's amount crossfades the filter in or out, its state is
 * cleared whenever it starts from stopped, and processSpan stops it when the fade ends at zero.
 * prepare designs the fixed telephone cascades and clears settingsApplied, so the first
 * setSettings snaps everything.
 */
#include "VoiceTone.h"

#include "ToneParameters.h"

#include <algorithm>
#include <cmath>

namespace vel::effects
{
namespace
{
// The telephone cascades each ripple between 0 and +ripple dB; this centres the pass band on 0 dB.
const float bandMakeup = float (std::pow (10.0, -VoiceTone::telephoneRippleDb / 20.0));

// Stopping is left to processSpan, which waits for the fade to reach zero.
void startOrStop (ParameterGlide& amount, bool& running, float target, Biquad* filters, int count) noexcept
{
    amount.setTarget (target);
    if (target > 0.0f && !running)
    {
        for (int i = 0; i < count; ++i)
            filters[i].reset();
        running = true;
    }
}
} // namespace

int VoiceTone::prepare (double rate)
{
    sampleRate = rate;
    for (auto* glide : {&highPassOctave, &lowPassOctave, &lowShelfDb, &presenceDb, &airDb, &outputDb,
                        &highPassSwitch.amount, &lowPassSwitch.amount, &bandSwitch.amount})
        glide->prepare (rate, glideSeconds);

    // Each channel's band chain runs the high-pass sections first, then the low-pass sections,
    // designed once per sample rate since their edges are fixed.
    const auto low = designChebyshevHighPass (telephoneLowHz, telephoneRippleDb, rate);
    const auto high = designChebyshevLowPass (telephoneHighHz, telephoneRippleDb, rate);
    for (auto& chain : band)
        for (int k = 0; k < chebyshevSections; ++k)
        {
            chain[size_t (k)].c = low[size_t (k)];
            chain[size_t (chebyshevSections + k)].c = high[size_t (k)];
        }

    saturator.prepare (rate);
    // The next setSettings snaps rather than glides, and reset below snaps the current targets and
    // redesigns every filter at the new rate.
    settingsApplied = false;
    reset();
    return getLatencySamples();
}

void VoiceTone::reset()
{
    for (int c = 0; c < maxChannels; ++c)
    {
        for (auto* f : {&highPass[c], &lowPass[c], &lowShelf[c], &presence[c], &air[c]})
            f->reset();
        for (auto& f : band[c])
            f.reset();
    }
    // Runs after the filter states are cleared, so each filter restarts with its target
    // coefficients.
    snapAll();
    saturator.reset();
}

void VoiceTone::snapAll() noexcept
{
    for (auto* glide : {&highPassOctave, &lowPassOctave, &lowShelfDb, &presenceDb, &airDb, &outputDb})
        glide->snapTo (glide->getTarget());
    for (auto* s : {&highPassSwitch, &lowPassSwitch, &bandSwitch})
    {
        s->amount.snapTo (s->amount.getTarget());
        // A switch snapped to zero stops at once; one snapped on runs with whatever state its
        // filter holds.
        s->running = s->amount.getTarget() > 0.0f;
    }
    // Every filter is redesigned here, since process redesigns only filters that are still
    // gliding.
    for (int f = 0; f < filterCount; ++f)
        redesign (Filter (f));
}

void VoiceTone::setSettings (const ToneSettings& s) noexcept
{
    // The range ends mean off: a 20 Hz high-pass or a 20 kHz low-pass switches that filter out.
    const bool highPassOn = s.highPassHz > tone::highPassOffHz;
    const bool lowPassOn = s.lowPassHz < tone::lowPassOffHz;
    // A filter switched out keeps its last cut-off, so it fades out as it was heard.
    if (highPassOn)
        highPassOctave.setTarget (std::log2 (s.highPassHz));
    // Cut-offs glide in octaves (log2 of Hz), so a glide from 100 to 400 Hz passes 200 Hz halfway
    // through.
    if (lowPassOn)
        lowPassOctave.setTarget (std::log2 (s.lowPassHz));
    startOrStop (highPassSwitch.amount, highPassSwitch.running, highPassOn ? 1.0f : 0.0f, highPass, maxChannels);
    startOrStop (lowPassSwitch.amount, lowPassSwitch.running, lowPassOn ? 1.0f : 0.0f, lowPass, maxChannels);
    // The six-section chains follow startOrStop's rule: state is cleared only when the band starts
    // from stopped.
    if (s.bandLimit && !bandSwitch.running)
        for (auto& chain : band)
            for (auto& f : chain)
                f.reset();
    bandSwitch.amount.setTarget (s.bandLimit ? 1.0f : 0.0f);
    // running is only set here; a band switched off keeps running until processSpan sees its fade
    // has ended.
    bandSwitch.running = bandSwitch.running || s.bandLimit;

    lowShelfDb.setTarget (s.lowShelfDb);
    presenceDb.setTarget (s.presenceDb);
    airDb.setTarget (s.airDb);
    outputDb.setTarget (s.outputDb);
    saturator.setDrive (s.driveDb);
    saturator.setCharacter (s.character);

    // On the first call after prepare, every glide, switch and the saturator jump to these
    // settings.
    if (!settingsApplied)
    {
        snapAll();
        saturator.reset();
        settingsApplied = true;
    }
}

// filterCount falls through to air, so every value maps to some glide.
ParameterGlide& VoiceTone::glideOf (Filter filter) noexcept
{
    switch (filter)
    {
        case highPassFilter:
            return highPassOctave;
        case lowPassFilter:
            return lowPassOctave;
        case lowShelfFilter:
            return lowShelfDb;
        case presenceFilter:
            return presenceDb;
        case airFilter:
        case filterCount:
            break;
    }
    return airDb;
}

void VoiceTone::redesign (Filter filter) noexcept
{
    // Octaves for the pass filters, turned into Hz by exp2; dB for the shelves and the bell, whose
    // frequencies are fixed.
    const float value = glideOf (filter).getCurrent();
    BiquadCoefficients c;
    Biquad* filters = nullptr;
    switch (filter)
    {
        case highPassFilter:
            c = designHighPass (std::exp2 (value), sampleRate);
            filters = highPass;
            break;
        case lowPassFilter:
            c = designLowPass (std::exp2 (value), sampleRate);
            filters = lowPass;
            break;
        case lowShelfFilter:
            c = designLowShelf (lowShelfHz, value, sampleRate);
            filters = lowShelf;
            break;
        case presenceFilter:
            c = designPeak (presenceHz, value, presenceQ, sampleRate);
            filters = presence;
            break;
        case airFilter:
        case filterCount:
            c = designHighShelf (airHz, value, sampleRate);
            filters = air;
            break;
    }
    // Both channels share one set of coefficients; only their state differs.
    for (int ch = 0; ch < maxChannels; ++ch)
        filters[ch].c = c;
}

void VoiceTone::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, maxChannels);
    // Coefficients change only at chunk boundaries; if redesignStride were 32, a 100-sample block
    // would run as 32, 32, 32 and 4.
    for (int start = 0; start < numSamples; start += redesignStride)
    {
        const int count = std::min (redesignStride, numSamples - start);
        for (int f = 0; f < filterCount; ++f)
            if (auto& glide = glideOf (Filter (f)); glide.isGliding())
            {
                // The glide is advanced over the whole chunk first, so the chunk is filtered with
                // the value reached at its end.
                glide.skip (count);
                redesign (Filter (f));
            }

        float* span[maxChannels] = {};
        for (int c = 0; c < numChannels; ++c)
            span[c] = channels[c] + start;
        processSpan (span, numChannels, count);
    }
    // The saturator runs once over the whole block after all chunks are filtered, adding its
    // latency.
    saturator.process (channels, numChannels, numSamples);
}

void VoiceTone::processSpan (float* const* channels, int numChannels, int numSamples) noexcept
{
    // A bell or shelf resting at 0 dB is left out; its state is cleared so it comes back clean.
    const auto isFlat = [] (const ParameterGlide& g) { return g.getCurrent() == 0.0f && !g.isGliding(); };
    // A bell or shelf gliding through 0 dB still counts as in use, since flat requires no glide as
    // well.
    const bool useLowShelf = !isFlat (lowShelfDb);
    const bool usePresence = !isFlat (presenceDb);
    const bool useAir = !isFlat (airDb);
    for (int c = 0; c < numChannels; ++c)
    {
        if (!useLowShelf)
            lowShelf[c].reset();
        if (!usePresence)
            presence[c].reset();
        if (!useAir)
            air[c].reset();
    }

    for (int n = 0; n < numSamples; ++n)
    {
        // Amounts and output gain advance every sample, even for switches not running.
        const float highPassAmount = highPassSwitch.amount.next();
        const float lowPassAmount = lowPassSwitch.amount.next();
        const float bandAmount = bandSwitch.amount.next();
        const float gain = std::pow (10.0f, outputDb.next() / 20.0f);

        for (int c = 0; c < numChannels; ++c)
        {
            double x = channels[c][n];
            if (highPassSwitch.running)
                x += highPassAmount * (highPass[c].process (x) - x);
            if (lowPassSwitch.running)
                x += lowPassAmount * (lowPass[c].process (x) - x);
            if (bandSwitch.running)
            {
                double y = x;
                for (auto& f : band[c])
                    y = f.process (y);
                x += bandAmount * (bandMakeup * y - x);
            }
            if (useLowShelf)
                x = lowShelf[c].process (x);
            if (usePresence)
                x = presence[c].process (x);
            if (useAir)
                x = air[c].process (x);
            // The output gain is applied last, and the sample stays in double precision until this
            // store.
            channels[c][n] = float (x * gain);
        }
    }

    // Filters faded all the way out stop running.
    for (auto* s : {&highPassSwitch, &lowPassSwitch, &bandSwitch})
        if (s->running && s->amount.getCurrent() == 0.0f && !s->amount.isGliding())
            s->running = false;
}

} // namespace vel::effects
