// Turns the fifteen slider gains into the gains of fifteen peaking filters whose cascade meets the
// sliders at every band centre. Neighbouring peaking filters overlap, so setting each filter to its
// slider would pile up gain between bands (and 14K and 16K almost sit on top of each other). The
// design therefore predicts each filter's effect on every band centre with an interaction matrix
// measured at a prototype gain, solves that linear system, and then corrects the remaining
// non-linear error by evaluating the true cascade at the centres and solving again until it agrees.
//
// Everything here runs without allocating, so the audio thread may redesign on a parameter change.
#pragma once

#include "EqBands.h"

namespace vel::eq
{

// Normalised biquad (a0 = 1), transposed direct form II in GraphicEq.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

class GraphicEqDesign
{
public:
    explicit GraphicEqDesign (double sampleRate = 48000.0);

    double getSampleRate() const { return sampleRate; }

    // Bands at or too near Nyquist cannot be built at this rate; they stay flat.
    bool isBandActive (int band) const { return active[band]; }

    // Filter gains (dB) whose cascade has the target gains at the band centres.
    // Returns the largest remaining error at a centre in dB.
    double solve (const BandGains& targetDb, BandGains& filterGainDb) const;

    BiquadCoefficients coefficients (int band, double gainDb) const;

    // Magnitude in dB of the whole cascade at a frequency.
    double cascadeResponseDb (const BandGains& filterGainDb, double frequencyHz) const;

    static constexpr double maxFilterGainDb = 40.0;
    static constexpr int maxIterations = 12;

private:
    double bandResponseDb (int band, double gainDb, double cosW, double cos2W) const;
    void centreResponsesDb (const BandGains& filterGainDb, BandGains& out) const;
    void invertInteraction (double (&m)[numBands][numBands]);

    double sampleRate;
    bool active[numBands]{};
    double cosW0[numBands]{};
    double alpha[numBands]{};
    double centreCosW[numBands]{};
    double centreCos2W[numBands]{};
    double inverseInteraction[numBands][numBands]{};
};

} // namespace vel::eq
