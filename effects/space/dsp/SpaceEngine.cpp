/*
 * Splits each block into echo, reverb and dry paths and mixes them back in place. prepare sizes
 * the scratch buffers and sets settingsPending, so the next setSettings jumps the echo, the reverb
 * and every level straight to their targets instead of gliding from defaults. process runs the
 * echo first and scales its repeats by the echo level. It then feeds voice plus scaled repeats to
 * the reverb and sums dry, reverb and repeats per sample, with the dry and reverb levels gliding
 * sample by sample.
 */
#include "SpaceEngine.h"

namespace vel::effects
{

void SpaceEngine::prepare (double sampleRate, int maximumBlockSize)
{
    echo.prepare (sampleRate);
    reverb.prepare (sampleRate);
    for (auto* glide : {&dryLevel, &reverbLevel, &echoLevel})
        glide->prepare (sampleRate, levelGlideSeconds);
    for (int c = 0; c < 2; ++c)
    {
        // Sized once here so process never allocates; process must never be given more frames than
        // maximumBlockSize.
        echoOut[c].assign (size_t (maximumBlockSize), 0.0f);
        reverbIn[c].assign (size_t (maximumBlockSize), 0.0f);
        reverbOut[c].assign (size_t (maximumBlockSize), 0.0f);
    }
    settingsPending = true;
}

void SpaceEngine::reset() noexcept
{
    echo.reset();
    reverb.reset();
}

void SpaceEngine::setSettings (const SpaceSettings& settings) noexcept
{
    echo.setSettings (settings.repeats);
    reverb.setSettings (settings.room);
    dryLevel.setTarget (settings.dry);
    reverbLevel.setTarget (settings.reverb);
    echoLevel.setTarget (settings.echo);
    if (settingsPending)
    {
        echo.snapToSettings();
        reverb.snapToSettings();
        dryLevel.snapTo (settings.dry);
        reverbLevel.snapTo (settings.reverb);
        echoLevel.snapTo (settings.echo);
        settingsPending = false;
    }
}

void SpaceEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const bool stereo = numChannels > 1;
    float* echoes[2] = {echoOut[0].data(), echoOut[1].data()};
    echo.process (channels, echoes, stereo ? 2 : 1, numSamples);

    // The reverb's input: voice plus repeats, the repeats at the level they are heard at.
    const float echoStart = echoLevel.getCurrent();
    // The echo glide is advanced over the whole block at once, and the loop ramps linearly from
    // echoStart to the value skip returns, reaching it on the last sample. For example, 0 to 0.4
    // over 4 samples gives 0.1, 0.2, 0.3, 0.4.
    const float echoEnd = echoLevel.skip (numSamples);
    for (int c = 0; c < (stereo ? 2 : 1); ++c)
        for (int n = 0; n < numSamples; ++n)
        {
            const float level = echoStart + (echoEnd - echoStart) * float (n + 1) / float (numSamples);
            const size_t k = size_t (n);
            // The scaled repeats stay in echoOut, so the final mix adds them without applying the
            // echo level again.
            echoOut[c][k] *= level;
            reverbIn[c][k] = channels[c][n] + echoOut[c][k];
        }
    // A mono block feeds the same buffer to both reverb inputs.
    const float* rightIn = stereo ? reverbIn[1].data() : reverbIn[0].data();
    reverb.process (reverbIn[0].data(), rightIn, reverbOut[0].data(), reverbOut[1].data(), numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        const float dry = dryLevel.next();
        const float wet = reverbLevel.next();
        const size_t k = size_t (n);
        if (stereo)
        {
            channels[0][n] = dry * channels[0][n] + wet * reverbOut[0][k] + echoOut[0][k];
            channels[1][n] = dry * channels[1][n] + wet * reverbOut[1][k] + echoOut[1][k];
        }
        else
        {
            // One channel hears the whole tail rather than one side of it.
            const float tail = 0.5f * (reverbOut[0][k] + reverbOut[1][k]) * 1.41421356f;
            // tail equals (L + R) / sqrt 2, which gives two uncorrelated sides of equal power the
            // power of one side instead of half of it.
            channels[0][n] = dry * channels[0][n] + wet * tail + echoOut[0][k];
        }
    }
}

} // namespace vel::effects
