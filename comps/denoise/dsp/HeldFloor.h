#pragma once

#include <vector>

namespace vel::denoise
{

// Fills the holes that noise tears into a per-band value in 0..1 (the speech presence, the gain
// under speech). Each band keeps a slow average of the value (half a second), which follows the
// talker's long-term spectrum: where the voice usually has energy, and how much. In every frame
// that average is shifted so that its mean over frequency matches the frame's own mean, and a
// band's value is never let below it. A voice component that the frame's noise happens to hide is
// then not thrown out while its neighbours are judged to be speech, but in pauses, where the mean
// is low, the floor sinks with it: only bands where the voice is usually stronger than across the
// rest of the spectrum keep a little of it, as much as they stand out.
class HeldFloor
{
public:
    // bandStart: the first bin of each band, then the number of bins (bands + 1 entries).
    void prepare (const std::vector<int>& bandStart, double frameRate);
    void reset();

    // values and out: one per band, 0..1; they must not overlap.
    void apply (const float* values, float* out) noexcept;

private:
    int numBands = 0;
    float alpha = 0.0f;
    float totalWidth = 1.0f;
    std::vector<float> width; // bins per band: the mean is taken over frequency, not over bands
    std::vector<float> slow;
};

} // namespace vel::denoise
