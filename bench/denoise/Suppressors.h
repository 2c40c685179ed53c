#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vel::denoise::bench
{

// One noise reducer under comparison. Each run starts from a fresh state, so every method learns
// the noise of every recording from scratch.
class Suppressor
{
public:
    virtual ~Suppressor() = default;
    virtual std::string name() const = 0;
    // Processes a whole recording at 48 kHz in the method's own block size; returns the output.
    virtual std::vector<float> run (const std::vector<float>& input) = 0;
};

std::unique_ptr<Suppressor> makeOurs (float threshold, float strength, float keyboard);
// noiseSuppressDb: SpeexDSP's maximum attenuation (its default is -15).
std::unique_ptr<Suppressor> makeSpeex (int noiseSuppressDb);
// level: WebRTC's NoiseSuppression level 0 (low) .. 3 (very high).
std::unique_ptr<Suppressor> makeWebRtc (int level);

} // namespace vel::denoise::bench
