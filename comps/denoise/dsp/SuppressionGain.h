#pragma once

#include "FastMath.h"

#include <algorithm>
#include <vector>

namespace vel::denoise
{

// Per-bin suppression gain of an optimally modified log-spectral amplitude estimator: the a-priori
// SNR comes from the decision-directed rule, the log-MMSE gain is weighted by a speech presence
// probability that is itself derived from the a-priori SNR smoothed over a narrow and a wide band,
// and bins where speech is judged absent go to the gain floor instead of fluttering around it
// (the fluttering is what people hear as musical noise).
class SuppressionGain
{
public:
    void prepare (int bins, double frameRate, double binHz);
    void reset();

    // power: |Y|^2; noise: noise power estimate. The noise is scaled by overSubtraction for the
    // gain under speech (> 1 removes more, < 1 spares weak voice) and by presenceScale for deciding
    // whether speech is there at all (> 1 asks more of a sound before it counts as voice). Keeping
    // them apart lets pauses go down to the floor while the voice itself is treated gently.
    // speechActivity (0..1, how sure the caller is that the user is talking, from the frames
    // before) sets how fast the a-priori SNR follows the signal: quickly under speech, so the voice's
    // onsets and decays come through, slowly in pauses, so noise does not flutter.
    // Updates speechGains() and presence().
    void analyse (const float* power, const float* noise, float overSubtraction, float presenceScale,
                  float speechActivity) noexcept;

    // The gain under the assumption that speech is present, per bin, 0..1.
    const float* speechGains() const noexcept { return speechGain.data(); }
    // Probability that speech is present, per bin, 0..1.
    const float* presence() const noexcept { return speechPresence.data(); }

    // G = G_speech^p * floor^(1 - p), and never below the floor. Inline so that the caller's loop
    // over the bins vectorises.
    static float combine (float speechGain, float presence, float logFloor) noexcept
    {
        const float logGain =
            presence * fastmath::log (std::max (speechGain, 1.0e-6f)) + (1.0f - presence) * logFloor;
        return fastmath::exp (std::max (logGain, logFloor));
    }

    // exp (E1 (v) / 2), the log-spectral amplitude estimator's correction, from a table.
    float lsaFactor (float v) const noexcept;

private:
    int numBins = 0;
    int globalHalfWidth = 1;
    float pauseDecisionAlpha = 0.98f;
    float speechDecisionAlpha = 0.9f;
    float zetaAlpha = 0.7f;
    bool started = false;

    std::vector<float> previousCleanSnr; // G^2 * gamma of the previous frame
    std::vector<float> zeta;             // recursively smoothed a-priori SNR
    std::vector<float> prefix;           // running sums of zeta across frequency
    std::vector<float> xi;
    std::vector<float> gamma;
    std::vector<float> localMean;  // zeta averaged over localHalfWidth, then that band's presence
    std::vector<float> globalMean; // the same over globalHalfWidth
    std::vector<float> lsaPosition; // where each bin's v falls in lsaTable
    std::vector<float> lsaTable; // exp (E1 (v) / 2) over log2 (v), see lsaFactor
    std::vector<float> speechGain;
    std::vector<float> speechPresence;
};

// Exponential integral E1(x) for x > 0, to about 1e-6 relative error.
float exponentialIntegral (float x) noexcept;

} // namespace vel::denoise
